// seeds.cpp: writes the seed corpus of one fuzz target into a directory, one file per seed.
// Usage: fuzz_seeds TARGET DIRECTORY

#include <stdio.h>

#include <fstream>
#include <string>

#include "fuzzseeds.h"

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: fuzz_seeds TARGET DIRECTORY\n");
        return 2;
    }
    const std::vector<std::string> seeds = fuzzSeeds(argv[1]);
    if (seeds.empty()) {
        fprintf(stderr, "fuzz_seeds: no seeds for %s\n", argv[1]);
        return 2;
    }
    for (size_t ix = 0; ix < seeds.size(); ix++) {
        const std::string path = std::string(argv[2]) + "/seed-" + std::to_string(ix);
        std::ofstream out(path, std::ios::binary);
        out.write(seeds[ix].data(), std::streamsize(seeds[ix].size()));
        if (!out) {
            fprintf(stderr, "fuzz_seeds: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
