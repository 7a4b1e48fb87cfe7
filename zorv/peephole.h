// peephole.h: the peephole optimiser. Every label the decoder emits passes through emitCode or
// emitOp, which fuse it with the label emitted just before it in the same instruction for a
// fixed set of pairs; the fused label keeps both labels' operand words in order. The rules and
// their table stand here, with the emitters, so that the decoder, which alone includes this,
// has every rule built in where it emits a label.

#ifndef ZORV_PEEPHOLE_H
#define ZORV_PEEPHOLE_H

#include <assert.h>
#include <stdint.h>

#include "compiler.h"
#include "labels.h"

// The kind of a single load into register reg (0 for L1), or -1 when label is none.
constexpr int loadKind(glui32 label, unsigned reg) {
    for (glui32 kind = kind_const; kind <= kind_addr; kind++)
        if (label == loadLabel(LoadKind(kind), reg)) return int(kind);
    return -1;
}

// Offsets from return/astore* to their fused rows, by the kind of the last load
// (const, stack, local, addr: the rows run const, stack, addr, local).
constexpr int kLastLoadRow[4] = {-20, -15, -5, -10};
static_assert(label_return + kLastLoadRow[kind_const] == label_return_L1_const);
static_assert(label_return + kLastLoadRow[kind_stack] == label_return_L1_stack);
static_assert(label_return + kLastLoadRow[kind_local] == label_return_L1_local);
static_assert(label_return + kLastLoadRow[kind_addr] == label_return_L1_addr);

// The rules: the label that replaces the pair (p, n), or n itself when none applies.
constexpr Label fusedLabel(glui32 p, glui32 n) {
    if (n >= label_call_stub_discard && n <= label_call_stub_stack) {
        if (p == label_args_stack) return Label(n - 9);
        return p >= label_args_0 && p <= label_args_3 ? argsCallStubLabel(p, n) : Label(n);
    }
    if (int k2 = loadKind(n, 1); k2 >= 0) {
        int k1 = loadKind(p, 0);
        return k1 >= 0 ? pairLabel(LoadKind(k1), LoadKind(k2)) : Label(n);
    }
    if (n == label_S1_stack || n == label_S1_local || n == label_S1_addr) {
        if (p < label_add_discard || p > label_fdiv_discard) return Label(n);
        int step = n == label_S1_stack ? 1 : n == label_S1_local ? 2 : 3;
        return Label(p + kValueOpCount * step);
    }
    if (n == label_return) {
        int k = loadKind(p, 0);
        return Label(k >= 0 ? int(n) + kLastLoadRow[k] : int(n));
    }
    if (n >= label_astore && n <= label_astorebit) {
        int k = loadKind(p, 2);
        return Label(k >= 0 ? int(n) + kLastLoadRow[k] : int(n));
    }
    return Label(n);
}

// Whether label can be the second label of a pair: the rules above, by their tests on n.
constexpr bool canFollow(glui32 n) {
    if (n >= label_call_stub_discard && n <= label_call_stub_stack) return true;
    if (loadKind(n, 1) >= 0) return true;
    if (n == label_S1_stack || n == label_S1_local || n == label_S1_addr) return true;
    return n == label_return || (n >= label_astore && n <= label_astorebit);
}

// The rules as a table: each label that can be the second of a pair has a row of what every
// first label makes of it: the fused label, with kFirstHasOperand added when the first label has
// an operand, or 0 where no rule applies (no fused label is 0).
constexpr int kFusionRows = 16;
constexpr uint16_t kFirstHasOperand = 0x8000;
struct FusionTable {
    unsigned char row[kNumLabels];           // 1 + the row of a second label, or 0
    uint16_t fused[kFusionRows][kNumLabels]; // by row and first label
};
constexpr FusionTable makeFusionTable() {
    FusionTable t{};
    int rows = 0;
    for (glui32 n = 0; n < glui32(kNumLabels); n++) {
        if (!canFollow(n)) continue;
        t.row[n] = (unsigned char)(rows + 1);
        for (glui32 p = 0; p < glui32(kNumLabels); p++) {
            const Label fused = fusedLabel(p, n);
            t.fused[rows][p] = fused == n ? 0
                                          : uint16_t(fused | (kLabelOperandWords[p] != 0 ? kFirstHasOperand : 0));
        }
        rows++;
    }
    return t;
}
inline constexpr FusionTable kFusion = makeFusionTable();
static_assert(kFusion.row[label_call_stub_stack] != 0 && kFusion.row[label_L1_const] == 0 &&
                  kFusion.row[label_astorebit] == kFusionRows,
              "the followers are the rules' second labels, kFusionRows of them");
// A fused label takes the first label's place with that label's operand word, if it has one,
// after it: no rule fuses with a first label of more than one.
constexpr bool firstLabelsHaveAtMostOneWord() {
    for (glui32 n = 0; n < glui32(kNumLabels); n++)
        for (glui32 p = 0; kFusion.row[n] != 0 && p < glui32(kNumLabels); p++)
            if (kFusion.fused[kFusion.row[n] - 1][p] != 0 && kLabelOperandWords[p] > 1) return false;
    return true;
}
static_assert(firstLabelsHaveAtMostOneWord());

// The table's entry for the instruction's last label and `label`: 0 where no rule applies.
[[gnu::always_inline]] inline glui32 fusionWithLast(const InstructionCode &c, Label label) {
    const unsigned row = kFusion.row[label];
    if (row == 0 || c.lastLabel == nullptr || !gPeephole) return 0;
    return kFusion.fused[row - 1][labelOfWord(*c.lastLabel)];
}
// Puts the fused label of a fusion entry in the last label's place, in the last label's form and
// with its operand if it has one (nothing has been emitted after that: one word after a wide
// label, none after a packed one, since the first label has one operand at most), and returns
// whether it had one.
[[gnu::always_inline]] inline bool replaceLast(InstructionCode &c, glui32 fusion) {
    const glui32 last = *c.lastLabel;
    assert(c.top == c.lastLabel + (isWideWord(last) ? 2 : 1));
    *c.lastLabel = (last & ~(kWideLabel - 1)) | (fusion & (kWideLabel - 1));
    return (fusion & kFirstHasOperand) != 0;
}

// Appends a label without operand words, fused with the previous label where a rule applies.
[[gnu::always_inline]] inline void emitCode(InstructionCode &c, Label label) {
    if (const glui32 fusion = fusionWithLast(c, label)) {
        replaceLast(c, fusion);
        return;
    }
    c.lastLabel = c.top;
    *c.top++ = label;
}
// Appends a label with operand words and its first operand (the others follow through
// emitData), fused with the previous label where a rule applies: the fused label's first
// operand is the previous label's, if it has one, and this label's words follow it; else it is
// this label's first.
[[gnu::always_inline]] inline void emitOp(InstructionCode &c, Label label, glui32 operand) {
    const glui32 fusion = fusionWithLast(c, label);
    if (fusion == 0) {
        c.lastLabel = c.top;
        c.top = writeLabel(c.top, label, operand);
    } else if (replaceLast(c, fusion)) {
        *c.top++ = operand;
    } else {
        c.top = writeLabel(c.lastLabel, fusion & (kWideLabel - 1), operand);
    }
}

#endif
