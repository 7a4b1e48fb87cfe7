// fuzz_restore.cpp: libFuzzer entry for restoring saved games (the body is fuzzRestore in
// tests/support/fuzzentries.cpp).

#include "fuzzentries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return fuzzRestore(data, size);
}
