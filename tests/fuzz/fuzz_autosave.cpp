// fuzz_autosave.cpp: libFuzzer entry for the VM's parts of an autosave, the undo chain and the
// acceleration registry (the body is fuzzAutosave in tests/support/fuzzentries.cpp).

#include "fuzzentries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return fuzzAutosave(data, size);
}
