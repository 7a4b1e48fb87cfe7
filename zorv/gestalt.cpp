// gestalt.cpp: the VM's answers to the gestalt opcode: the Glulx and interpreter versions,
// the optional features this interpreter provides, and its own cache-control extension.

#include "gestalt.h"

#include "accel.h"
#include "fatal.h"
#include "heap.h"

glui32 gestalt(glui32 selector, glui32 arg) {
    switch (selector) {
    case 0:
        return kGlulxVersion;
    case 1:
        return kInterpreterVersion;
    case 2:  // memory resize
    case 3:  // undo
    case 5:  // Unicode
    case 6:  // memory copy
    case 7:  // malloc
    case 9:  // acceleration
    case 11: // floating point
        return 1;
    case 4: // I/O system: null, filter and Glk
        return arg <= kIoGlk ? 1 : 0;
    case 8: // heap start, 0 while no heap exists
        return heap_get_start();
    case 10: // accelerated function: whether function number arg is known
        return accel_find_func(arg) ? 1 : 0;
    case 0x7940: // the zorv_setcacheram and zorv_prunecache opcodes
        return 1;
    default:
        return 0;
    }
}
