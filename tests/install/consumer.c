/*
 * A C99 program of a library user: walks a positional tag and the reverse lookup of "CBP2" with
 * the reentrant functions, prints the row count and the version, and fails when the library it
 * runs with is not the version it was compiled against.
 */
#include <stdio.h>
#include <string.h>

#include <morvex.h>

int main(void) {
    const char* tag = "NNFS1-----A----";
    const char* answer;
    int32_t row = -1;

    printf("%s:", tag);
    for (answer = CMorvex_findFrom(tag, 0, &row); answer != NULL;
         answer = CMorvex_findFrom(tag, row + 1, &row)) {
        printf(" %s", answer);
    }
    printf("\nCBP2:");
    for (answer = CMorvex_findPosFrom("CBP2", 0, &row); answer != NULL;
         answer = CMorvex_findPosFrom("CBP2", row + 1, &row)) {
        printf(" %s", answer);
    }
    printf("\nrows %ld, version %s\n", (long)CMorvex_rowCount(), CMorvex_version());
    return strcmp(CMorvex_version(), MORVEX_VERSION_STRING) == 0 ? 0 : 1;
}
