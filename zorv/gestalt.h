// gestalt.h: what the VM announces of itself: its version and the version of the Glulx
// format it implements (the gestalt opcode and the start-up's --version), and the gestalt
// opcode's answers.

#ifndef ZORV_GESTALT_H
#define ZORV_GESTALT_H

#include "glk.h"

// The versions, major.minor.patch as 16.8.8 bits: this interpreter's, and that of the Glulx
// format it implements.
constexpr glui32 kInterpreterVersion = 0x00010302;
constexpr glui32 kGlulxVersion = 0x00030102;

// The gestalt opcode: the VM's answer for selector with argument arg.
glui32 gestalt(glui32 selector, glui32 arg);

#endif
