// opcodes.cpp: the instruction decoder: reads a Glulx opcode and its operand modes and turns
// the instruction into labels (loads, the operation, stores, stubs, branches) through the
// operand helpers, deciding which instructions end a block.

#include <algorithm>
#include <iterator>

#include "compiler.h"
#include "operands.h"
#include "vmstack.h"

int gDebug = 0;    // whether debug_step precedes every instruction
int gPeephole = 1; // whether emitCode and emitOp fuse pairs (peephole.h)

namespace {

// Condition numbers, in the order of the branch families.
#define ZORV_CONDITION_ENUM(name, unused) cond_##name,
enum Condition : glui32 { ZORV_CONDITIONS(ZORV_CONDITION_ENUM, ) };
#undef ZORV_CONDITION_ENUM

struct OpcodeInfo;
// How an opcode's operands become labels: translates the instruction whose opcode ends at
// address into c and returns the address after it. Each form below is one, built for its
// counts of operands so that every label it emits is known where it is emitted.
using Decoder = DecodedInstruction (*)(glui32 address, glui32 *top, InstructionNotes &notes,
                                       const OpcodeInfo &info);

struct OpcodeInfo {
    glui32 opcode;
    Decoder decode;
    glui32 label; // the operation label (argument label for calls); condition for branches
    bool ends;    // the instruction ends the block
};

#define DECODER_HELPER [[gnu::always_inline]] inline

// The modes of kCount operands, operand i's in bits 4i to 4i + 3 (the mode bytes in order, each
// low nibble first).
template <int kCount> DECODER_HELPER glui32 readModes(InstructionCode &c, glui32 &address) {
    static_assert(kCount <= 8, "eight modes fit the word");
    constexpr int kBytes = (kCount + 1) / 2;
    if constexpr (kBytes == 0) {
        return 0;
    } else if constexpr (kBytes == 1) {
        return readCodeBytes(c, address, 1);
    } else if constexpr (kBytes == 2) {
        return __builtin_bswap16(uint16_t(readCodeBytes(c, address, 2)));
    } else if constexpr (kBytes == 3) {
        const glui32 first = __builtin_bswap16(uint16_t(readCodeBytes(c, address, 2)));
        return first | readCodeBytes(c, address, 1) << 16;
    } else {
        return __builtin_bswap32(readCodeBytes(c, address, 4));
    }
}
// The mode of operand i.
constexpr int modeOf(glui32 modes, int i) { return int(modes >> (4 * i)) & 0x0F; }
// The loads of the value operands kFirst up to kCount - 1 into their registers.
template <int kFirst, int kCount>
DECODER_HELPER void loadOperands(InstructionCode &c, glui32 &address, glui32 modes) {
    if constexpr (kFirst < kCount) {
        parseLoad(c, address, kFirst, modeOf(modes, kFirst), 0, nullptr);
        loadOperands<kFirst + 1, kCount>(c, address, modes);
    }
}
// The stores of kCount store operands, whose modes follow those of the kLoads loads.
template <int kLoads, int kFirst, int kCount>
DECODER_HELPER void storeOperands(InstructionCode &c, glui32 &address, glui32 modes) {
    if constexpr (kFirst < kCount) {
        parseStore(c, address, kFirst, modeOf(modes, kLoads + kFirst), 0);
        storeOperands<kLoads, kFirst + 1, kCount>(c, address, modes);
    }
}

// Load kLoads, the label, kStores stores.
template <int kLoads, int kStores>
DECODER_HELPER glui32 decodePlain(glui32 address, InstructionCode &c, const OpcodeInfo &info) {
    const glui32 modes = readModes<kLoads + kStores>(c, address);
    loadOperands<0, kLoads>(c, address, modes);
    emitCode(c, Label(info.label));
    storeOperands<kLoads, 0, kStores>(c, address, modes);
    return address;
}
// Load kLoads, the branch operand with the condition.
template <int kLoads>
DECODER_HELPER glui32 decodeBranch(glui32 address, InstructionCode &c, const OpcodeInfo &info) {
    const glui32 modes = readModes<kLoads + 1>(c, address);
    loadOperands<0, kLoads>(c, address, modes);
    parse_finish_branch(c, address, info.label, kLoads, modeOf(modes, kLoads));
    return address;
}
// Load kLoads, the argument label, the call stub.
template <int kLoads>
DECODER_HELPER glui32 decodeCall(glui32 address, InstructionCode &c, const OpcodeInfo &info) {
    const glui32 modes = readModes<kLoads + 1>(c, address);
    loadOperands<0, kLoads>(c, address, modes);
    emitCode(c, Label(info.label));
    parseStub(c, address, modeOf(modes, kLoads), label_call_stub_discard);
    return address;
}
// Load 2, args_stack, tailcall.
DECODER_HELPER glui32 decodeTailcall(glui32 address, InstructionCode &c, const OpcodeInfo &) {
    const glui32 modes = readModes<2>(c, address);
    loadOperands<0, 2>(c, address, modes);
    emitCode(c, label_args_stack);
    emitCode(c, label_tailcall);
    return address;
}
// save: load 1, the save stub.
DECODER_HELPER glui32 decodeSave(glui32 address, InstructionCode &c, const OpcodeInfo &) {
    const glui32 modes = readModes<2>(c, address);
    loadOperands<0, 1>(c, address, modes);
    parseStub(c, address, modeOf(modes, 1), label_save_stub_discard);
    return address;
}
// saveundo: the undo stub.
DECODER_HELPER glui32 decodeSaveUndo(glui32 address, InstructionCode &c, const OpcodeInfo &) {
    const glui32 modes = readModes<1>(c, address);
    parseStub(c, address, modeOf(modes, 0), label_undo_stub_discard);
    return address;
}
// catch: destination, offset: the catch stub and its branch.
DECODER_HELPER glui32 decodeCatch(glui32 address, InstructionCode &c, const OpcodeInfo &) {
    const glui32 modes = readModes<2>(c, address);
    parseCatchStub(c, address, modeOf(modes, 0), modeOf(modes, 1));
    return address;
}
// copy: load 1, store 1, nothing between.
DECODER_HELPER glui32 decodeCopy(glui32 address, InstructionCode &c, const OpcodeInfo &) {
    const glui32 modes = readModes<2>(c, address);
    parseLoad(c, address, 0, modeOf(modes, 0), 0, nullptr);
    parseStore(c, address, 0, modeOf(modes, 1), 0);
    return address;
}
// copys and copyb: load 1, the label, store 1, at 16 or 8 bits (kWidth 1 or 2).
template <int kWidth>
DECODER_HELPER glui32 decodeNarrow(glui32 address, InstructionCode &c, const OpcodeInfo &info) {
    const glui32 modes = readModes<2>(c, address);
    parseLoad(c, address, 0, modeOf(modes, 0), kWidth, nullptr);
    emitCode(c, Label(info.label));
    parseStore(c, address, 0, modeOf(modes, 1), kWidth);
    return address;
}
// Output: load 1, the label with the next instruction's address.
DECODER_HELPER glui32 decodeStream(glui32 address, InstructionCode &c, const OpcodeInfo &info) {
    const glui32 modes = readModes<1>(c, address);
    loadOperands<0, 1>(c, address, modes);
    // A filter function or a function embedded in a string may run before the output
    // ends, and its return resumes at the next instruction through the lookup.
    emitOp(c, Label(info.label), address);
    c.notes->referencesNext = true;
    return address;
}
// glk: load 2, the label with the instruction's own address, store 1. The address lets a wait
// inside the call be resumed by another run (see glkCallStub), which needs to know where the
// call returns to. Opcode 0x130 is written in two bytes (81 30) or in four (C0 00 01 30), so the
// byte two before the operands tells where the instruction began.
DECODER_HELPER glui32 decodeGlkCall(glui32 address, InstructionCode &c, const OpcodeInfo &info) {
    glui32 before = address - 2;
    const glui32 start = readCodeBytes(c, before, 1) == 0x81 ? address - 2 : address - 4;
    const glui32 modes = readModes<3>(c, address);
    loadOperands<0, 2>(c, address, modes);
    emitOp(c, Label(info.label), start);
    storeOperands<2, 0, 1>(c, address, modes);
    return address;
}

// A decoder built from one of the forms above, with an InstructionCode of its own, so that its
// members stay in registers while the form emits.
template <glui32 (*kForm)(glui32, InstructionCode &, const OpcodeInfo &)>
DecodedInstruction decodeAs(glui32 address, glui32 *top, InstructionNotes &notes,
                            const OpcodeInfo &info) {
    InstructionCode c{top, nullptr, &notes};
    address = kForm(address, c, info);
    return {c.top, address};
}

// Row builders, one letter each so that the table reads as a list: P<loads, stores> plain,
// E<loads> plain ending the block, B<loads> branch (jump ends the block), C<loads> call, F other
// forms (the label for copys and copyb, stream labels).
template <int kLoads, int kStores> constexpr OpcodeInfo P(glui32 op, Label l) {
    return {op, &decodeAs<decodePlain<kLoads, kStores>>, l, false};
}
template <int kLoads> constexpr OpcodeInfo E(glui32 op, Label l) {
    return {op, &decodeAs<decodePlain<kLoads, 0>>, l, true};
}
template <int kLoads> constexpr OpcodeInfo B(glui32 op, Condition c) {
    return {op, &decodeAs<decodeBranch<kLoads>>, c, c == cond_jump};
}
template <int kLoads> constexpr OpcodeInfo C(glui32 op, Label argsLabel) {
    return {op, &decodeAs<decodeCall<kLoads>>, argsLabel, false};
}
constexpr OpcodeInfo F(glui32 op, Decoder decode, Label l = label_nop, bool ends = false) {
    return {op, decode, l, ends};
}

// Every translatable opcode, in ascending order (looked up by binary search).
constexpr OpcodeInfo kOpcodes[] = {
    P<0, 0>(0x00, label_nop),
    P<2, 1>(0x10, label_add_discard), P<2, 1>(0x11, label_sub_discard),
    P<2, 1>(0x12, label_mul_discard), P<2, 1>(0x13, label_div_discard),
    P<2, 1>(0x14, label_mod_discard), P<1, 1>(0x15, label_neg_discard),
    P<2, 1>(0x18, label_bitand_discard), P<2, 1>(0x19, label_bitor_discard),
    P<2, 1>(0x1A, label_bitxor_discard), P<1, 1>(0x1B, label_bitnot_discard),
    P<2, 1>(0x1C, label_shiftl_discard), P<2, 1>(0x1D, label_sshiftr_discard),
    P<2, 1>(0x1E, label_ushiftr_discard),
    B<0>(0x20, cond_jump), B<1>(0x22, cond_jz), B<1>(0x23, cond_jnz),
    B<2>(0x24, cond_jeq), B<2>(0x25, cond_jne), B<2>(0x26, cond_jlt), B<2>(0x27, cond_jge),
    B<2>(0x28, cond_jgt), B<2>(0x29, cond_jle), B<2>(0x2A, cond_jltu), B<2>(0x2B, cond_jgeu),
    B<2>(0x2C, cond_jgtu), B<2>(0x2D, cond_jleu),
    C<2>(0x30, label_args_stack), E<1>(0x31, label_return), F(0x32, &decodeAs<decodeCatch>),
    E<2>(0x33, label_throw), F(0x34, &decodeAs<decodeTailcall>, label_tailcall, true),
    F(0x40, &decodeAs<decodeCopy>), F(0x41, &decodeAs<decodeNarrow<1>>, label_copys_discard),
    F(0x42, &decodeAs<decodeNarrow<2>>, label_copyb_discard),
    P<1, 1>(0x44, label_sexs_discard), P<1, 1>(0x45, label_sexb_discard),
    P<2, 1>(0x48, label_aload_discard), P<2, 1>(0x49, label_aloads_discard),
    P<2, 1>(0x4A, label_aloadb_discard), P<2, 1>(0x4B, label_aloadbit_discard),
    P<3, 0>(0x4C, label_astore), P<3, 0>(0x4D, label_astores), P<3, 0>(0x4E, label_astoreb),
    P<3, 0>(0x4F, label_astorebit),
    P<0, 1>(0x50, label_stkcount), P<1, 1>(0x51, label_stkpeek), P<0, 0>(0x52, label_stkswap),
    P<2, 0>(0x53, label_stkroll), P<1, 0>(0x54, label_stkcopy),
    F(0x70, &decodeAs<decodeStream>, label_streamchar), F(0x71, &decodeAs<decodeStream>, label_streamnum),
    F(0x72, &decodeAs<decodeStream>, label_streamstr), F(0x73, &decodeAs<decodeStream>, label_streamunichar),
    P<2, 1>(0x100, label_gestalt), P<1, 0>(0x101, label_debugtrap),
    P<0, 1>(0x102, label_getmemsize), P<1, 1>(0x103, label_setmemsize),
    E<1>(0x104, label_jumpabs),
    P<1, 1>(0x110, label_random), P<1, 0>(0x111, label_setrandom),
    E<0>(0x120, label_quit), P<0, 1>(0x121, label_verify), E<0>(0x122, label_restart),
    F(0x123, &decodeAs<decodeSave>), P<1, 1>(0x124, label_restore),
    F(0x125, &decodeAs<decodeSaveUndo>), P<0, 1>(0x126, label_restoreundo),
    P<2, 0>(0x127, label_protect),
    F(0x130, &decodeAs<decodeGlkCall>, label_glk),
    P<0, 1>(0x140, label_getstringtbl), P<1, 0>(0x141, label_setstringtbl),
    P<0, 2>(0x148, label_getiosys), P<2, 0>(0x149, label_setiosys),
    P<7, 1>(0x150, label_linearsearch), P<7, 1>(0x151, label_binarysearch),
    P<6, 1>(0x152, label_linkedsearch),
    C<1>(0x160, label_args_0), C<2>(0x161, label_args_1), C<3>(0x162, label_args_2),
    C<4>(0x163, label_args_3),
    P<2, 0>(0x170, label_mzero), P<3, 0>(0x171, label_mcopy), P<1, 1>(0x178, label_malloc),
    P<1, 0>(0x179, label_mfree),
    P<2, 0>(0x180, label_accelfunc), P<2, 0>(0x181, label_accelparam),
    P<1, 1>(0x190, label_numtof), P<1, 1>(0x191, label_ftonumz), P<1, 1>(0x192, label_ftonumn),
    P<1, 1>(0x198, label_ceil), P<1, 1>(0x199, label_floor),
    P<2, 1>(0x1A0, label_fadd_discard), P<2, 1>(0x1A1, label_fsub_discard),
    P<2, 1>(0x1A2, label_fmul_discard), P<2, 1>(0x1A3, label_fdiv_discard),
    P<2, 2>(0x1A4, label_fmod),
    P<1, 1>(0x1A8, label_sqrt), P<1, 1>(0x1A9, label_exp), P<1, 1>(0x1AA, label_log),
    P<2, 1>(0x1AB, label_pow),
    P<1, 1>(0x1B0, label_sin), P<1, 1>(0x1B1, label_cos), P<1, 1>(0x1B2, label_tan),
    P<1, 1>(0x1B3, label_asin), P<1, 1>(0x1B4, label_acos), P<1, 1>(0x1B5, label_atan),
    P<2, 1>(0x1B6, label_atan2),
    B<3>(0x1C0, cond_jfeq), B<3>(0x1C1, cond_jfne), B<2>(0x1C2, cond_jflt),
    B<2>(0x1C3, cond_jfle), B<2>(0x1C4, cond_jfgt), B<2>(0x1C5, cond_jfge),
    B<1>(0x1C8, cond_jisnan), B<1>(0x1C9, cond_jisinf),
    P<1, 0>(0x7940, label_zorv_setcacheram), P<2, 0>(0x7941, label_zorv_prunecache),
};

constexpr bool opcodesAscending() {
    for (size_t i = 1; i < std::size(kOpcodes); i++)
        if (kOpcodes[i - 1].opcode >= kOpcodes[i].opcode) return false;
    return true;
}
static_assert(opcodesAscending(), "the opcode table must be sorted for the binary search");

// Opcodes below this are found through kOpcodeIndex in one step; the rest by the search.
constexpr glui32 kDirectOpcodes = 0x200;

// For each opcode below kDirectOpcodes, its row in kOpcodes, or null when untranslatable (a
// pointer rather than a row number: the decoder takes it for every instruction it reads).
struct OpcodeIndex {
    const OpcodeInfo *row[kDirectOpcodes];
};
constexpr OpcodeIndex makeOpcodeIndex() {
    OpcodeIndex index{};
    for (const OpcodeInfo &info : kOpcodes)
        if (info.opcode < kDirectOpcodes) index.row[info.opcode] = &info;
    return index;
}
constexpr OpcodeIndex kOpcodeIndex = makeOpcodeIndex();

const OpcodeInfo *findOpcode(glui32 opcode) {
    if (opcode < kDirectOpcodes) return kOpcodeIndex.row[opcode];
    const OpcodeInfo *it = std::lower_bound(
        std::begin(kOpcodes), std::end(kOpcodes), opcode,
        [](const OpcodeInfo &info, glui32 op) { return info.opcode < op; });
    return it != std::end(kOpcodes) && it->opcode == opcode ? it : nullptr;
}

// Reads the opcode number in its 1-, 2- or 4-byte encoding.
DECODER_HELPER glui32 readOpcode(InstructionCode &c, glui32 &address) {
    const glui32 b = readCodeBytes(c, address, 1);
    if (b < 0x80) [[likely]] return b;
    if (b < 0xC0) return ((b & 0x7F) << 8) | readCodeBytes(c, address, 1);
    const glui32 high = ((b & 0x3F) << 24) | (readCodeBytes(c, address, 1) << 16);
    return high | readCodeBytes(c, address, 2);
}

// parseInstruction for every opcode, the debug step and untranslatable opcodes included.
[[gnu::noinline]] DecodedInstruction parseAnyInstruction(glui32 address, glui32 *top,
                                                         InstructionNotes &notes) {
    InstructionCode c{top, nullptr, &notes};
    const glui32 start = address;
    const glui32 opcode = readOpcode(c, address);
    if (gDebug) {
        emitOp(c, label_debug_step, start);
        emitData(c, opcode);
    }
    const OpcodeInfo *info = findOpcode(opcode);
    if (info == nullptr) {
        failDecoding(c, kUntranslatable, address);
        return {c.top, address};
    }
    notes.endsBlock = info->ends;
    return info->decode(address, c.top, notes, *info);
}

} // namespace

DecodedInstruction parseInstruction(glui32 address, glui32 *top, InstructionNotes &notes) {
    // The common case, an opcode of one or two bytes in the window, of the direct index.
    if (uint64_t(address) + 2 <= gCodeWindowEnd && !gDebug) [[likely]] {
        const unsigned char *p = reinterpret_cast<const unsigned char *>(gCodeWindowBase + address);
        glui32 opcode = p[0], length = 1;
        if (opcode >= 0x80) {
            opcode = ((opcode & 0x7F) << 8) | p[1];
            length = 2;
        }
        if (opcode < kDirectOpcodes && p[0] < 0xC0) {
            if (const OpcodeInfo *info = kOpcodeIndex.row[opcode]; info != nullptr) {
                notes.endsBlock = info->ends;
                return info->decode(address + length, top, notes, *info);
            }
        }
    }
    return parseAnyInstruction(address, top, notes);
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
