// mkbigcode.cpp: writes the big-code game of bench_bigcode to a file at build time, so that
// the zorv binary can be measured on it too. Usage: mkbigcode OUTPUT.ulx

#include <stdio.h>

#include "bigcode.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: mkbigcode OUTPUT.ulx\n");
        return 2;
    }
    const std::vector<unsigned char> image = makeBigCodeGame(kBigCodeRoutines, kBigCodeRounds);
    FILE *f = fopen(argv[1], "wb");
    if (!f || fwrite(image.data(), 1, image.size(), f) != image.size() || fclose(f) != 0) {
        fprintf(stderr, "mkbigcode: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
