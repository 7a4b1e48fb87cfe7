// labels.h: the operations of compiled code. Every label is listed once below with the number
// of operand words that follow it in compiled code; the enumeration, the name table and the
// operand-count table are all expanded from that one list, so they cannot drift apart.
// The compiler computes labels by arithmetic on their numbers: the rules it relies on are
// stated on the rows they govern and checked by the static_asserts at the end.

#ifndef ZORV_LABELS_H
#define ZORV_LABELS_H

#include "glk.h"

// The 25 value operations, in label order. F(name, args...) is applied to each.
#define ZORV_VALUE_OPS(F, ...)                                                              \
    F(add, __VA_ARGS__) F(sub, __VA_ARGS__) F(mul, __VA_ARGS__) F(div, __VA_ARGS__)         \
    F(mod, __VA_ARGS__) F(neg, __VA_ARGS__) F(bitand, __VA_ARGS__) F(bitor, __VA_ARGS__)    \
    F(bitxor, __VA_ARGS__) F(bitnot, __VA_ARGS__) F(shiftl, __VA_ARGS__)                    \
    F(sshiftr, __VA_ARGS__) F(ushiftr, __VA_ARGS__) F(copys, __VA_ARGS__)                   \
    F(copyb, __VA_ARGS__) F(sexs, __VA_ARGS__) F(sexb, __VA_ARGS__) F(aload, __VA_ARGS__)   \
    F(aloads, __VA_ARGS__) F(aloadb, __VA_ARGS__) F(aloadbit, __VA_ARGS__)                  \
    F(fadd, __VA_ARGS__) F(fsub, __VA_ARGS__) F(fmul, __VA_ARGS__) F(fdiv, __VA_ARGS__)

// The 21 branch conditions, in label order (condition number c is the position here).
#define ZORV_CONDITIONS(F, ...)                                                             \
    F(jump, __VA_ARGS__) F(jz, __VA_ARGS__) F(jnz, __VA_ARGS__) F(jeq, __VA_ARGS__)         \
    F(jne, __VA_ARGS__) F(jlt, __VA_ARGS__) F(jge, __VA_ARGS__) F(jgt, __VA_ARGS__)         \
    F(jle, __VA_ARGS__) F(jltu, __VA_ARGS__) F(jgeu, __VA_ARGS__) F(jgtu, __VA_ARGS__)      \
    F(jleu, __VA_ARGS__) F(jflt, __VA_ARGS__) F(jfge, __VA_ARGS__) F(jfgt, __VA_ARGS__)     \
    F(jfle, __VA_ARGS__) F(jisnan, __VA_ARGS__) F(jisinf, __VA_ARGS__) F(jfeq, __VA_ARGS__) \
    F(jfne, __VA_ARGS__)

// Applies X(base ## suffix, words): how a family row becomes its labels.
#define ZORV_SUFFIXED(base, X, suffix, words) X(base##suffix, words)

// Load kinds in the order every load family uses: const, stack, local, addr.
// X(name, operand words). Registers: L1..L7 load, S1 = L1 and S2 = L2 store.
#define ZORV_LABELS(X)                                                                      \
    /* 0-2: the interpreter's own entries (never emitted); a no-op trace step */            \
    X(jump_abs_L7, 0) X(enter_function_L1, 0) X(debug_step, 2) /* address, opcode */        \
    /* 3-6: args_stack fused with a call stub; each = its call_stub_ member - 9 */          \
    X(args_stack_call_stub_discard, 1) X(args_stack_call_stub_addr, 2)                      \
    X(args_stack_call_stub_local, 2) X(args_stack_call_stub_stack, 1)                       \
    /* 7-11: argument collection; function in L1, count (args_stack) in L2 */               \
    X(args_stack, 0) X(args_0, 0) X(args_1, 0) X(args_2, 0) X(args_3, 0)                    \
    /* 12-27: stub families, base + 0 discard, + 1 addr, + 2 local, + 3 stack; */           \
    /* words: [destination,] return (catch: resume) address; catch is then a branch */      \
    X(call_stub_discard, 1) X(call_stub_addr, 2) X(call_stub_local, 2) X(call_stub_stack, 1) \
    X(catch_stub_discard, 1) X(catch_stub_addr, 2) X(catch_stub_local, 2)                   \
    X(catch_stub_stack, 1)                                                                  \
    X(save_stub_discard, 1) X(save_stub_addr, 2) X(save_stub_local, 2) X(save_stub_stack, 1) \
    X(undo_stub_discard, 1) X(undo_stub_addr, 2) X(undo_stub_local, 2) X(undo_stub_stack, 1) \
    /* 28-29: control transfers */                                                          \
    X(tailcall, 0) X(throw, 0)                                                              \
    /* 30-36: Ln_const = L1_const + (n - 1); word: the value */                             \
    X(L1_const, 1) X(L2_const, 1) X(L3_const, 1) X(L4_const, 1) X(L5_const, 1)              \
    X(L6_const, 1) X(L7_const, 1)                                                           \
    /* 37-40: fused L1 load + L2_const, ordered by L1's kind; words: L1's, then L2's */     \
    X(L1_const_L2_const, 2) X(L1_stack_L2_const, 1) X(L1_local_L2_const, 2)                 \
    X(L1_addr_L2_const, 2)                                                                  \
    /* 41-47: Ln_stack = L1_stack + (n - 1); pops */                                        \
    X(L1_stack, 0) X(L2_stack, 0) X(L3_stack, 0) X(L4_stack, 0) X(L5_stack, 0)              \
    X(L6_stack, 0) X(L7_stack, 0)                                                           \
    /* 48-51: fused L1 load + L2_stack, ordered by L1's kind */                             \
    X(L1_const_L2_stack, 1) X(L1_stack_L2_stack, 0) X(L1_local_L2_stack, 1)                 \
    X(L1_addr_L2_stack, 1)                                                                  \
    /* 52-58: Ln_local = L1_local + (n - 1); word: local index (byte offset / 4) */          \
    X(L1_local, 1) X(L2_local, 1) X(L3_local, 1) X(L4_local, 1) X(L5_local, 1)              \
    X(L6_local, 1) X(L7_local, 1)                                                           \
    /* 59-62: fused L1 load + L2_local, ordered by L1's kind */                             \
    X(L1_const_L2_local, 2) X(L1_stack_L2_local, 1) X(L1_local_L2_local, 2)                 \
    X(L1_addr_L2_local, 2)                                                                  \
    /* 63-69: Ln_addr = L1_addr + (n - 1); word: address of a 32-bit read */                \
    X(L1_addr, 1) X(L2_addr, 1) X(L3_addr, 1) X(L4_addr, 1) X(L5_addr, 1)                  \
    X(L6_addr, 1) X(L7_addr, 1)                                                             \
    /* 70-73: fused L1 load + L2_addr, ordered by L1's kind */                              \
    X(L1_const_L2_addr, 2) X(L1_stack_L2_addr, 1) X(L1_local_L2_addr, 2)                   \
    X(L1_addr_L2_addr, 2)                                                                   \
    /* 74-79: stores, S1 then S2 of each kind; word: local index or address */              \
    X(S1_stack, 0) X(S2_stack, 0) X(S1_local, 1) X(S2_local, 1) X(S1_addr, 1)              \
    X(S2_addr, 1)                                                                           \
    /* 80-83: narrow loads and stores of L1/S1 (copys, copyb); word: address */             \
    X(L1_addr16, 1) X(L1_addr8, 1) X(S1_addr16, 1) X(S1_addr8, 1)                          \
    X(nop, 0)                                                                               \
    /* 85-109: value operations, L1 (L2) -> S1 */                                           \
    ZORV_VALUE_OPS(ZORV_SUFFIXED, X, _discard, 0)                                           \
    /* 110-134: the same + 25, then push S1 */                                              \
    ZORV_VALUE_OPS(ZORV_SUFFIXED, X, _S1_stack, 0)                                          \
    /* 135-159: the same + 50, then store S1 in a local; word: local index */               \
    ZORV_VALUE_OPS(ZORV_SUFFIXED, X, _S1_local, 1)                                          \
    /* 160-184: the same + 75, then write S1; word: address */                              \
    ZORV_VALUE_OPS(ZORV_SUFFIXED, X, _S1_addr, 1)                                           \
    /* 185-204: load of the last operand fused with return/astore*: plain member - 20 */    \
    /* const, - 15 stack, - 10 addr, - 5 local (note: addr before local here) */            \
    X(return_L1_const, 1) X(astore_L3_const, 1) X(astores_L3_const, 1)                      \
    X(astoreb_L3_const, 1) X(astorebit_L3_const, 1)                                         \
    X(return_L1_stack, 0) X(astore_L3_stack, 0) X(astores_L3_stack, 0)                      \
    X(astoreb_L3_stack, 0) X(astorebit_L3_stack, 0)                                         \
    X(return_L1_addr, 1) X(astore_L3_addr, 1) X(astores_L3_addr, 1)                         \
    X(astoreb_L3_addr, 1) X(astorebit_L3_addr, 1)                                           \
    X(return_L1_local, 1) X(astore_L3_local, 1) X(astores_L3_local, 1)                      \
    X(astoreb_L3_local, 1) X(astorebit_L3_local, 1)                                         \
    /* 205-209: operands already in L1 (L2, L3) */                                          \
    X(return, 0) X(astore, 0) X(astores, 0) X(astoreb, 0) X(astorebit, 0)                   \
    /* 210-230: _var = 210 + c; word: next instruction's address; offset in the last */     \
    /* loaded register */                                                                   \
    ZORV_CONDITIONS(ZORV_SUFFIXED, X, _var, 1)                                              \
    /* 231-251: _const = _var + 21; word: absolute target address */                        \
    ZORV_CONDITIONS(ZORV_SUFFIXED, X, _const, 1)                                            \
    /* 252-272: _by = _var + 42 (= _const + 21); word: signed word displacement from the */ \
    /* word after it */                                                                     \
    ZORV_CONDITIONS(ZORV_SUFFIXED, X, _by, 1)                                               \
    /* 273-293: _return0 = _var + 63 */                                                     \
    ZORV_CONDITIONS(ZORV_SUFFIXED, X, _return0, 0)                                          \
    /* 294-314: _return1 = _var + 84 */                                                     \
    ZORV_CONDITIONS(ZORV_SUFFIXED, X, _return1, 0)                                          \
    /* 315-319: stack opcodes */                                                            \
    X(stkcount, 0) X(stkpeek, 0) X(stkswap, 0) X(stkroll, 0) X(stkcopy, 0)                  \
    /* 320-323: output; word: where output that calls back into the game resumes */         \
    X(streamchar, 1) X(streamnum, 1) X(streamstr, 1) X(streamunichar, 1)                    \
    /* 324-371: operands in registers, results in S1 (S2) followed by store labels */       \
    X(gestalt, 0) X(debugtrap, 0) X(getmemsize, 0) X(setmemsize, 0) X(jumpabs, 0)          \
    X(random, 0) X(setrandom, 0) X(quit, 0) X(verify, 0) X(restart, 0) X(restore, 0)        \
    X(restoreundo, 0) X(protect, 0) X(glk, 1) /* word: the instruction's address */          \
    X(getstringtbl, 0) X(setstringtbl, 0)                                                   \
    X(getiosys, 0) X(setiosys, 0)                                                           \
    X(linearsearch, 0) X(binarysearch, 0) X(linkedsearch, 0)                                \
    X(mzero, 0) X(mcopy, 0) X(malloc, 0) X(mfree, 0) X(accelfunc, 0) X(accelparam, 0)       \
    X(numtof, 0) X(ftonumz, 0) X(ftonumn, 0) X(ceil, 0) X(floor, 0) X(fmod, 0) X(sqrt, 0)   \
    X(exp, 0) X(log, 0) X(pow, 0) X(sin, 0) X(cos, 0) X(tan, 0) X(asin, 0) X(acos, 0)       \
    X(atan, 0) X(atan2, 0)                                                                  \
    X(zorv_setcacheram, 0) X(zorv_prunecache, 0)                                            \
    /* 370-385: args_N fused with a call stub: args_0_call_stub_discard + 4 N + stub kind */ \
    X(args_0_call_stub_discard, 1) X(args_0_call_stub_addr, 2)                              \
    X(args_0_call_stub_local, 2) X(args_0_call_stub_stack, 1)                               \
    X(args_1_call_stub_discard, 1) X(args_1_call_stub_addr, 2)                              \
    X(args_1_call_stub_local, 2) X(args_1_call_stub_stack, 1)                               \
    X(args_2_call_stub_discard, 1) X(args_2_call_stub_addr, 2)                              \
    X(args_2_call_stub_local, 2) X(args_2_call_stub_stack, 1)                               \
    X(args_3_call_stub_discard, 1) X(args_3_call_stub_addr, 2)                              \
    X(args_3_call_stub_local, 2) X(args_3_call_stub_stack, 1)                               \
    /* 386: word: the instruction's address; executing it is fatal */                       \
    X(error_bad_opcode, 1)                                                                  \
    /* 387: word: Glulx address from which to compile a new block and continue */           \
    X(recompile, 1)

// The label word. Its low kLabelBits bits hold the label; a label with operand words comes in
// two forms, written the same in the list above:
//   packed  the label's number, below kWideLabel, with its first operand in the kInlineBits
//           bits above (sign-extended: a value from -2^21 to 2^21 - 1 as a 32-bit word), and
//           any others in the words after it;
//   wide    the label's number + kWideLabel, with every operand in the words after it, for a
//           first operand the packed form cannot hold.
// A label without operand words has the packed form alone, with zeros above its number. The
// two forms stand for the same operation on the same operand values: everything the compiler
// computes on label numbers (below) is done on packed numbers, and the form is chosen when the
// label is written (packedOrWide).
constexpr unsigned kLabelBits = 10;
constexpr glui32 kLabelMask = (1u << kLabelBits) - 1;
constexpr glui32 kWideLabel = 1u << (kLabelBits - 1);
constexpr unsigned kInlineBits = 32 - kLabelBits;

// Enumerators carry a label_ prefix because several names (throw, return, exp, ...) are
// keywords or standard functions; gLabelNames holds the bare names. The wide form of label_X is
// label_X_wide, for each label with operand words.
#define ZORV_LABEL_ENUM(name, words) label_##name,
#define ZORV_WIDE_ENUM_0(name)
#define ZORV_WIDE_ENUM_1(name) label_##name##_wide = label_##name + kWideLabel,
#define ZORV_WIDE_ENUM_2(name) ZORV_WIDE_ENUM_1(name)
#define ZORV_LABEL_WIDE_ENUM(name, words) ZORV_WIDE_ENUM_##words(name)
enum Label : glui32 { ZORV_LABELS(ZORV_LABEL_ENUM) ZORV_LABELS(ZORV_LABEL_WIDE_ENUM) };
#undef ZORV_LABEL_ENUM
#undef ZORV_LABEL_WIDE_ENUM

// The number of labels; label numbers run from 0 to kNumLabels - 1 (packed).
#define ZORV_LABEL_ONE(name, words) +1
inline constexpr int kNumLabels = 0 ZORV_LABELS(ZORV_LABEL_ONE);
#undef ZORV_LABEL_ONE
static_assert(kNumLabels <= int(kWideLabel), "every packed label number is below kWideLabel");

// The names of the labels, indexed by label number.
extern const char *const gLabelNames[kNumLabels];

// The operands of each label (the words after a wide label; one fewer after a packed one).
#define ZORV_LABEL_WORDS(name, words) words,
inline constexpr unsigned char kLabelOperandWords[kNumLabels] = {ZORV_LABELS(ZORV_LABEL_WORDS)};
#undef ZORV_LABEL_WORDS

// Whether a first operand fits the packed form.
constexpr bool fitsInline(glui32 value) {
    return glui32(value + (1u << (kInlineBits - 1))) < (1u << kInlineBits);
}
// The packed label word of a label and its first operand (which fits).
constexpr glui32 packedWord(glui32 label, glui32 operand) { return label | (operand << kLabelBits); }
// The first operand a packed label word holds.
constexpr glui32 inlineOperand(glui32 word) { return glui32(glsi32(word) >> kLabelBits); }
// The label a label word holds, by its packed number, and whether the word is in the wide form.
constexpr Label labelOfWord(glui32 word) { return Label(word & (kWideLabel - 1)); }
constexpr bool isWideWord(glui32 word) { return (word & kWideLabel) != 0; }
// Whether a word is a label word at all: a label of the list, in a form it has.
constexpr bool isLabelWord(glui32 word) {
    const glui32 label = word & kLabelMask & (kWideLabel - 1);
    if (label >= glui32(kNumLabels)) return false;
    if (kLabelOperandWords[label] == 0) return word == label;
    return !isWideWord(word) || (word >> kLabelBits) == 0;
}
// The words after a label word (its operand words in that form).
constexpr int wordsAfterLabel(glui32 word) {
    const int operands = kLabelOperandWords[labelOfWord(word)];
    return isWideWord(word) || operands == 0 ? operands : operands - 1;
}

// The kind of a load or store operand, in the order the load families use.
enum LoadKind : glui32 { kind_const = 0, kind_stack = 1, kind_local = 2, kind_addr = 3 };

// Single loads: the family of each kind starts at label_L1_const + 11 * kind (seven
// registers and four fused pairs per kind).
constexpr Label loadLabel(LoadKind kind, unsigned reg /* 0 for L1 */) {
    return Label(label_L1_const + 11 * kind + reg);
}
// Fused pair of an L1 load of kind1 and an L2 load of kind2.
constexpr Label pairLabel(LoadKind kind1, LoadKind kind2) {
    return Label(label_L1_const_L2_const + 11 * kind2 + kind1);
}
// Branch label of condition c (0 = jump) in one of the five forms.
enum BranchForm : glui32 {
    form_var = 0, form_const = 21, form_by = 42, form_return0 = 63, form_return1 = 84
};
constexpr Label branchLabel(glui32 condition, BranchForm form) {
    return Label(label_jump_var + condition + form);
}

constexpr int kValueOpCount = 25;
constexpr int kConditionCount = 21;

// The ordering rules the compiler's arithmetic relies on.
static_assert(kNumLabels == 388);
static_assert(label_jump_abs_L7 == 0 && label_recompile == kNumLabels - 1);
// Loads of register n.
static_assert(label_L7_const == label_L1_const + 6 && label_L7_stack == label_L1_stack + 6);
static_assert(label_L7_local == label_L1_local + 6 && label_L7_addr == label_L1_addr + 6);
static_assert(loadLabel(kind_const, 0) == label_L1_const);
static_assert(loadLabel(kind_stack, 0) == label_L1_stack);
static_assert(loadLabel(kind_local, 0) == label_L1_local);
static_assert(loadLabel(kind_addr, 6) == label_L7_addr);
// Fused pairs: L2's kind selects the group, L1's kind the member (const, stack, local, addr).
static_assert(pairLabel(kind_const, kind_const) == label_L1_const_L2_const);
static_assert(pairLabel(kind_addr, kind_const) == label_L1_addr_L2_const);
static_assert(pairLabel(kind_stack, kind_stack) == label_L1_stack_L2_stack);
static_assert(pairLabel(kind_local, kind_local) == label_L1_local_L2_local);
static_assert(pairLabel(kind_const, kind_addr) == label_L1_const_L2_addr);
static_assert(pairLabel(kind_addr, kind_addr) == label_L1_addr_L2_addr);
static_assert(label_L1_addr_L2_addr + 1 == label_S1_stack);
// Stores.
static_assert(label_S2_stack == label_S1_stack + 1 && label_S1_local == label_S1_stack + 2 &&
              label_S1_addr == label_S1_stack + 4 && label_S2_addr == label_S1_addr + 1);
// Stub families: base + 0 discard, + 1 addr, + 2 local, + 3 stack.
static_assert(label_call_stub_addr == label_call_stub_discard + 1 &&
              label_call_stub_local == label_call_stub_discard + 2 &&
              label_call_stub_stack == label_call_stub_discard + 3);
static_assert(label_catch_stub_discard == label_call_stub_discard + 4 &&
              label_catch_stub_stack == label_catch_stub_discard + 3);
static_assert(label_save_stub_discard == label_catch_stub_discard + 4 &&
              label_save_stub_stack == label_save_stub_discard + 3);
static_assert(label_undo_stub_discard == label_save_stub_discard + 4 &&
              label_undo_stub_stack == label_undo_stub_discard + 3);
static_assert(label_args_stack_call_stub_discard == label_call_stub_discard - 9 &&
              label_args_stack_call_stub_addr == label_call_stub_addr - 9 &&
              label_args_stack_call_stub_local == label_call_stub_local - 9 &&
              label_args_stack_call_stub_stack == label_call_stub_stack - 9);
// Value operations: _S1_stack = _discard + 25, _S1_local + 50, _S1_addr + 75.
static_assert(label_add_discard == 85 && label_fdiv_discard == 109);
static_assert(label_add_S1_stack == label_add_discard + 25 &&
              label_add_S1_local == label_add_discard + 50 &&
              label_add_S1_addr == label_add_discard + 75);
static_assert(label_fdiv_S1_stack == label_fdiv_discard + 25 &&
              label_fdiv_S1_local == label_fdiv_discard + 50 &&
              label_fdiv_S1_addr == label_fdiv_discard + 75);
static_assert(label_fdiv_S1_addr + 1 == label_return_L1_const);
// Return and array stores: plain member - 20 const, - 15 stack, - 10 addr, - 5 local.
static_assert(label_return == 205 && label_astorebit == 209);
static_assert(label_return_L1_const == label_return - 20 &&
              label_return_L1_stack == label_return - 15 &&
              label_return_L1_addr == label_return - 10 &&
              label_return_L1_local == label_return - 5);
static_assert(label_astorebit_L3_const == label_astorebit - 20 &&
              label_astorebit_L3_stack == label_astorebit - 15 &&
              label_astorebit_L3_addr == label_astorebit - 10 &&
              label_astorebit_L3_local == label_astorebit - 5);
static_assert(label_astore_L3_const == label_astore - 20 &&
              label_astore_L3_local == label_astore - 5);
// Branches: _var = 210 + c, _const + 21, _by + 42, _return0 + 63, _return1 + 84.
static_assert(label_jump_var == 210 && label_jfne_var == 230);
static_assert(branchLabel(0, form_const) == label_jump_const &&
              branchLabel(0, form_by) == label_jump_by &&
              branchLabel(0, form_return0) == label_jump_return0 &&
              branchLabel(0, form_return1) == label_jump_return1);
static_assert(branchLabel(20, form_var) == label_jfne_var &&
              branchLabel(20, form_const) == label_jfne_const &&
              branchLabel(20, form_by) == label_jfne_by &&
              branchLabel(20, form_return0) == label_jfne_return0 &&
              branchLabel(20, form_return1) == label_jfne_return1);
static_assert(label_jfne_return1 + 1 == label_stkcount);
static_assert(label_stkcount == 315 && label_streamchar == 320 && label_gestalt == 324 &&
              label_linearsearch == 342 && label_mzero == 345 && label_numtof == 351 &&
              label_zorv_setcacheram == 368 && label_args_0_call_stub_discard == 370 &&
              label_error_bad_opcode == 386);
// args_N fused with a call stub: args_0_call_stub_discard + 4 N + the stub's kind.
constexpr Label argsCallStubLabel(glui32 argsLabel, glui32 stubLabel) {
    return Label(label_args_0_call_stub_discard + 4 * (argsLabel - label_args_0) +
                 (stubLabel - label_call_stub_discard));
}
static_assert(label_args_3 == label_args_0 + 3 &&
              argsCallStubLabel(label_args_1, label_call_stub_local) == label_args_1_call_stub_local &&
              argsCallStubLabel(label_args_3, label_call_stub_stack) == label_args_3_call_stub_stack &&
              label_args_3_call_stub_stack + 1 == label_error_bad_opcode);

// ---- Counting Glulx instructions in compiled code (the profiled build of the loop) ----
// Fusion never reaches across an instruction, so every translated instruction holds exactly
// one label that counts it: the label it begins with, which is its load of L1 (alone, fused
// with the load of L2, or with its return) or, when it loads nothing, its operation; catch,
// whose stub comes first, is counted by the jump that follows the stub instead, as a jump
// with a constant offset is (a jump whose offset is loaded counts at that load). A new label
// or a new way of translating must keep one count per instruction (test_labels checks).
constexpr bool labelCountsInstruction(glui32 label) {
    for (glui32 kind = kind_const; kind <= kind_addr; kind++) {
        if (label == loadLabel(LoadKind(kind), 0)) return true;
        for (glui32 kind2 = kind_const; kind2 <= kind_addr; kind2++)
            if (label == pairLabel(LoadKind(kind), LoadKind(kind2))) return true;
    }
    switch (label) {
    case label_L1_addr16: case label_L1_addr8: // copys, copyb
    case label_return_L1_const: case label_return_L1_stack: case label_return_L1_local:
    case label_return_L1_addr:
    // The instructions without a value operand.
    case label_nop: case label_stkcount: case label_stkswap: case label_getmemsize:
    case label_verify: case label_quit: case label_restart: case label_restoreundo:
    case label_getstringtbl: case label_getiosys:
    case label_undo_stub_discard: case label_undo_stub_addr: case label_undo_stub_local:
    case label_undo_stub_stack:
    case label_jump_const: case label_jump_by: case label_jump_return0: case label_jump_return1:
    case label_error_bad_opcode: // an instruction that could not be translated
        return true;
    default:
        return false;
    }
}
// The Glulx instructions each label completes, indexed by label: 0 or 1.
struct LabelInstructionTable {
    unsigned char count[kNumLabels];
};
constexpr LabelInstructionTable makeLabelInstructionTable() {
    LabelInstructionTable t{};
    for (glui32 l = 0; l < glui32(kNumLabels); l++) t.count[l] = labelCountsInstruction(l);
    return t;
}
inline constexpr LabelInstructionTable kLabelInstructions = makeLabelInstructionTable();
static_assert(kLabelInstructions.count[label_L1_stack_L2_local] == 1 &&
              kLabelInstructions.count[label_L2_const] == 0 &&
              kLabelInstructions.count[label_catch_stub_discard] == 0 &&
              kLabelInstructions.count[label_jump_var] == 0);

#endif
