// printing.h: printing numbers and the three Glulx string types under the current I/O system,
// for the interpreter loop. A printing operation lives in call stubs on the VM stack: it never
// calls game code itself but stops and hands the loop the call to make (a filter function, a
// function embedded in a string), and the loop resumes it when the stub beneath is popped.

#ifndef ZORV_PRINTING_H
#define ZORV_PRINTING_H

#include "glk.h"

// The loop's state as printing sees it. Printing pushes its resume stubs at sp (checking
// against stackEnd) for the frame at framePtr, and leaves sp above the last one.
struct PrintContext {
    glui32 *sp;            // in and out: the VM stack pointer
    glui32 *stackEnd;      // the end of the usable stack
    glui32 framePtr;       // the current frame, as a byte offset from the stack base
    glui32 ioSystem;       // the I/O system number, 0 to 2
    glui32 ioRock;         // the filter function under the filter system
    glui32 stringTable;    // the string-decoding table register
    glui32 *args;          // the loop's argument buffer, argument i of n at args[n - 1 - i]
    glui32 argCapacity;    // its size in words
    glui32 function = 0;   // out, on kPrintCall: the function to enter
    glui32 argCount = 0;   // out, on kPrintCall: its argument count (arguments in args)
};

enum PrintOutcome {
    kPrintEnded, // the string or number is done: the loop performs the return sequence
    kPrintCall,  // the loop enters function with argCount arguments; its return resumes
};

// streamnum, with its type-11 stub already pushed: value as a signed decimal number.
PrintOutcome printNumber(PrintContext &context, glui32 value);
// streamstr, with its type-11 stub already pushed: the string object at address.
PrintOutcome printString(PrintContext &context, glui32 address);
// Resumption from a popped stub of DestType 10, 12, 13 or 14 (its DestAddr and PC words),
// the frame it names already restored.
PrintOutcome resumePrinting(PrintContext &context, glui32 destType, glui32 destAddr,
                            glui32 resume);

#endif
