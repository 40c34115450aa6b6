/* Prints every compact tag that the table gives for each positional tag on the command line. */
#include <stdio.h>

#include "morvex.h"

int main(int argc, char** argv) {
    int i;
    for (i = 1; i < argc; ++i) {
        const char* compact = CMorvex_toCompact(argv[i]);
        printf("%s:", argv[i]);
        if (compact == NULL) printf(" (none)");
        for (; compact != NULL; compact = CMorvex_toCompactNext()) printf(" %s", compact);
        printf("\n");
    }
    return 0;
}
