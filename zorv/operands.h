// operands.h: the decoder's operand helpers: mode nibbles, loads (ROM operands folded into
// constants), stores, call/save/undo stubs, the destination of catch and branch operands. All
// inline: the decoder (opcodes.cpp) is their one user, and each is built into it.

#ifndef ZORV_OPERANDS_H
#define ZORV_OPERANDS_H

#include <stdint.h>

#include "compiler.h"
#include "memory.h"
#include "peephole.h"

#define OPERAND_HELPER [[gnu::always_inline]] inline

// Reads the modes of count operands, the low nibble of each byte first.
OPERAND_HELPER void parseModeNibbles(InstructionCode &c, glui32 &address, int count,
                                     unsigned char *modes) {
    for (int i = 0; i < count; i += 2) {
        const glui32 b = readCodeBytes(c, address, 1);
        modes[i] = (unsigned char)(b & 0x0F);
        modes[i + 1] = (unsigned char)(b >> 4);
    }
}

// The unsigned bytes of an operand in modes 5-7, 9-11 and 13-15: 1, 2 or 4 of them by the
// mode's place in its row (each width read as such, so that the reads inline).
OPERAND_HELPER glui32 readOperandBytes(InstructionCode &c, glui32 &address, int mode) {
    switch ((mode - 1) % 4) { // 5, 9, 13 -> 0; 6, 10, 14 -> 1; 7, 11, 15 -> 2
    case 0: return readCodeBytes(c, address, 1);
    case 1: return readCodeBytes(c, address, 2);
    default: return readCodeBytes(c, address, 4);
    }
}

// The address of an address operand (modes 5-7, 13-15), RAM-relative ones made absolute.
OPERAND_HELPER glui32 readAddress(InstructionCode &c, glui32 &address, int mode) {
    const glui32 a = readOperandBytes(c, address, mode);
    return mode >= 13 ? a + gRamStart : a;
}

// The word index of a local operand of modes 9-11 (its byte offset divided by 4, the
// remainder dropped); one at or beyond localIndexLimit() (gCodeLocalLimit) fails the
// instruction.
OPERAND_HELPER glui32 readLocalIndex(InstructionCode &c, glui32 &address, int mode) {
    const glui32 index = readOperandBytes(c, address, mode) / 4;
    if (index >= gCodeLocalLimit) [[unlikely]]
        failDecoding(c, kUntranslatable, address);
    return index;
}

// The value operand for register reg (0 for L1) in mode, at width 0 (32 bits), 1 (16) or 2 (8,
// L1 only with the narrow widths): its load is emitted, or, when constant is given and the
// value is known now, the value is put there and nothing is emitted. Returns whether it was.
OPERAND_HELPER bool parseLoad(InstructionCode &c, glui32 &address, unsigned reg, int mode,
                              int width, glui32 *constant) {
    glui32 value;
    switch (mode) {
    case 0:
        value = 0;
        break;
    case 1:
        value = glui32(int32_t(int8_t(readCodeBytes(c, address, 1))));
        break;
    case 2:
        value = glui32(int32_t(int16_t(readCodeBytes(c, address, 2))));
        break;
    case 3:
        value = readCodeBytes(c, address, 4);
        break;
    case 5: case 6: case 7: case 13: case 14: case 15: {
        const glui32 a = readAddress(c, address, mode);
        const int bytes = width == 1 ? 2 : width == 2 ? 1 : 4;
        // ROM never changes, so its value is read once, now; but bytes the accessors cannot
        // read (the last ones below RAMSTART when memory ends there) are left to a run-time
        // read, which fails only if executed.
        const unsigned char *rom =
            a < gRamStart ? readableRange(a, uint64_t(a) + glui32(bytes)) : nullptr;
        if (rom == nullptr) {
            const Label label = width == 1 ? label_L1_addr16
                              : width == 2 ? label_L1_addr8
                                           : loadLabel(kind_addr, reg);
            emitOp(c, label, a);
            return false;
        }
        value = width == 1 ? memLoad16(rom) : width == 2 ? rom[0] : memLoad32(rom);
        break;
    }
    case 8:
        emitCode(c, loadLabel(kind_stack, reg));
        return false;
    case 9: case 10: case 11:
        emitOp(c, loadLabel(kind_local, reg), readLocalIndex(c, address, mode));
        return false;
    default: // 4 and 12 are not valid load modes
        failDecoding(c, kUntranslatable, address);
        return false;
    }
    if (constant != nullptr) {
        *constant = value;
        return true;
    }
    emitOp(c, loadLabel(kind_const, reg), value);
    return false;
}

// The store operand for register reg (0 for S1, 1 for S2) in mode, at width 0, 1 or 2 (S1
// only): modes 0, 1 to 4 and 12 store nothing.
OPERAND_HELPER void parseStore(InstructionCode &c, glui32 &address, unsigned reg, int mode,
                               int width) {
    switch (mode) {
    case 8:
        emitCode(c, reg == 0 ? label_S1_stack : label_S2_stack);
        return;
    case 9: case 10: case 11:
        emitOp(c, reg == 0 ? label_S1_local : label_S2_local, readLocalIndex(c, address, mode));
        return;
    case 5: case 6: case 7: case 13: case 14: case 15: {
        const glui32 a = readAddress(c, address, mode);
        emitOp(c,
               width == 1 ? label_S1_addr16
               : width == 2 ? label_S1_addr8
               : reg == 0   ? label_S1_addr
                            : label_S2_addr,
               a);
        return;
    }
    default: // 0 discards; 1 to 4 and 12 are not stores and are treated the same
        return;
    }
}

// A stub's destination: base + 0 discard, + 1 address, + 2 local (byte offset as written),
// + 3 stack; then the return address, the next instruction, which becomes an entry point.
// Modes 1 to 4 and 12 are not valid destinations and make the instruction untranslatable
// rather than leave a return address where a label belongs.
OPERAND_HELPER void parseStub(InstructionCode &c, glui32 &address, int mode, Label base) {
    switch (mode) {
    case 0:
        emitOp(c, base, address);
        break;
    case 8:
        emitOp(c, Label(base + 3), address);
        break;
    case 5: case 6: case 7: case 13: case 14: case 15: {
        const glui32 destination = readAddress(c, address, mode);
        emitOp(c, Label(base + 1), destination);
        emitData(c, address);
        break;
    }
    case 9: case 10: case 11: {
        const glui32 offset = readOperandBytes(c, address, mode);
        emitOp(c, Label(base + 2), offset);
        emitData(c, address);
        break;
    }
    default:
        failDecoding(c, kUntranslatable, address);
        return;
    }
    c.notes->referencesNext = true;
}

// Emits the branch of condition for an offset that is either the constant handed back or
// already loaded into the register after the value operands.
OPERAND_HELPER void finishBranch(InstructionCode &c, glui32 next, glui32 condition,
                                 bool isConstant, glui32 offset) {
    if (!isConstant) {
        emitOp(c, branchLabel(condition, form_var), next);
    } else if (offset == 0 || offset == 1) {
        emitCode(c, branchLabel(condition, offset == 0 ? form_return0 : form_return1));
    } else {
        emitConstBranch(c, branchLabel(condition, form_const), next + offset - 2);
    }
}

// The branch operand after the value operands; reg is the register after the last of them.
OPERAND_HELPER void parse_finish_branch(InstructionCode &c, glui32 &address, glui32 condition,
                                        unsigned reg, int mode) {
    glui32 offset = 0;
    const bool isConstant = parseLoad(c, address, reg, mode, 0, &offset);
    finishBranch(c, address, condition, isConstant, offset);
}

// catch: its destination (a store operand) comes first in the instruction, then the offset.
OPERAND_HELPER void parseCatchStub(InstructionCode &c, glui32 &address, int destMode,
                                   int offsetMode) {
    Label label;
    glui32 destination = 0;
    switch (destMode) {
    case 0: label = label_catch_stub_discard; break;
    case 8: label = label_catch_stub_stack; break;
    case 5: case 6: case 7: case 13: case 14: case 15:
        label = label_catch_stub_addr;
        destination = readAddress(c, address, destMode);
        break;
    case 9: case 10: case 11:
        label = label_catch_stub_local;
        destination = readOperandBytes(c, address, destMode);
        break;
    default: // not a valid destination
        failDecoding(c, kUntranslatable, address);
        return;
    }
    glui32 offset = 0;
    const bool isConstant = parseLoad(c, address, 0, offsetMode, 0, &offset);
    if (label == label_catch_stub_addr || label == label_catch_stub_local) {
        emitOp(c, label, destination);
        emitData(c, address);
    } else {
        emitOp(c, label, address);
    }
    finishBranch(c, address, 0, isConstant, offset);
    // A throw resumes at the next instruction.
    c.notes->referencesNext = true;
}

#undef OPERAND_HELPER

#endif
