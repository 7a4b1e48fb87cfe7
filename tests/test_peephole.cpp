// test_peephole.cpp: the peephole optimiser: each fusion rule on and off, the pairs that must
// not fuse, and fusion never reaching across an instruction or a block boundary.

#include <gtest/gtest.h>

#include <functional>

#include "codedump.h"
#include "glulxasm.h"
#include "peephole.h"

namespace {

using Body = std::function<void(GlulxAsm &)>;

// Assembles body at the label code, compiles it with the optimiser on or off, and returns the
// block as text, one string per label with its operand words in decimal. The strings are made
// before the session ends, so the result does not depend on it.
std::vector<std::string> compileBody(const Body &body, bool peephole) {
    GlulxAsm a;
    // The memory operands in this file start at 0x400, so their stores fall in RAM.
    a.ramStart = 0x400;
    a.label("code");
    body(a);
    // A quit closes bodies that would otherwise run on. When the body ends its own block, as with
    // a final return, the quit is not compiled and the expected lists have none.
    a.op(0x120);
    CompilerSession s(a.build());
    // The flag has to be set before compile, because fusion happens while the labels are emitted;
    // changing it later would not alter the block.
    gPeephole = peephole;
    compile(a.addressOf("code"));
    return decodeBlock(gBlockHeader);
}

// One body with the two label lists it must give. The body is compiled afresh for each list, so
// both describe the same Glulx code.
struct FusionCase {
    const char *name;
    Body body;
    std::vector<std::string> fused, plain; // with the optimiser on and off
};

// What gtest shows of a case, in failure reports and test lists: its name, not its bytes.
void PrintTo(const FusionCase &c, std::ostream *os) { *os << c.name; }

// Locals are written as byte offsets but decoded as word indexes, so local(8) shows as 2.
// Constants decode as unsigned words. The number in a call stub is the address of the next
// instruction: code starts at 36, after the Glulx header, so a first call of 3 bytes gives 39.
const std::vector<FusionCase> kCases = {
    {"add of a constant and a local to the stack",
     [](GlulxAsm &a) { a.op(0x10, {imm(5), local(8), stack()}); },
     {"L1_const_L2_local 5 2", "add_S1_stack", "quit"},
     {"L1_const 5", "L2_local 2", "add_discard", "S1_stack", "quit"}},
    {"every load pair keeps both words in order",
     [](GlulxAsm &a) {
         // The operands must follow the order L1, L2 whatever the load kinds: 0x400 and 0x404 give
         // 1024 1028, and local(4) with -3 gives 1 4294967293, which is 2^32 - 3.
         a.op(0x10, {mem(0x400), mem(0x404), local(0)});
         a.op(0x10, {local(4), imm(-3), mem(0x408)});
     },
     {"L1_addr_L2_addr 1024 1028", "add_S1_local 0", "L1_local_L2_const 1 4294967293",
      "add_S1_addr 1032", "quit"},
     {"L1_addr 1024", "L2_addr 1028", "add_discard", "S1_local 0", "L1_local 1",
      "L2_const 4294967293", "add_discard", "S1_addr 1032", "quit"}},
    {"a pair whose first operand does not fit its word is fused in the wide form",
     [](GlulxAsm &a) {
         // The decoded name is the same as for a small operand, so the check is that the full
         // value comes back: 0x12345678 as 305419896, and 0x87654321 as 2271560481 with its top
         // bit kept.
         a.op(0x10, {imm32(0x12345678), local(8), stack()});
         a.op(0x10, {stack(), imm32(0x87654321), stack()});
     },
     {"L1_const_L2_local 305419896 2", "add_S1_stack", "L1_stack_L2_const 2271560481",
      "add_S1_stack", "quit"},
     {"L1_const 305419896", "L2_local 2", "add_discard", "S1_stack", "L1_stack",
      "L2_const 2271560481", "add_discard", "S1_stack", "quit"}},
    {"call on the stack, result discarded",
     [](GlulxAsm &a) { a.op(0x30, {stack(), stack(), discard()}); },
     {"L1_stack_L2_stack", "args_stack_call_stub_discard 39", "quit"},
     {"L1_stack", "L2_stack", "args_stack", "call_stub_discard 39", "quit"}},
    {"call storing to a local",
     [](GlulxAsm &a) { a.op(0x30, {imm(0x1000), imm(2), local(4)}); },
     {"L1_const_L2_const 4096 2", "args_stack_call_stub_local 4 43", "quit"},
     {"L1_const 4096", "L2_const 2", "args_stack", "call_stub_local 4 43", "quit"}},
    {"callf family: the arguments fused with the stub, in both forms",
     [](GlulxAsm &a) {
         // The three instructions take 5, 10 and 9 bytes, so their stubs hold 36 + 5 = 41, then
         // 51, then 60. Only the L1 and L2 loads pair up; L3 and L4 keep labels of their own.
         a.op(0x160, {imm(0x1000), discard()});
         a.op(0x161, {local(0), imm(7), mem(0x12345678)});
         a.op(0x163, {imm(0x1000), stack(), imm(8), local(4), stack()});
     },
     {"L1_const 4096", "args_0_call_stub_discard 41", "L1_local_L2_const 0 7",
      "args_1_call_stub_addr 305419896 51", "L1_const_L2_stack 4096", "L3_const 8",
      "L4_local 1", "args_3_call_stub_stack 60", "quit"},
     {"L1_const 4096", "args_0", "call_stub_discard 41", "L1_local 0", "L2_const 7", "args_1",
      "call_stub_addr 305419896 51", "L1_const 4096", "L2_stack", "L3_const 8", "L4_local 1",
      "args_3", "call_stub_stack 60", "quit"}},
    {"return of a constant",
     [](GlulxAsm &a) { a.op(0x31, {imm(5)}); },
     {"return_L1_const 5"},
     {"L1_const 5", "return"}},
    {"return of each load kind",
     [](GlulxAsm &a) {
         // The forward branch must be measured after fusion: three labels lie between it and b
         // when the returns are fused, five when they are not, hence jz_by 3 and jz_by 5.
         a.op(0x22, {stack(), a.to("b")});
         a.op(0x31, {mem(0x400)});
         a.op(0x31, {stack()});
         a.op(0x00); // the target must follow an instruction that does not end the block
         a.label("b");
         a.op(0x31, {local(4)});
     },
     {"L1_stack", "jz_by 3", "return_L1_addr 1024", "return_L1_stack", "nop",
      "return_L1_local 1"},
     {"L1_stack", "jz_by 5", "L1_addr 1024", "return", "L1_stack", "return", "nop",
      "L1_local 1", "return"}},
    {"array store with the value in a local",
     [](GlulxAsm &a) { a.op(0x4E, {imm(0x400), imm(1), local(8)}); },
     {"L1_const_L2_const 1024 1", "astoreb_L3_local 2", "quit"},
     {"L1_const 1024", "L2_const 1", "L3_local 2", "astoreb", "quit"}},
    {"copy is not fused: a store fuses only with an operation",
     [](GlulxAsm &a) { a.op(0x40, {local(0), stack()}); },
     {"L1_local 0", "S1_stack", "quit"},
     {"L1_local 0", "S1_stack", "quit"}},
    {"narrow stores, S2 stores and save stubs are never fused",
     [](GlulxAsm &a) {
         // Only the stores stay apart here; the two loads of fmod still fuse. Its discarded first
         // result emits no label, so S2_stack follows fmod directly. Each instruction is 4 bytes
         // long, which puts the save stub's address at 36 + 12 = 48.
         a.op(0x41, {stack(), mem(0x400)});
         a.op(0x1A4, {stack(), stack(), discard(), stack()});
         a.op(0x123, {imm(1), stack()});
     },
     {"L1_stack", "copys_discard", "S1_addr16 1024", "L1_stack_L2_stack", "fmod", "S2_stack",
      "L1_const 1", "save_stub_stack 48", "quit"},
     {"L1_stack", "copys_discard", "S1_addr16 1024", "L1_stack", "L2_stack", "fmod",
      "S2_stack", "L1_const 1", "save_stub_stack 48", "quit"}},
    {"a second operation's loads do not fuse with the first's store",
     [](GlulxAsm &a) {
         a.op(0x40, {imm(1), discard()}); // leaves L1_const as the last label
         // The S1_stack of this instruction and the L1_stack of the next are neighbours but stay
         // separate, while that same L1_stack does fuse with its own return.
         a.op(0x50, {stack()});
         a.op(0x31, {stack()});
     },
     {"L1_const 1", "stkcount", "S1_stack", "return_L1_stack"},
     {"L1_const 1", "stkcount", "S1_stack", "L1_stack", "return"}},
    {"an L2 load after an instruction ending in an L1 load stays separate",
     [](GlulxAsm &a) {
         a.op(0x40, {imm(1), discard()});
         // Two L1_const 1 labels now stand in a row, and only the second, from this instruction,
         // may join L2_stack. The address 42 is 36 plus two instructions of 3 bytes.
         a.op(0x22, {imm(1), stack()}); // jz with its offset from the stack: L1, L2
     },
     {"L1_const 1", "L1_const_L2_stack 1", "jz_var 42", "quit"},
     {"L1_const 1", "L1_const 1", "L2_stack", "jz_var 42", "quit"}},
};

class Fusion : public testing::TestWithParam<FusionCase> {};

TEST_P(Fusion, OnAndOff) {
    const FusionCase &c = GetParam();
    EXPECT_EQ(compileBody(c.body, true), c.fused);
    EXPECT_EQ(compileBody(c.body, false), c.plain);
}

// gtest accepts only letters, digits and underscores in a test name, and names must be unique
// within the suite. Spaces become underscores and other characters are dropped, so two cases that
// differ only in punctuation would collide.
std::string caseName(const testing::TestParamInfo<FusionCase> &info) {
    std::string n;
    // The cast matters because isalnum is undefined for a negative char.
    for (const char *p = info.param.name; *p; p++)
        if (isalnum((unsigned char)*p)) n += *p;
        else if (*p == ' ') n += '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(Rules, Fusion, testing::ValuesIn(kCases), caseName);

// Every operation with every fusible store, through the whole table of value operations.
TEST(Peephole, EveryValueOperationFusesWithEachStore) {
    // The order must match the run of labels that starts at label_add_discard, since one index
    // serves both. If kValueOpCount grows without a new entry here, the last element is 0, the
    // opcode of nop.
    const glui32 opcodes[kValueOpCount] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x18, 0x19,
                                           0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x41, 0x42, 0x44,
                                           0x45, 0x48, 0x49, 0x4A, 0x4B, 0x1A0, 0x1A1, 0x1A2,
                                           0x1A3};
    // Parallel to opcodes: true where the operation loads one operand, so that the right number of
    // operands is assembled below.
    const bool oneOperand[kValueOpCount] = {false, false, false, false, false, true, false,
                                            false, false, true, false, false, false, true,
                                            true, true, true, false, false, false, false,
                                            false, false, false, false};
    for (int i = 0; i < kValueOpCount; i++) {
        const std::string op = gLabelNames[label_add_discard + i];
        // Cuts the 8 characters of "_discard", so "add_discard" leaves "add", to which the store's
        // suffix is added.
        const std::string base = op.substr(0, op.size() - 8);
        for (int store = 0; store < 3; store++) {
            // copys and copyb write memory at their own width, which never fuses.
            bool narrow = opcodes[i] == 0x41 || opcodes[i] == 0x42;
            if (store == 2 && narrow) continue;
            AsmOperand dest = store == 0 ? stack() : store == 1 ? local(4) : mem(0x400);
            std::vector<std::string> labels = compileBody(
                [&](GlulxAsm &a) {
                    if (oneOperand[i]) a.op(opcodes[i], {stack(), dest});
                    else a.op(opcodes[i], {stack(), stack(), dest});
                },
                true);
            const char *suffix[3] = {"_S1_stack", "_S1_local 1", "_S1_addr 1024"};
            // Index 1 is the operation because its loads take exactly one label, either L1_stack
            // or the fused L1_stack_L2_stack.
            EXPECT_EQ(labels[1], base + suffix[store]) << base;
        }
    }
}

// A block's first instruction starts after a reset, so nothing from the previous block fuses.
TEST(Peephole, NothingFusesAcrossBlocks) {
    GlulxAsm a;
    a.label("one");
    a.op(0x40, {imm(1), discard()});
    // A jump with offset 0 means return 0 in Glulx, so block one ends here and two has to be
    // compiled as a block of its own.
    a.op(0x20, {imm(0)});
    a.label("two");
    a.op(0x22, {imm(1), stack()});
    a.op(0x120);
    CompilerSession s(a.build());
    compile(a.addressOf("one"));
    // Compiled straight after one in the same session, so anything remembered from that block
    // could still show; gBlockHeader then refers to this block.
    compile(a.addressOf("two"));
    EXPECT_EQ(decodeBlock(gBlockHeader)[0], "L1_const_L2_stack 1");
}

// Each instruction is made in an InstructionCode of its own: its first label fuses with
// nothing, even with a label the rules would fuse it with (here an L2 load after the previous
// instruction's L1 load).
TEST(Peephole, NothingFusesAcrossInstructions) {
    glui32 words[8] = {};
    InstructionNotes notes{};
    InstructionCode first{words, nullptr, &notes};
    emitOp(first, label_L1_const, 5);
    // Starts where first stopped, so the two labels are adjacent in words. Fusing across them
    // would give L1_const_L2_const instead of two entries.
    InstructionCode second{first.top, nullptr, &notes};
    emitOp(second, label_L2_const, 6);
    // Within an instruction the rule applies.
    InstructionCode third{second.top, nullptr, &notes};
    emitCode(third, label_L1_stack);
    emitCode(third, label_L2_stack);
    EXPECT_EQ(decodeCode(words, third.top),
              (std::vector<std::string>{"L1_const 5", "L2_const 6", "L1_stack_L2_stack"}));
}

// The histogram over the cache counts fused labels once.
TEST(Peephole, HistogramCountsLabels) {
    GlulxAsm a;
    a.label("code");
    // The constants differ (1, 2, 3) but the labels are the same, so the count of 3 shows that
    // operands play no part in it.
    for (int i = 0; i < 3; i++) a.op(0x10, {imm(i + 1), local(0), stack()});
    a.op(0x31, {stack()});
    CompilerSession s(a.build());
    compile(a.addressOf("code"));
    std::vector<unsigned> counts = labelHistogram();
    EXPECT_EQ(counts[label_L1_const_L2_local], 3u);
    EXPECT_EQ(counts[label_add_S1_stack], 3u);
    EXPECT_EQ(counts[label_return_L1_stack], 1u);
    // A fused label counts under its own name only, not also under the parts it replaced.
    EXPECT_EQ(counts[label_add_discard], 0u);
    // Labels with a count of zero are left out, and the larger counts come first.
    EXPECT_EQ(formatHistogram(counts), "L1_const_L2_local 3\nadd_S1_stack 3\nreturn_L1_stack 1\n");
    EXPECT_NE(dumpCache().find("add_S1_stack"), std::string::npos);
}

} // namespace
