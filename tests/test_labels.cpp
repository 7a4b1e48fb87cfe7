// test_labels.cpp: the label list: its names, operand counts and the arithmetic between
// families that the compiler relies on, checked member by member through the name table; and
// the label word's two forms.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "labels.h"

namespace {

// Building a std::string makes the EXPECT_EQ checks below compare characters, not pointers. The
// index isn't range checked, so callers must pass a label below kNumLabels.
std::string name(glui32 label) { return gLabelNames[label]; }

// The order must follow the numeric values of LoadKind, because the load and pair tests cast the
// index k straight to that enum and expect the name at the same index.
const char *const kKinds[4] = {"const", "stack", "local", "addr"};

TEST(Labels, NamesAreUniqueAndCountIs388) {
    std::set<std::string> seen;
    for (int i = 0; i < kNumLabels; i++) {
        // The null check is an ASSERT because the next line builds a std::string from the pointer,
        // which must not be null.
        ASSERT_NE(gLabelNames[i], nullptr);
        // insert() returns false in .second when the name is already in the set, so a duplicate
        // fails here and is printed.
        EXPECT_TRUE(seen.insert(gLabelNames[i]).second) << gLabelNames[i];
    }
    EXPECT_EQ(kNumLabels, 388);
    // The first, one middle and the last index are pinned to their names, so inserting or moving a
    // label shows up even if the count stays the same.
    EXPECT_EQ(name(0), "jump_abs_L7");
    EXPECT_EQ(name(84), "nop");
    EXPECT_EQ(name(387), "recompile");
}

TEST(Labels, LoadFamiliesAndPairs) {
    for (int k = 0; k < 4; k++)
        for (unsigned reg = 0; reg < 7; reg++) {
            Label l = loadLabel(LoadKind(k), reg);
            // Registers count from 0 in the call but from 1 in the names: reg 0 with kind 0 gives
            // "L1_const", reg 6 gives "L7_const".
            EXPECT_EQ(name(l), "L" + std::to_string(reg + 1) + "_" + kKinds[k]);
            // A stack load has no operand word; the other three kinds carry one.
            EXPECT_EQ(kLabelOperandWords[l], k == kind_stack ? 0 : 1);
        }
    for (int k1 = 0; k1 < 4; k1++)
        for (int k2 = 0; k2 < 4; k2++) {
            Label l = pairLabel(LoadKind(k1), LoadKind(k2));
            EXPECT_EQ(name(l), std::string("L1_") + kKinds[k1] + "_L2_" + kKinds[k2]);
            // The pair carries the words of both loads.
            EXPECT_EQ(kLabelOperandWords[l],
                      kLabelOperandWords[loadLabel(LoadKind(k1), 0)] +
                          kLabelOperandWords[loadLabel(LoadKind(k2), 1)]);
        }
}

TEST(Labels, StubFamilies) {
    // This order differs from kKinds: discard comes first and stack last. The words array runs
    // parallel to it, with addr and local stubs carrying one word more than discard and stack.
    const char *const stubKinds[4] = {"discard", "addr", "local", "stack"};
    const int words[4] = {1, 2, 2, 1};
    for (const char *family : {"call", "catch", "save", "undo"})
        for (int k = 0; k < 4; k++) {
            glui32 base = 0;
            // The base is looked up by name, so each family is found without relying on its
            // constant.
            for (int i = 0; i < kNumLabels; i++)
                if (name(glui32(i)) == std::string(family) + "_stub_discard") base = glui32(i);
            // 0 can stand for "not found" because label 0 is jump_abs_L7, which is no stub.
            ASSERT_NE(base, 0u);
            EXPECT_EQ(name(base + k), std::string(family) + "_stub_" + stubKinds[k]);
            EXPECT_EQ(kLabelOperandWords[base + k], words[k]);
        }
    for (int k = 0; k < 4; k++) {
        glui32 call = label_call_stub_discard + k;
        // The args_stack row lies nine labels below the call stubs in the same kind order, so one
        // fixed subtraction converts any of the four.
        EXPECT_EQ(name(call - 9), "args_stack_" + name(call));
        EXPECT_EQ(kLabelOperandWords[call - 9], kLabelOperandWords[call]);
        for (glui32 n = 0; n < 4; n++) {
            // With n = 2 and k = 1 the expected name is "args_2_call_stub_addr", carrying 2 words
            // like the plain call stub: fusing the argument count adds no operand.
            const Label fused = argsCallStubLabel(label_args_0 + n, call);
            EXPECT_EQ(name(fused), "args_" + std::to_string(n) + "_" + name(call));
            EXPECT_EQ(kLabelOperandWords[fused], kLabelOperandWords[call]);
        }
    }
}

TEST(Labels, ValueOperationFamilies) {
    for (int i = 0; i < kValueOpCount; i++) {
        std::string d = name(label_add_discard + i);
        ASSERT_EQ(d.substr(d.size() - 8), "_discard");
        // The suffix "_discard" is 8 characters long; what remains is the stem that the other
        // three rows must share.
        std::string op = d.substr(0, d.size() - 8);
        // The four destination rows lie 25 labels apart, with operations in the same order in
        // each, so adding 25, 50 or 75 changes only the destination.
        EXPECT_EQ(name(label_add_discard + i + 25), op + "_S1_stack");
        EXPECT_EQ(name(label_add_discard + i + 50), op + "_S1_local");
        EXPECT_EQ(name(label_add_discard + i + 75), op + "_S1_addr");
        EXPECT_EQ(kLabelOperandWords[label_add_discard + i], 0);
        EXPECT_EQ(kLabelOperandWords[label_add_discard + i + 25], 0);
        EXPECT_EQ(kLabelOperandWords[label_add_discard + i + 50], 1);
        EXPECT_EQ(kLabelOperandWords[label_add_discard + i + 75], 1);
    }
}

TEST(Labels, ReturnAndArrayStoreRows) {
    // The offsets select rows of five labels below the plain ones. For i = 2 and offset -20,
    // label_return - 18 must be "astores_L3_const".
    const struct {
        int offset;
        const char *kind;
    } rows[] = {{-20, "const"}, {-15, "stack"}, {-10, "addr"}, {-5, "local"}};
    const char *const plain[5] = {"return", "astore", "astores", "astoreb", "astorebit"};
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(name(label_return + i), plain[i]);
        for (auto row : rows) {
            // The fused operand is L1 for return but L3 for the four array stores.
            std::string reg = i == 0 ? "_L1_" : "_L3_";
            EXPECT_EQ(name(label_return + i + row.offset), plain[i] + reg + row.kind);
            EXPECT_EQ(kLabelOperandWords[label_return + i + row.offset],
                      std::string(row.kind) == "stack" ? 0 : 1);
        }
    }
}

TEST(Labels, BranchForms) {
    // The position in this list is the condition number passed to branchLabel, so the order
    // matters.
    const char *const conditions[21] = {"jump", "jz", "jnz", "jeq", "jne", "jlt", "jge",
                                        "jgt", "jle", "jltu", "jgeu", "jgtu", "jleu", "jflt",
                                        "jfge", "jfgt", "jfle", "jisnan", "jisinf", "jfeq", "jfne"};
    // The return0 and return1 forms need no operand word, while the other three carry one.
    const struct {
        BranchForm form;
        const char *suffix;
        int words;
    } forms[] = {{form_var, "_var", 1}, {form_const, "_const", 1}, {form_by, "_by", 1},
                 {form_return0, "_return0", 0}, {form_return1, "_return1", 0}};
    for (glui32 c = 0; c < 21; c++)
        for (auto f : forms) {
            Label l = branchLabel(c, f.form);
            EXPECT_EQ(name(l), std::string(conditions[c]) + f.suffix);
            EXPECT_EQ(kLabelOperandWords[l], f.words);
        }
    // The loop checks only names and word counts; this also fixes where the branch block starts.
    EXPECT_EQ(branchLabel(0, form_var), 210);
}

TEST(Labels, OperandWordsOfTheRest) {
    const struct {
        Label label;
        int words;
    } cases[] = {{label_jump_abs_L7, 0}, {label_enter_function_L1, 0}, {label_debug_step, 2},
                 {label_args_stack, 0}, {label_args_3, 0}, {label_tailcall, 0}, {label_throw, 0},
                 {label_S1_stack, 0}, {label_S2_local, 1}, {label_S2_addr, 1},
                 {label_L1_addr16, 1}, {label_S1_addr8, 1}, {label_nop, 0},
                 {label_stkcopy, 0}, {label_streamchar, 1}, {label_streamunichar, 1},
                 {label_gestalt, 0}, {label_setiosys, 0}, {label_atan2, 0},
                 {label_zorv_prunecache, 0}, {label_error_bad_opcode, 1}, {label_recompile, 1}};
    for (auto c : cases) EXPECT_EQ(kLabelOperandWords[c.label], c.words) << name(c.label);
}

// The packed form holds first operands from -2^21 to 2^21 - 1, as the 32-bit words they are;
// the label of either form reads back alike, and a word is a label word only in a form its
// label has.
TEST(Labels, TheTwoFormsOfALabelWord) {
    // The values sit on both sides of each limit: 0x1FFFFF is 2^21 - 1 and fits, 0x200000 does
    // not; 0xFFE00000 is -2^21 and fits, 0xFFDFFFFF is one lower and does not.
    const struct {
        glui32 value;
        bool fits;
    } values[] = {{0, true}, {1, true}, {0x1FFFFF, true}, {0x200000, false},
                  {0xFFE00000, true}, {0xFFDFFFFF, false}, {0xFFFFFFFF, true},
                  {0x80000000, false}, {0x7FFFFFFF, false}};
    for (auto v : values) {
        SCOPED_TRACE(v.value);
        EXPECT_EQ(fitsInline(v.value), v.fits);
        // Only values that fit can be packed and read back, so the rest stop after the fitsInline
        // check.
        if (!v.fits) continue;
        const glui32 word = packedWord(label_L1_const, v.value);
        // For 0xFFFFFFFF this shows that the operand is sign-extended on reading, not returned as
        // a bare 22-bit field.
        EXPECT_EQ(inlineOperand(word), v.value);
        EXPECT_EQ(labelOfWord(word), label_L1_const);
        EXPECT_FALSE(isWideWord(word));
        EXPECT_TRUE(isLabelWord(word));
        EXPECT_EQ(wordsAfterLabel(word), 0);
    }
    EXPECT_EQ(label_L1_const_wide, label_L1_const + kWideLabel);
    EXPECT_EQ(labelOfWord(label_L1_const_L2_local_wide), label_L1_const_L2_local);
    // The wide form keeps both operands in following words; the packed form below holds the first
    // one, 5, in the label word itself, leaving one word to follow.
    EXPECT_EQ(wordsAfterLabel(label_L1_const_L2_local_wide), 2);
    EXPECT_EQ(wordsAfterLabel(packedWord(label_L1_const_L2_local, 5)), 1);
    EXPECT_EQ(wordsAfterLabel(label_L1_stack_L2_stack), 0);
    EXPECT_TRUE(isLabelWord(label_return));
    EXPECT_FALSE(isLabelWord(packedWord(label_return, 1)));  // no operand to hold
    EXPECT_FALSE(isLabelWord(label_return + kWideLabel));    // no wide form
    EXPECT_FALSE(isLabelWord(label_L1_const_wide | (1u << kLabelBits))); // wide: nothing above
    // Labels run from 0 to kNumLabels - 1, so the count itself is the first number that must be
    // rejected.
    EXPECT_FALSE(isLabelWord(glui32(kNumLabels)));
}

} // namespace
