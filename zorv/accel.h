// accel.h: function acceleration. A game names functions of its run-time library
// (accelfunc) and the addresses those routines need (accelparam); calls to a registered
// address are then served by a native routine instead of the game's code.

#ifndef ZORV_ACCEL_H
#define ZORV_ACCEL_H

#include "glk.h"

// A native routine: argument count and the argument buffer, argument i at argv[argc - 1 - i]
// (the interpreter's call order). Arguments beyond argc read as 0.
typedef glui32 (*AccelFunc)(glui32 argc, const glui32 *argv);

// One registered function address; chains are never shortened, a disabled address keeps its
// entry with a null routine.
struct AccelEntry {
    glui32 address;
    AccelFunc func;
    AccelEntry *next;
};

constexpr glui32 kAccelBuckets = 511;

// The registry: kAccelBuckets chains, bucket = address % kAccelBuckets. Null until the first
// accelfunc, so that function entry pays one test while nothing is accelerated.
extern AccelEntry **gAccelTable;

// Drops the registry and clears the nine parameters; called once at start-up.
void init_accel(void);
// The native routine of a routine number, or null when the number is unknown.
AccelFunc accel_find_func(glui32 index);
// Registers (or, with an unknown number, disables) acceleration of the function at address.
// Fatal when the byte at address is not a function type.
void accel_set_func(glui32 index, glui32 address);
// Sets parameter 0 to 8; other indexes are ignored.
void accel_set_param(glui32 index, glui32 value);

// The registry and the parameters in an autosave: the nine parameters, the number of
// registered addresses, then each address with its routine number (0: disabled), bucket by
// bucket in chain order. accelFromBytes replaces both with what it reads when it is sound
// (routine numbers the registry knows), else leaves them and returns false.
struct gli_state_writer;
struct gli_state_reader;
void accelBytes(gli_state_writer &out);
bool accelFromBytes(gli_state_reader &in);

// The native routine registered for a function address, or null. Consulted at every
// function entry.
inline AccelFunc accel_get_func(glui32 address) {
    if (!gAccelTable) [[likely]] return nullptr;
    for (AccelEntry *e = gAccelTable[address % kAccelBuckets]; e; e = e->next) {
        if (e->address == address) return e->func;
    }
    return nullptr;
}

#endif
