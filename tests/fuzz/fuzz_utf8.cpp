// fuzz_utf8.cpp: libFuzzer entry for UTF-8 keyboard input (the body is
// fuzzUtf8Input in tests/support/fuzzentries.cpp).

#include "fuzzentries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return fuzzUtf8Input(data, size);
}
