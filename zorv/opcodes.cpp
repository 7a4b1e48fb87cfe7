// opcodes.cpp: the instruction decoder: reads a Glulx opcode and its operand modes and turns
// the instruction into labels (loads, the operation, stores, stubs, branches) through the
// operand helpers, deciding which instructions end a block.

#include <algorithm>
#include <iterator>

#include "compiler.h"
#include "vmstack.h"

int gDebug = 0; // whether debug_step precedes every instruction

namespace {

// Condition numbers, in the order of the branch families.
#define ZORV_CONDITION_ENUM(name, unused) cond_##name,
enum Condition : glui32 { ZORV_CONDITIONS(ZORV_CONDITION_ENUM, ) };
#undef ZORV_CONDITION_ENUM

// How an opcode's operands become labels.
enum class Form : unsigned char {
    plain,    // load `loads`, the label, `stores` stores
    branch,   // load `loads`, branch operand with `condition`
    call,     // load `loads`, the argument label, call stub
    tailcall, // load 2, args_stack, tailcall
    save,     // load 1, save stub
    saveundo, // undo stub
    catchOp,  // destination, offset: catch stub and branch
    copy,     // load 1, store 1, nothing between
    narrow,   // copys/copyb: load 1, the label, store 1, at 16 or 8 bits
    stream,   // load 1, the label, the next instruction's address
    glkCall,  // load 2, the label with the instruction's own address, store 1
};

struct OpcodeInfo {
    glui32 opcode;
    Form form;
    unsigned char loads;
    unsigned char stores;
    bool ends;       // the instruction ends the block
    glui32 label;    // the operation label (argument label for calls); condition for branches
};

// Row builders, one letter each so that the table reads as a list:
// P plain, E plain ending the block, B branch (jump ends the block), C call, F other forms.
constexpr OpcodeInfo P(glui32 op, Label l, int loads, int stores) {
    return {op, Form::plain, (unsigned char)loads, (unsigned char)stores, false, l};
}
constexpr OpcodeInfo E(glui32 op, Label l, int loads) {
    return {op, Form::plain, (unsigned char)loads, 0, true, l};
}
constexpr OpcodeInfo B(glui32 op, Condition c, int loads) {
    return {op, Form::branch, (unsigned char)loads, 0, c == cond_jump, c};
}
constexpr OpcodeInfo C(glui32 op, Label argsLabel, int loads) {
    return {op, Form::call, (unsigned char)loads, 0, false, argsLabel};
}
constexpr OpcodeInfo F(glui32 op, Form form, Label l) {
    return {op, form, 0, 0, form == Form::tailcall, l};
}

// Every translatable opcode, in ascending order (looked up by binary search).
constexpr OpcodeInfo kOpcodes[] = {
    P(0x00, label_nop, 0, 0),
    P(0x10, label_add_discard, 2, 1), P(0x11, label_sub_discard, 2, 1),
    P(0x12, label_mul_discard, 2, 1), P(0x13, label_div_discard, 2, 1),
    P(0x14, label_mod_discard, 2, 1), P(0x15, label_neg_discard, 1, 1),
    P(0x18, label_bitand_discard, 2, 1), P(0x19, label_bitor_discard, 2, 1),
    P(0x1A, label_bitxor_discard, 2, 1), P(0x1B, label_bitnot_discard, 1, 1),
    P(0x1C, label_shiftl_discard, 2, 1), P(0x1D, label_sshiftr_discard, 2, 1),
    P(0x1E, label_ushiftr_discard, 2, 1),
    B(0x20, cond_jump, 0), B(0x22, cond_jz, 1), B(0x23, cond_jnz, 1),
    B(0x24, cond_jeq, 2), B(0x25, cond_jne, 2), B(0x26, cond_jlt, 2), B(0x27, cond_jge, 2),
    B(0x28, cond_jgt, 2), B(0x29, cond_jle, 2), B(0x2A, cond_jltu, 2), B(0x2B, cond_jgeu, 2),
    B(0x2C, cond_jgtu, 2), B(0x2D, cond_jleu, 2),
    C(0x30, label_args_stack, 2), E(0x31, label_return, 1), F(0x32, Form::catchOp, label_nop),
    E(0x33, label_throw, 2), F(0x34, Form::tailcall, label_tailcall),
    F(0x40, Form::copy, label_nop), F(0x41, Form::narrow, label_copys_discard),
    F(0x42, Form::narrow, label_copyb_discard),
    P(0x44, label_sexs_discard, 1, 1), P(0x45, label_sexb_discard, 1, 1),
    P(0x48, label_aload_discard, 2, 1), P(0x49, label_aloads_discard, 2, 1),
    P(0x4A, label_aloadb_discard, 2, 1), P(0x4B, label_aloadbit_discard, 2, 1),
    P(0x4C, label_astore, 3, 0), P(0x4D, label_astores, 3, 0), P(0x4E, label_astoreb, 3, 0),
    P(0x4F, label_astorebit, 3, 0),
    P(0x50, label_stkcount, 0, 1), P(0x51, label_stkpeek, 1, 1), P(0x52, label_stkswap, 0, 0),
    P(0x53, label_stkroll, 2, 0), P(0x54, label_stkcopy, 1, 0),
    F(0x70, Form::stream, label_streamchar), F(0x71, Form::stream, label_streamnum),
    F(0x72, Form::stream, label_streamstr), F(0x73, Form::stream, label_streamunichar),
    P(0x100, label_gestalt, 2, 1), P(0x101, label_debugtrap, 1, 0),
    P(0x102, label_getmemsize, 0, 1), P(0x103, label_setmemsize, 1, 1),
    E(0x104, label_jumpabs, 1),
    P(0x110, label_random, 1, 1), P(0x111, label_setrandom, 1, 0),
    E(0x120, label_quit, 0), P(0x121, label_verify, 0, 1), E(0x122, label_restart, 0),
    F(0x123, Form::save, label_nop), P(0x124, label_restore, 1, 1),
    F(0x125, Form::saveundo, label_nop), P(0x126, label_restoreundo, 0, 1),
    P(0x127, label_protect, 2, 0),
    F(0x130, Form::glkCall, label_glk),
    P(0x140, label_getstringtbl, 0, 1), P(0x141, label_setstringtbl, 1, 0),
    P(0x148, label_getiosys, 0, 2), P(0x149, label_setiosys, 2, 0),
    P(0x150, label_linearsearch, 7, 1), P(0x151, label_binarysearch, 7, 1),
    P(0x152, label_linkedsearch, 6, 1),
    C(0x160, label_args_0, 1), C(0x161, label_args_1, 2), C(0x162, label_args_2, 3),
    C(0x163, label_args_3, 4),
    P(0x170, label_mzero, 2, 0), P(0x171, label_mcopy, 3, 0), P(0x178, label_malloc, 1, 1),
    P(0x179, label_mfree, 1, 0),
    P(0x180, label_accelfunc, 2, 0), P(0x181, label_accelparam, 2, 0),
    P(0x190, label_numtof, 1, 1), P(0x191, label_ftonumz, 1, 1), P(0x192, label_ftonumn, 1, 1),
    P(0x198, label_ceil, 1, 1), P(0x199, label_floor, 1, 1),
    P(0x1A0, label_fadd_discard, 2, 1), P(0x1A1, label_fsub_discard, 2, 1),
    P(0x1A2, label_fmul_discard, 2, 1), P(0x1A3, label_fdiv_discard, 2, 1),
    P(0x1A4, label_fmod, 2, 2),
    P(0x1A8, label_sqrt, 1, 1), P(0x1A9, label_exp, 1, 1), P(0x1AA, label_log, 1, 1),
    P(0x1AB, label_pow, 2, 1),
    P(0x1B0, label_sin, 1, 1), P(0x1B1, label_cos, 1, 1), P(0x1B2, label_tan, 1, 1),
    P(0x1B3, label_asin, 1, 1), P(0x1B4, label_acos, 1, 1), P(0x1B5, label_atan, 1, 1),
    P(0x1B6, label_atan2, 2, 1),
    B(0x1C0, cond_jfeq, 3), B(0x1C1, cond_jfne, 3), B(0x1C2, cond_jflt, 2),
    B(0x1C3, cond_jfle, 2), B(0x1C4, cond_jfgt, 2), B(0x1C5, cond_jfge, 2),
    B(0x1C8, cond_jisnan, 1), B(0x1C9, cond_jisinf, 1),
    P(0x7940, label_zorv_setcacheram, 1, 0), P(0x7941, label_zorv_prunecache, 2, 0),
};

constexpr bool opcodesAscending() {
    for (size_t i = 1; i < std::size(kOpcodes); i++)
        if (kOpcodes[i - 1].opcode >= kOpcodes[i].opcode) return false;
    return true;
}
static_assert(opcodesAscending(), "the opcode table must be sorted for the binary search");

// Opcodes below this are found through kOpcodeIndex in one step; the rest by the search.
constexpr glui32 kDirectOpcodes = 0x200;

// For each opcode below kDirectOpcodes, 1 + its row in kOpcodes, or 0 when untranslatable.
struct OpcodeIndex {
    unsigned char row[kDirectOpcodes];
};
constexpr OpcodeIndex makeOpcodeIndex() {
    OpcodeIndex index{};
    for (size_t i = 0; i < std::size(kOpcodes); i++)
        if (kOpcodes[i].opcode < kDirectOpcodes) index.row[kOpcodes[i].opcode] = (unsigned char)(i + 1);
    return index;
}
constexpr OpcodeIndex kOpcodeIndex = makeOpcodeIndex();
static_assert(std::size(kOpcodes) < 255, "every row number fits the index");

const OpcodeInfo *findOpcode(glui32 opcode) {
    if (opcode < kDirectOpcodes) {
        unsigned row = kOpcodeIndex.row[opcode];
        return row != 0 ? &kOpcodes[row - 1] : nullptr;
    }
    const OpcodeInfo *it = std::lower_bound(
        std::begin(kOpcodes), std::end(kOpcodes), opcode,
        [](const OpcodeInfo &info, glui32 op) { return info.opcode < op; });
    return it != std::end(kOpcodes) && it->opcode == opcode ? it : nullptr;
}

// Reads the opcode number in its 1-, 2- or 4-byte encoding.
glui32 readOpcode(glui32 &address) {
    glui32 b = readCodeBytes(address, 1);
    if (b < 0x80) return b;
    if (b < 0xC0) return ((b & 0x7F) << 8) | readCodeBytes(address, 1);
    glui32 op = (b & 0x3F) << 24;
    op |= readCodeBytes(address, 1) << 16;
    op |= readCodeBytes(address, 1) << 8;
    op |= readCodeBytes(address, 1);
    return op;
}

void loadAll(glui32 &address, const int *modes, int count) {
    for (int i = 0; i < count; i++) parseLoad(address, i, modes[i], 0, nullptr);
}

} // namespace

void parseInstruction(glui32 &address, bool &endsBlock) {
    glui32 start = address;
    glui32 opcode = readOpcode(address);
    if (gDebug) {
        emitCode(label_debug_step);
        emitData(start);
        emitData(opcode);
    }
    const OpcodeInfo *info = findOpcode(opcode);
    if (info == nullptr) abortCompilation();
    endsBlock = info->ends;

    int modes[8] = {};
    switch (info->form) {
    case Form::plain:
        parseModeNibbles(address, info->loads + info->stores, modes);
        loadAll(address, modes, info->loads);
        emitCode(Label(info->label));
        for (int i = 0; i < info->stores; i++) parseStore(address, i, modes[info->loads + i], 0);
        break;
    case Form::branch:
        parseModeNibbles(address, info->loads + 1, modes);
        loadAll(address, modes, info->loads);
        parse_finish_branch(address, info->label, info->loads, modes[info->loads]);
        break;
    case Form::call:
        parseModeNibbles(address, info->loads + 1, modes);
        loadAll(address, modes, info->loads);
        emitCode(Label(info->label));
        parseCallStub(address, modes[info->loads]);
        break;
    case Form::tailcall:
        parseModeNibbles(address, 2, modes);
        loadAll(address, modes, 2);
        emitCode(label_args_stack);
        emitCode(label_tailcall);
        break;
    case Form::save:
        parseModeNibbles(address, 2, modes);
        loadAll(address, modes, 1);
        parseSaveStub(address, modes[1]);
        break;
    case Form::saveundo:
        parseModeNibbles(address, 1, modes);
        parseUndoStub(address, modes[0]);
        break;
    case Form::catchOp:
        parseModeNibbles(address, 2, modes);
        parseCatchStub(address, modes[0], modes[1]);
        break;
    case Form::copy:
        parseModeNibbles(address, 2, modes);
        parseLoad(address, 0, modes[0], 0, nullptr);
        parseStore(address, 0, modes[1], 0);
        break;
    case Form::narrow: {
        int width = info->label == label_copys_discard ? 1 : 2;
        parseModeNibbles(address, 2, modes);
        parseLoad(address, 0, modes[0], width, nullptr);
        emitCode(Label(info->label));
        parseStore(address, 0, modes[1], width);
        break;
    }
    case Form::stream:
        parseModeNibbles(address, 1, modes);
        loadAll(address, modes, 1);
        emitCode(Label(info->label));
        emitData(address);
        // A filter function or a function embedded in a string may run before the output
        // ends, and its return resumes at the next instruction through the lookup.
        nextInstructionIsReferenced();
        break;
    case Form::glkCall:
        // The address lets a wait inside the call be resumed by another run (see
        // glkCallStub), which needs to know where the call returns to.
        parseModeNibbles(address, 3, modes);
        loadAll(address, modes, 2);
        emitCode(label_glk);
        emitData(start);
        parseStore(address, 0, modes[2], 0);
        break;
    }
}

// Reads the instruction bytes for glkCallStub: outside a translation, so a byte beyond memory
// is a refusal rather than an abort of the compiler.
namespace {
struct CodeReader {
    glui32 address;
    bool ok = true;
    glui32 bytes(int count) {
        glui32 value = 0;
        for (int i = 0; i < count; i++, address++) {
            glui32 byte = 0;
            if (address < gRamStart) byte = gRom[address];
            else if (address < gEndMem) byte = *ramByte(address);
            else ok = false;
            value = value << 8 | byte;
        }
        return value;
    }
};

// The bytes of a load operand's data in mode; -1 for a mode that is no load.
int loadOperandBytes(int mode) {
    static const signed char kBytes[16] = {0, 1, 2, 4, -1, 1, 2, 4, 0, 1, 2, 4, -1, 1, 2, 4};
    return kBytes[mode];
}
} // namespace

bool glkCallStub(glui32 address, glui32 &destType, glui32 &destAddr, glui32 &next) {
    CodeReader in{address};
    glui32 opcode = in.bytes(1);
    if (opcode >= 0xC0) opcode = (opcode & 0x3F) << 24 | in.bytes(3);
    else if (opcode >= 0x80) opcode = (opcode & 0x7F) << 8 | in.bytes(1);
    if (opcode != 0x130) return false;
    const glui32 loads = in.bytes(1);
    const int store = int(in.bytes(1) & 0x0F);
    for (int mode : {int(loads & 0x0F), int(loads >> 4)}) {
        if (loadOperandBytes(mode) < 0) return false;
        in.bytes(loadOperandBytes(mode));
    }
    switch (store) {
    case 0: destType = kDestDiscard; destAddr = 0; break;
    case 8: destType = kDestStack; destAddr = 0; break;
    case 5: case 6: case 7:
        destType = kDestMemory;
        destAddr = in.bytes(loadOperandBytes(store));
        break;
    case 13: case 14: case 15:
        destType = kDestMemory;
        destAddr = in.bytes(loadOperandBytes(store)) + gRamStart;
        break;
    case 9: case 10: case 11:
        destType = kDestLocal;
        destAddr = in.bytes(loadOperandBytes(store));
        break;
    default: return false;
    }
    next = in.address;
    return in.ok;
}
