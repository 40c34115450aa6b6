/* morvex_convert.h as strict C99: converts a small vertical corpus and prints it with its counts. */
#include <stdio.h>
#include <string.h>

#include "morvex_convert.h"

/* The converter's output callback. It returns 0 when fwrite took every byte and 1 on a short
   write. */
static int MORVEX_CALL printOut(void* context, const char* data, size_t size) {
    (void)context;
    return fwrite(data, 1, size, stdout) == size ? 0 : 1;
}

int main(void) {
    /* With the tag in column 2, `<s>` passes as structure, Praha's tag becomes NFS1A and foo
       becomes `?`, so the counts read 3 lines and 1 unknown. */
    static const char corpus[] = "<s>\nPraha\tNNFS1-----A----\nx\tfoo\n";
    CMorvexConverter* converter = CMorvexConverter_create();
    int result;
    if (converter == NULL) return 1;
    CMorvexConverter_setOption(converter, MORVEX_OPTION_LAYOUT, MORVEX_LAYOUT_FIELD);
    CMorvexConverter_setOption(converter, MORVEX_OPTION_FIELD, 2);
    CMorvexConverter_setOutput(converter, printOut, NULL);
    result = CMorvexConverter_feed(converter, corpus, strlen(corpus));
    /* Finish runs only after a good feed, so the first failure is the one printed. */
    if (result == MORVEX_OK) result = CMorvexConverter_finish(converter);
    printf("%s, lines %u, unknown %u\n", CMorvexConverter_errorText(result),
           (unsigned)CMorvexConverter_count(converter, MORVEX_COUNT_LINES),
           (unsigned)CMorvexConverter_count(converter, MORVEX_COUNT_UNKNOWN));
    /* The counts belong to the converter, so they are read before this. */
    CMorvexConverter_free(converter);
    return result == MORVEX_OK ? 0 : 1;
}
