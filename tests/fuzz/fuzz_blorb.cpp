// fuzz_blorb.cpp: libFuzzer entry for the Blorb resource map and resource streams (the body is
// fuzzBlorb in tests/support/fuzzentries.cpp).

#include "fuzzentries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return fuzzBlorb(data, size);
}
