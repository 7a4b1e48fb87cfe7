// peephole.cpp: the peephole optimiser. Every label the decoder emits passes through
// emitCode, which fuses it with the label emitted just before it for a fixed set of pairs
// within one instruction; the fused label keeps both labels' operand words in order.

#include <assert.h>

#include "compiler.h"

int gPeephole = 1;              // whether emitCode fuses pairs
static Label sLastOp = label_nop; // the instruction's last label so far, after fusion

// The kind of a single load into register reg (0 for L1), or -1 when label is none.
static constexpr int loadKind(glui32 label, unsigned reg) {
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
static constexpr Label fusedLabel(glui32 p, glui32 n) {
    if (n >= label_call_stub_discard && n <= label_call_stub_stack)
        return Label(p == label_args_stack ? n - 9 : n);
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
static constexpr bool canFollow(glui32 n) {
    if (n >= label_call_stub_discard && n <= label_call_stub_stack) return true;
    if (loadKind(n, 1) >= 0) return true;
    if (n == label_S1_stack || n == label_S1_local || n == label_S1_addr) return true;
    return n == label_return || (n >= label_astore && n <= label_astorebit);
}

// The rules as tables, so that emitCode looks a pair up at once: each label that can be the
// second of a pair gets a row of what every first label makes of it.
static constexpr int kMaxFollowers = 16;
struct FusionTable {
    unsigned char row[kNumLabels];          // 1 + the row of a second label, or 0
    Label fused[kMaxFollowers][kNumLabels]; // by row and first label
};
static constexpr FusionTable makeFusionTable() {
    FusionTable t{};
    int rows = 0;
    for (glui32 n = 0; n < glui32(kNumLabels); n++) {
        if (!canFollow(n)) continue;
        t.row[n] = (unsigned char)(rows + 1);
        for (glui32 p = 0; p < glui32(kNumLabels); p++) t.fused[rows][p] = fusedLabel(p, n);
        rows++;
    }
    return t;
}
static constexpr FusionTable kFusion = makeFusionTable();
static_assert(kFusion.row[label_call_stub_stack] != 0 && kFusion.row[label_astorebit] != 0 &&
                  kFusion.row[label_L1_const] == 0,
              "the followers are the rules' second labels");

glui32 *emitCode(Label label) {
    if (const unsigned row = kFusion.row[label]; row != 0 && gPeephole) {
        const Label fused = kFusion.fused[row - 1][sLastOp];
        if (fused != label) {
            // The fused label takes the previous label's place; that label's one operand
            // word, if it has one, stays after it, and the new label's words follow.
            glui32 *previous = peekAtEmittedStuff(1 + kLabelOperandWords[sLastOp]);
            assert(kLabelOperandWords[sLastOp] <= 1 && *previous == sLastOp);
            *previous = fused;
            sLastOp = fused;
            return peekAtEmittedStuff(0);
        }
    }
    emitData(label);
    sLastOp = label;
    return peekAtEmittedStuff(0);
}

void resetPeepholeOptimiser(void) { sLastOp = label_nop; }
