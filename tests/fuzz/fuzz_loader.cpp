// fuzz_loader.cpp: libFuzzer entry for the loader's header checks and the memory map (the body is
// fuzzLoader in tests/support/fuzzentries.cpp).

#include "fuzzentries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return fuzzLoader(data, size);
}
