// operands.cpp: the decoder's operand helpers: mode nibbles, loads (ROM operands folded into
// constants), stores, call/save/undo stubs, the destination of catch and branch operands.

#include <stdint.h>

#include "compiler.h"
#include "memory.h"

// The unsigned bytes of an operand in modes 5-7, 9-11 and 13-15: 1, 2 or 4 of them by the
// mode's place in its row (each width read as such, so that the reads inline).
[[gnu::always_inline]] static inline glui32 readOperandBytes(glui32 &address, int mode) {
    switch ((mode - 1) % 4) { // 5, 9, 13 -> 0; 6, 10, 14 -> 1; 7, 11, 15 -> 2
    case 0: return readCodeBytes(address, 1);
    case 1: return readCodeBytes(address, 2);
    default: return readCodeBytes(address, 4);
    }
}

// The address of an address operand (modes 5-7, 13-15), RAM-relative ones made absolute.
[[gnu::always_inline]] static inline glui32 readAddress(glui32 &address, int mode) {
    glui32 a = readOperandBytes(address, mode);
    return mode >= 13 ? a + gRamStart : a;
}

// The word index of a local operand of modes 9-11 (its byte offset divided by 4, the
// remainder dropped).
[[gnu::always_inline]] static inline glui32 readLocalIndex(glui32 &address, int mode) {
    glui32 index = readOperandBytes(address, mode) / 4;
    if (index >= localIndexLimit()) abortCompilation();
    return index;
}

bool parseLoad(glui32 &address, int reg, int mode, int width, glui32 *constant) {
    glui32 value;
    switch (mode) {
    case 0:
        value = 0;
        break;
    case 1:
        value = glui32(int32_t(int8_t(readOperandBytes(address, 1))));
        break;
    case 2:
        value = glui32(int32_t(int16_t(readOperandBytes(address, 2))));
        break;
    case 3:
        value = readOperandBytes(address, 4);
        break;
    case 5: case 6: case 7: case 13: case 14: case 15: {
        glui32 a = readAddress(address, mode);
        const int bytes = width == 1 ? 2 : width == 2 ? 1 : 4;
        // ROM never changes, so its value is read once, now; but bytes the accessors cannot
        // read (the last ones below RAMSTART when memory ends there) are left to a run-time
        // read, which fails only if executed.
        if (a >= gRamStart || !readableRange(a, uint64_t(a) + glui32(bytes))) {
            Label label = width == 1 ? label_L1_addr16
                        : width == 2 ? label_L1_addr8
                                     : loadLabel(kind_addr, unsigned(reg));
            emitCode(label);
            emitData(a);
            return false;
        }
        value = width == 1 ? memRead16(a) : width == 2 ? memRead8(a) : memRead32(a);
        break;
    }
    case 8:
        emitCode(loadLabel(kind_stack, unsigned(reg)));
        return false;
    case 9: case 10: case 11:
        emitCode(loadLabel(kind_local, unsigned(reg)));
        emitData(readLocalIndex(address, mode));
        return false;
    default: // 4 and 12 are not valid load modes
        abortCompilation();
    }
    if (constant != nullptr) {
        *constant = value;
        return true;
    }
    emitCode(loadLabel(kind_const, unsigned(reg)));
    emitData(value);
    return false;
}

void parseStore(glui32 &address, int reg, int mode, int width) {
    switch (mode) {
    case 8:
        emitCode(reg == 0 ? label_S1_stack : label_S2_stack);
        return;
    case 9: case 10: case 11:
        emitCode(reg == 0 ? label_S1_local : label_S2_local);
        emitData(readLocalIndex(address, mode));
        return;
    case 5: case 6: case 7: case 13: case 14: case 15: {
        glui32 a = readAddress(address, mode);
        emitCode(width == 1 ? label_S1_addr16
                 : width == 2 ? label_S1_addr8
                 : reg == 0   ? label_S1_addr
                              : label_S2_addr);
        emitData(a);
        return;
    }
    default: // 0 discards; 1 to 4 and 12 are not stores and are treated the same
        return;
    }
}

// A stub's destination: base + 0 discard, + 1 address, + 2 local (byte offset as written),
// + 3 stack. Modes 1 to 4 and 12 are not valid destinations and make the instruction
// untranslatable rather than leave a return address where a label belongs.
static void parseStub(glui32 &address, int mode, Label base) {
    switch (mode) {
    case 0:
        emitCode(base);
        break;
    case 8:
        emitCode(Label(base + 3));
        break;
    case 5: case 6: case 7: case 13: case 14: case 15: {
        glui32 a = readAddress(address, mode);
        emitCode(Label(base + 1));
        emitData(a);
        break;
    }
    case 9: case 10: case 11: {
        glui32 offset = readOperandBytes(address, mode);
        emitCode(Label(base + 2));
        emitData(offset);
        break;
    }
    default:
        abortCompilation();
    }
    emitData(address);
    nextInstructionIsReferenced();
}

void parseCallStub(glui32 &address, int mode) { parseStub(address, mode, label_call_stub_discard); }
void parseSaveStub(glui32 &address, int mode) { parseStub(address, mode, label_save_stub_discard); }
void parseUndoStub(glui32 &address, int mode) { parseStub(address, mode, label_undo_stub_discard); }

// Emits the branch of condition for an offset that is either the constant handed back or
// already loaded into the register after the value operands.
static void finishBranch(glui32 next, glui32 condition, bool isConstant, glui32 offset) {
    if (!isConstant) {
        emitCode(branchLabel(condition, form_var));
        emitData(next);
    } else if (offset == 0 || offset == 1) {
        emitCode(branchLabel(condition, offset == 0 ? form_return0 : form_return1));
    } else {
        emitConstBranch(branchLabel(condition, form_const), next + offset - 2);
    }
}

void parse_finish_branch(glui32 &address, glui32 condition, int reg, int mode) {
    glui32 offset = 0;
    bool isConstant = parseLoad(address, reg, mode, 0, &offset);
    finishBranch(address, condition, isConstant, offset);
}

void parseCatchStub(glui32 &address, int destMode, int offsetMode) {
    Label label;
    glui32 destination = 0;
    switch (destMode) {
    case 0: label = label_catch_stub_discard; break;
    case 8: label = label_catch_stub_stack; break;
    case 5: case 6: case 7: case 13: case 14: case 15:
        label = label_catch_stub_addr;
        destination = readAddress(address, destMode);
        break;
    case 9: case 10: case 11:
        label = label_catch_stub_local;
        destination = readOperandBytes(address, destMode);
        break;
    default: // not a valid destination
        abortCompilation();
    }
    glui32 offset = 0;
    bool isConstant = parseLoad(address, 0, offsetMode, 0, &offset);
    emitCode(label);
    if (label == label_catch_stub_addr || label == label_catch_stub_local) emitData(destination);
    emitData(address);
    finishBranch(address, 0, isConstant, offset);
    nextInstructionIsReferenced();
}
