// peephole.cpp: the peephole optimiser. Every label the decoder emits passes through
// emitCode, which fuses it with the label emitted just before it for a fixed set of pairs
// within one instruction; the fused label keeps both labels' operand words in order.

#include <assert.h>

#include "compiler.h"

int gPeephole = 1;              // whether emitCode fuses pairs
static Label sLastOp = label_nop; // the instruction's last label so far, after fusion

// The kind of a single load into register reg (0 for L1), or -1 when label is none.
static int loadKind(glui32 label, unsigned reg) {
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

// Whether label can be the second label of a fused pair: the rules below, by their tests on n.
static constexpr bool canFollow(glui32 n) {
    if (n >= label_call_stub_discard && n <= label_call_stub_stack) return true;
    for (glui32 kind = kind_const; kind <= kind_addr; kind++)
        if (n == loadLabel(LoadKind(kind), 1)) return true;
    if (n == label_S1_stack || n == label_S1_local || n == label_S1_addr) return true;
    return n == label_return || (n >= label_astore && n <= label_astorebit);
}
struct FollowTable {
    bool of[kNumLabels];
};
static constexpr FollowTable makeFollowTable() {
    FollowTable t{};
    for (int l = 0; l < kNumLabels; l++) t.of[l] = canFollow(glui32(l));
    return t;
}
// Most labels start no pair, so one look-up here spares them every rule's test.
static constexpr FollowTable kCanFollow = makeFollowTable();

// The label that replaces the pair (p, n), or n itself when no rule applies.
static Label fuse(Label p, Label n) {
    if (glui32(n) < glui32(kNumLabels) && !kCanFollow.of[n]) return n;
    if (n >= label_call_stub_discard && n <= label_call_stub_stack)
        return p == label_args_stack ? Label(n - 9) : n;
    if (int k2 = loadKind(n, 1); k2 >= 0) {
        int k1 = loadKind(p, 0);
        return k1 >= 0 ? pairLabel(LoadKind(k1), LoadKind(k2)) : n;
    }
    if (n == label_S1_stack || n == label_S1_local || n == label_S1_addr) {
        if (p < label_add_discard || p > label_fdiv_discard) return n;
        int step = n == label_S1_stack ? 1 : n == label_S1_local ? 2 : 3;
        return Label(p + kValueOpCount * step);
    }
    if (n == label_return) {
        int k = loadKind(p, 0);
        return k >= 0 ? Label(n + kLastLoadRow[k]) : n;
    }
    if (n >= label_astore && n <= label_astorebit) {
        int k = loadKind(p, 2);
        return k >= 0 ? Label(n + kLastLoadRow[k]) : n;
    }
    return n;
}

glui32 *emitCode(Label label) {
    Label result = gPeephole ? fuse(sLastOp, label) : label;
    if (result == label) {
        emitData(label);
    } else if (kLabelOperandWords[sLastOp] == 0) {
        assert(*peekAtEmittedStuff(1) == sLastOp);
        undoEmit();
        emitData(result);
    } else {
        assert(kLabelOperandWords[sLastOp] == 1 && *peekAtEmittedStuff(2) == sLastOp);
        glui32 operand = undoEmit();
        undoEmit();
        emitData(result);
        emitData(operand);
    }
    sLastOp = result;
    return peekAtEmittedStuff(0);
}

void resetPeepholeOptimiser(void) { sLastOp = label_nop; }
