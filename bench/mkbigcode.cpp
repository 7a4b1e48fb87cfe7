// mkbigcode.cpp: writes a big-code game (tests/support/bigcode.h) to a file, so that the zorv
// binary can be measured on it too; the build writes the benchmark's two games with it.
// Usage: mkbigcode OUTPUT.ulx [ROUTINES [ROUNDS]]   (defaults 4,000 and 30)

#include <stdio.h>
#include <stdlib.h>

#include "bigcode.h"

// A count of at least 1 from the argument, or 0 when it is not one.
static uint32_t count(const char *text) {
    char *end;
    const unsigned long n = strtoul(text, &end, 10);
    return *end == '\0' && n >= 1 && n <= 1000000 ? uint32_t(n) : 0;
}

int main(int argc, char **argv) {
    const uint32_t routines = argc > 2 ? count(argv[2]) : kBigCodeRoutines;
    const uint32_t rounds = argc > 3 ? count(argv[3]) : kBigCodeRounds;
    if (argc < 2 || argc > 4 || routines == 0 || rounds == 0) {
        fprintf(stderr, "usage: mkbigcode OUTPUT.ulx [ROUTINES [ROUNDS]]\n");
        return 2;
    }
    const std::vector<unsigned char> image = makeBigCodeGame(routines, rounds);
    FILE *f = fopen(argv[1], "wb");
    if (!f || fwrite(image.data(), 1, image.size(), f) != image.size() || fclose(f) != 0) {
        fprintf(stderr, "mkbigcode: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
