// test_compiler.cpp: the instruction decoder and the code cache. Short Glulx programs are
// assembled in memory, compiled, and their blocks read back by label name.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <functional>
#include <map>

#include "bigcode.h"
#include "codedump.h"
#include "execution.h"
#include "glulxasm.h"
#include "memory.h"
#include "run.h"

namespace {

using Body = std::function<void(GlulxAsm &)>;

// The Glulx header takes the first 36 bytes of an image, so 0x24 is the first address after it,
// where program() places its label "rom".
constexpr glui32 kRom = 0x24;        // the ROM data words 0x11223344, 0x55667788
constexpr glui32 kRamStart = 0x400;  // RAM runs from here to 0x500
constexpr glui32 kFunc = 0x1000;     // a function address used as a constant

// An image whose ROM holds two data words and then the code of body at label "code",
// followed by a quit at label "end".
std::vector<unsigned char> program(const Body &body, GlulxAsm *out = nullptr) {
    // The body may set fields of the assembler, such as the stack size, as well as emit code,
    // because build() runs after it.
    GlulxAsm a;
    a.ramStart = kRamStart;
    a.label("rom");
    a.word32(0x11223344);
    a.word32(0x55667788);
    a.label("code");
    body(a);
    a.label("end");
    a.op(0x120); // quit
    std::vector<unsigned char> image = a.build();
    // Copied after build(), so that the caller can ask the copy for the addresses of the labels.
    if (out) *out = a;
    return image;
}

// Replaces every "@name" (or "@name+N") in text with the decimal address of label name (+ N).
std::string substitute(const std::string &text, const GlulxAsm &a) {
    // Expected labels are written before the code has addresses, and this fills them in. If mid
    // lies at 100, "jz_const @mid+1" becomes "jz_const 101".
    std::string out;
    auto isName = [](char c) { return isalnum((unsigned char)c) || c == '_'; };
    // The loop has no step of its own: a plain character moves i by one, and a label reference
    // moves it past the name and any offset.
    for (size_t i = 0; i < text.size();) {
        if (text[i] != '@') {
            out += text[i++];
            continue;
        }
        size_t end = ++i;
        while (end < text.size() && isName(text[end])) end++;
        glui32 value = a.addressOf(text.substr(i, end - i));
        i = end;
        // A plus sign counts as an offset just when it directly follows a name. Digits must come
        // after it, since std::stoul throws on an empty string.
        if (i < text.size() && text[i] == '+') {
            size_t digits = ++i;
            while (i < text.size() && isdigit((unsigned char)text[i])) i++;
            value += glui32(std::stoul(text.substr(digits, i - digits)));
        }
        out += std::to_string(value);
    }
    return out;
}

// Compiles the program at "code" and returns the labels of the new block.
std::vector<std::string> translate(const Body &body, std::vector<std::string> expected,
                                   std::vector<std::string> &wanted, bool peephole = true) {
    GlulxAsm a;
    std::vector<unsigned char> image = program(body, &a);
    // The block lives in the session's code cache, so it has to be decoded before the session ends
    // with this function.
    CompilerSession session(image);
    // The flag is read while labels are emitted, so it is set before compile(). It decides whether
    // neighbouring labels are fused into one.
    gPeephole = peephole;
    compile(a.addressOf("code"));
    // The expected labels go back through wanted, with the addresses of this assembly filled in,
    // as the caller has no access to the assembler.
    for (std::string &e : expected) e = substitute(e, a);
    wanted = expected;
    return decodeBlock(gBlockHeader);
}

// One program for the decoder and the labels its block must consist of. With peephole off, the
// same kind of instruction must come out as separate load, operation and store labels.
struct DecodeCase {
    const char *name;
    Body body;
    std::vector<std::string> labels; // "@label" stands for that label's address
    bool peephole = true;
};

// What gtest shows of a case, in failure reports and test lists: its name, not its bytes.
void PrintTo(const DecodeCase &c, std::ostream *os) { *os << c.name; }

// The decoder cases. Unless a case ends its block earlier, the block ends with the quit.
const std::vector<DecodeCase> kDecodeCases = {
    // Value operands: each mode and width.
    {"add const and local to stack",
     [](GlulxAsm &a) { a.op(0x10, {imm(5), local(8), stack()}); },
     {"L1_const_L2_local 5 2", "add_S1_stack", "quit"}},
    {"add unfused",
     [](GlulxAsm &a) { a.op(0x10, {imm(5), local(8), stack()}); },
     {"L1_const 5", "L2_local 2", "add_discard", "S1_stack", "quit"}, false},
    {"constant widths sign-extended",
     [](GlulxAsm &a) {
         // Opcode 0x40 is copy, used here to show one operand at a time. Constants are printed as
         // unsigned decimals, so the one-byte -1 appears as 4294967295 and the two-byte -2 as
         // 4294967294.
         a.op(0x40, {zero(), stack()});
         a.op(0x40, {imm8(-1), stack()});
         a.op(0x40, {imm8(127), stack()});
         a.op(0x40, {imm16(-2), stack()});
         a.op(0x40, {imm16(300), stack()});
         a.op(0x40, {imm32(0x12345678), stack()});
     },
     {"L1_const 0", "S1_stack", "L1_const 4294967295", "S1_stack", "L1_const 127", "S1_stack",
      "L1_const 4294967294", "S1_stack", "L1_const 300", "S1_stack", "L1_const 305419896",
      "S1_stack", "quit"}},
    {"locals of each width, offsets divided by 4",
     [](GlulxAsm &a) {
         // Local 16385 lies at byte 0x10004, beyond a stack of the default size, and a local
         // outside the stack would end the block with an error.
         a.stackSize = 0x20000; // room for a frame that reaches local 16385
         a.op(0x40, {local8(8), stack()});
         a.op(0x40, {local16(0x104), stack()});
         a.op(0x40, {local32(0x10004), stack()});
         // The division by 4 drops the remainder, so offset 9 names local 2, just as offset 8
         // does.
         a.op(0x40, {local8(9), stack()});
     },
     {"L1_local 2", "S1_stack", "L1_local 65", "S1_stack", "L1_local 16385", "S1_stack",
      "L1_local 2", "S1_stack", "quit"}},
    {"stack load",
     [](GlulxAsm &a) { a.op(0x40, {stack(), local(0)}); },
     {"L1_stack", "S1_local 0", "quit"}},
    {"ROM operands of every width folded into constants",
     [](GlulxAsm &a) {
         // ROM cannot change while the game runs, so its value can be read during compilation:
         // 0x11223344 is 287454020 and 0x55667788 is 1432778632. The width of the address makes no
         // difference to the result.
         a.op(0x40, {mem8(kRom), stack()});
         a.op(0x40, {mem16(kRom), stack()});
         a.op(0x40, {mem32(kRom + 4), stack()});
     },
     {"L1_const 287454020", "S1_stack", "L1_const 287454020", "S1_stack",
      "L1_const 1432778632", "S1_stack", "quit"}},
    {"RAM operands read at run time",
     [](GlulxAsm &a) {
         // A RAM operand is an offset from the start of RAM. The sum is worked out during
         // compilation, so ram8(4) and the absolute address 0x404 give the same label, L1_addr
         // 1028.
         a.op(0x40, {mem16(kRamStart), stack()});
         a.op(0x40, {mem32(kRamStart + 4), stack()});
         a.op(0x40, {ram8(4), stack()});
         a.op(0x40, {ram16(0x10), stack()});
         a.op(0x40, {ram32(0), stack()});
     },
     {"L1_addr 1024", "S1_stack", "L1_addr 1028", "S1_stack", "L1_addr 1028", "S1_stack",
      "L1_addr 1040", "S1_stack", "L1_addr 1024", "S1_stack", "quit"}},
    {"ROM and RAM operands in one instruction",
     [](GlulxAsm &a) { a.op(0x10, {mem(kRom), ram(0), discard()}); },
     {"L1_const_L2_addr 287454020 1024", "add_discard", "quit"}},
    {"every pair of load kinds",
     [](GlulxAsm &a) {
         // Pairs of different load kinds also fuse into one label. A stack operand adds no word
         // after the label, while a constant, local or address adds one each, in operand order.
         a.op(0x11, {stack(), imm(1), discard()});
         a.op(0x11, {local(4), stack(), discard()});
         a.op(0x11, {mem(kRamStart), local(4), discard()});
         a.op(0x11, {imm(2), ram(0), discard()});
     },
     {"L1_stack_L2_const 1", "sub_discard", "L1_local_L2_stack 1", "sub_discard",
      "L1_addr_L2_local 1024 1", "sub_discard", "L1_const_L2_addr 2 1024", "sub_discard",
      "quit"}},
    // Store operands.
    {"stores of each mode",
     [](GlulxAsm &a) {
         a.op(0x40, {imm(1), local(8)});
         // Offset 0x200 is 512 bytes, which is local 128.
         a.op(0x40, {imm(1), local16(0x200)});
         a.op(0x40, {imm(1), mem(kRamStart + 4)});
         a.op(0x40, {imm(1), ram8(8)});
         a.op(0x40, {imm(1), ram32(0)});
         // A discarded result adds no store label, so just the load remains.
         a.op(0x40, {imm(1), discard()});
         // A store to an address in ROM is compiled like one to RAM; 36 is 0x24.
         a.op(0x40, {imm(1), mem(kRom)});
     },
     {"L1_const 1", "S1_local 2", "L1_const 1", "S1_local 128", "L1_const 1", "S1_addr 1028",
      "L1_const 1", "S1_addr 1032", "L1_const 1", "S1_addr 1024", "L1_const 1", "L1_const 1",
      "S1_addr 36", "quit"}},
    {"operations fused with their stores",
     [](GlulxAsm &a) {
         // The store becomes part of the operation's own label for stack, local and address
         // destinations, for two operands as well as for one.
         a.op(0x11, {stack(), stack(), local(4)});
         a.op(0x12, {imm(3), imm(4), mem(kRamStart + 8)});
         a.op(0x15, {local(0), stack()});
         a.op(0x1A3, {stack(), stack(), stack()});
     },
     {"L1_stack_L2_stack", "sub_S1_local 1", "L1_const_L2_const 3 4", "mul_S1_addr 1032",
      "L1_local 0", "neg_S1_stack", "L1_stack_L2_stack", "fdiv_S1_stack", "quit"}},
    {"copys and copyb at their widths",
     [](GlulxAsm &a) {
         // These two opcodes move 16 and 8 bits. Their memory loads and stores have labels of
         // their own width, and the memory store stays a separate label behind the _discard form
         // instead of being fused.
         a.op(0x41, {mem(kRamStart), ram(4)});
         // Folding a ROM operand keeps the width of the access: the first two bytes of 0x11223344
         // are 0x1122, or 4386, and the first byte is 0x11, or 17.
         a.op(0x41, {mem(kRom), stack()});
         a.op(0x42, {mem(kRom), mem(kRamStart + 1)});
         a.op(0x42, {ram(3), local(4)});
     },
     {"L1_addr16 1024", "copys_discard", "S1_addr16 1028", "L1_const 4386", "copys_S1_stack",
      "L1_const 17", "copyb_discard", "S1_addr8 1025", "L1_addr8 1027", "copyb_S1_local 1",
      "quit"}},
    {"two results",
     [](GlulxAsm &a) {
         // An opcode with two results is not fused with its stores. They follow as S1 and S2
         // labels.
         a.op(0x148, {stack(), local(4)});
         // The first result is discarded and so leaves no S1 label, but the second is still stored
         // from S2.
         a.op(0x1A4, {imm(1), imm(2), discard(), ram(0)});
     },
     {"getiosys", "S1_stack", "S2_local 1", "L1_const_L2_const 1 2", "fmod", "S2_addr 1024",
      "quit"}},
    {"seven loads",
     [](GlulxAsm &a) {
         // Just the first two loads are fused. The others follow one by one up to L7, ahead of the
         // operation and its store.
         a.op(0x150, {imm(1), imm(2), imm(3), imm(4), imm(5), imm(6), stack(), stack()});
         a.op(0x152, {local(0), imm(2), imm(3), imm(4), imm(5), mem(kRamStart), discard()});
     },
     {"L1_const_L2_const 1 2", "L3_const 3", "L4_const 4", "L5_const 5", "L6_const 6",
      "L7_stack", "linearsearch", "S1_stack", "L1_local_L2_const 0 2", "L3_const 3",
      "L4_const 4", "L5_const 5", "L6_addr 1024", "linkedsearch", "quit"}},
    {"array stores fused with the last load",
     [](GlulxAsm &a) {
         // An array store has three loads and no result, so what fuses with the operation is its
         // third load.
         a.op(0x4C, {imm(kRamStart), imm(1), imm(5)});
         a.op(0x4D, {imm(kRamStart), imm(1), ram(0)});
         a.op(0x4E, {imm(kRamStart), imm(1), stack()});
         a.op(0x4F, {imm(kRamStart), imm(1), local(8)});
     },
     {"L1_const_L2_const 1024 1", "astore_L3_const 5", "L1_const_L2_const 1024 1",
      "astores_L3_addr 1024", "L1_const_L2_const 1024 1", "astoreb_L3_stack",
      "L1_const_L2_const 1024 1", "astorebit_L3_local 2", "quit"}},
    {"array stores unfused",
     [](GlulxAsm &a) { a.op(0x4C, {imm(kRamStart), imm(1), imm(5)}); },
     {"L1_const 1024", "L2_const 1", "L3_const 5", "astore", "quit"}, false},
    // Branches.
    {"jz returning 1", [](GlulxAsm &a) { a.op(0x22, {local(0), imm(1)}); },
     {"L1_local 0", "jz_return1", "quit"}},
    {"jz returning 0", [](GlulxAsm &a) { a.op(0x22, {local(0), imm(0)}); },
     {"L1_local 0", "jz_return0", "quit"}},
    {"jz with its offset in a local",
     [](GlulxAsm &a) {
         a.op(0x22, {local(0), local(4)});
         a.label("next");
     },
     {"L1_local_L2_local 0 1", "jz_var @next", "quit"}},
    {"jz to the next instruction",
     [](GlulxAsm &a) { a.op(0x22, {local(0), imm(2)}); },
     {"L1_local 0", "jz_by 0", "quit"}},
    {"branch offsets of every width",
     [](GlulxAsm &a) {
         a.op(0x23, {stack(), a.to("end", 1)});
         a.op(0x23, {stack(), a.to("end", 2)});
         a.op(0x23, {stack(), a.to("end", 4)});
     },
     {"L1_stack", "jnz_by 4", "L1_stack", "jnz_by 2", "L1_stack", "jnz_by 0", "quit"}},
    {"two-value comparisons take the offset in L3",
     [](GlulxAsm &a) {
         a.op(0x24, {stack(), imm(3), local(4)});
         a.label("next");
         a.op(0x2D, {imm(1), imm(2), imm(1)});
     },
     {"L1_stack_L2_const 3", "L3_local 1", "jeq_var @next", "L1_const_L2_const 1 2",
      "jleu_return1", "quit"}},
    {"float branches",
     [](GlulxAsm &a) {
         a.op(0x1C0, {stack(), stack(), imm(0), stack()});
         a.label("next");
         a.op(0x1C8, {local(0), imm(1)});
         a.op(0x1C5, {stack(), stack(), imm(0)});
     },
     {"L1_stack_L2_stack", "L3_const 0", "L4_stack", "jfeq_var @next", "L1_local 0",
      "jisnan_return1", "L1_stack_L2_stack", "jfge_return0", "quit"}},
    {"forward branch past a return keeps the block going",
     [](GlulxAsm &a) {
         a.op(0x22, {local(0), a.to("t")});
         a.op(0x31, {imm(0)});
         a.op(0x40, {imm(2), stack()});
         a.label("t");
         a.op(0x31, {imm(1)});
     },
     {"L1_local 0", "jz_by 3", "return_L1_const 0", "L1_const 2", "S1_stack",
      "return_L1_const 1"}},
    // A target that directly follows an instruction ending the block keeps it going too.
    {"branch to the instruction right after a return keeps the block going",
     [](GlulxAsm &a) {
         a.op(0x22, {local(0), a.to("t")});
         a.op(0x31, {imm(0)});
         a.label("t");
         a.op(0x31, {imm(1)});
     },
     {"L1_local 0", "jz_by 1", "return_L1_const 0", "return_L1_const 1"}},
    {"backward branch to the first instruction",
     [](GlulxAsm &a) {
         a.label("top");
         a.op(0x10, {local(0), imm(1), local(0)});
         a.op(0x20, {a.to("top")});
     },
     {"L1_local_L2_const 0 1", "add_S1_local 0", "jump_by -4"}},
    {"branch into the middle of an instruction stays constant",
     [](GlulxAsm &a) {
         a.op(0x22, {stack(), a.to("mid", 4, 1)});
         a.label("mid");
         a.op(0x40, {imm(1), stack()});
     },
     {"L1_stack", "jz_const @mid+1", "L1_const 1", "S1_stack", "quit"}},
    {"jump to the next instruction keeps the block going",
     [](GlulxAsm &a) {
         a.op(0x20, {imm(2)});
         a.label("next");
         a.op(0x40, {imm(1), stack()});
     },
     {"jump_by 0", "L1_const 1", "S1_stack", "quit"}},
    {"jump with a variable offset",
     [](GlulxAsm &a) {
         a.op(0x20, {stack()});
         a.label("next");
     },
     {"L1_stack", "jump_var @next"}},
    // Calls and stubs.
    {"call with arguments on the stack, result discarded",
     [](GlulxAsm &a) {
         a.op(0x30, {stack(), stack(), discard()});
         a.label("next");
     },
     {"L1_stack_L2_stack", "args_stack_call_stub_discard @next", "quit"}},
    {"call stubs of every kind",
     [](GlulxAsm &a) {
         a.op(0x30, {imm(kFunc), imm(0), stack()});
         a.label("n1");
         a.op(0x30, {imm(kFunc), imm(0), local(8)});
         a.label("n2");
         a.op(0x30, {imm(kFunc), imm(0), ram(4)});
         a.label("n3");
     },
     {"L1_const_L2_const 4096 0", "args_stack_call_stub_stack @n1",
      "L1_const_L2_const 4096 0", "args_stack_call_stub_local 8 @n2",
      "L1_const_L2_const 4096 0", "args_stack_call_stub_addr 1028 @n3", "quit"}},
    {"call unfused",
     [](GlulxAsm &a) {
         a.op(0x30, {stack(), stack(), discard()});
         a.label("next");
     },
     {"L1_stack", "L2_stack", "args_stack", "call_stub_discard @next", "quit"}, false},
    {"callf family",
     [](GlulxAsm &a) {
         a.op(0x160, {imm(kFunc), local(8)});
         a.label("n1");
         a.op(0x161, {imm(kFunc), imm(7), mem(kRamStart)});
         a.label("n2");
         a.op(0x162, {imm(kFunc), imm(7), imm(8), discard()});
         a.label("n3");
         a.op(0x163, {imm(kFunc), imm(7), imm(8), stack(), stack()});
         a.label("n4");
     },
     {"L1_const 4096", "args_0_call_stub_local 8 @n1", "L1_const_L2_const 4096 7",
      "args_1_call_stub_addr 1024 @n2", "L1_const_L2_const 4096 7", "L3_const 8",
      "args_2_call_stub_discard @n3", "L1_const_L2_const 4096 7", "L3_const 8", "L4_stack",
      "args_3_call_stub_stack @n4", "quit"}},
    {"tailcall ends the block",
     [](GlulxAsm &a) { a.op(0x34, {imm(kFunc), imm(0)}); },
     {"L1_const_L2_const 4096 0", "args_stack", "tailcall"}},
    {"save and saveundo stubs",
     [](GlulxAsm &a) {
         a.op(0x123, {imm(2), stack()});
         a.label("n1");
         a.op(0x125, {local(4)});
         a.label("n2");
         a.op(0x125, {discard()});
         a.label("n3");
         a.op(0x123, {imm(2), ram(0)});
         a.label("n4");
     },
     {"L1_const 2", "save_stub_stack @n1", "undo_stub_local 4 @n2", "undo_stub_discard @n3",
      "L1_const 2", "save_stub_addr 1024 @n4", "quit"}},
    {"catch to the stack with a constant offset",
     [](GlulxAsm &a) {
         a.op(0x32, {stack(), a.to("t")});
         a.label("next");
         a.op(0x40, {imm(1), stack()});
         a.label("t");
     },
     {"catch_stub_stack @next", "jump_by 2", "L1_const 1", "S1_stack", "quit"}},
    {"catch destinations",
     [](GlulxAsm &a) {
         a.op(0x32, {mem(kRamStart), local(0)});
         a.label("n1");
         a.op(0x32, {local(8), imm(1)});
         a.label("n2");
         a.op(0x32, {discard(), imm(0)});
         a.label("n3");
         a.op(0x32, {ram(4), a.to("n1")});
         a.label("n4");
     },
     {"L1_local 0", "catch_stub_addr 1024 @n1", "jump_var @n1", "catch_stub_local 8 @n2",
      "jump_return1", "catch_stub_discard @n3", "jump_return0", "catch_stub_addr 1028 @n4",
      "jump_by -8", "quit"}},
    // Other forms.
    {"output resumes at the next instruction",
     [](GlulxAsm &a) {
         a.op(0x70, {imm(65)});
         a.label("n1");
         a.op(0x72, {mem(kRamStart)});
         a.label("n2");
     },
     {"L1_const 65", "streamchar @n1", "L1_addr 1024", "streamstr @n2", "quit"}},
    {"return of each kind",
     [](GlulxAsm &a) { a.op(0x31, {local(4)}); },
     {"return_L1_local 1"}},
    {"return from RAM", [](GlulxAsm &a) { a.op(0x31, {ram(0)}); }, {"return_L1_addr 1024"}},
    {"return from the stack unfused", [](GlulxAsm &a) { a.op(0x31, {stack()}); },
     {"L1_stack", "return"}, false},
    {"throw ends the block", [](GlulxAsm &a) { a.op(0x33, {imm(1), stack()}); },
     {"L1_const_L2_stack 1", "throw"}},
    {"jumpabs ends the block", [](GlulxAsm &a) { a.op(0x104, {imm(kFunc)}); },
     {"L1_const 4096", "jumpabs"}},
    {"restart ends the block", [](GlulxAsm &a) { a.op(0x122); }, {"restart"}},
    {"stack and system opcodes",
     [](GlulxAsm &a) {
         a.op(0x00);
         a.op(0x50, {stack()});
         a.op(0x52);
         a.op(0x53, {imm(3), imm(1)});
         a.op(0x7940, {imm(1)});
         a.op(0x7941, {imm(kRamStart), imm(16)});
     },
     {"nop", "stkcount", "S1_stack", "stkswap", "L1_const_L2_const 3 1", "stkroll",
      "L1_const 1", "zorv_setcacheram", "L1_const_L2_const 1024 16", "zorv_prunecache",
      "quit"}},
    // Opcode encodings.
    {"opcode in two bytes", [](GlulxAsm &a) { a.op(0x10, {imm(1), imm(2), stack()}, 2); },
     {"L1_const_L2_const 1 2", "add_S1_stack", "quit"}},
    {"opcode in four bytes", [](GlulxAsm &a) { a.op(0x10, {imm(1), imm(2), stack()}, 4); },
     {"L1_const_L2_const 1 2", "add_S1_stack", "quit"}},
    {"four-byte encoding of a two-byte opcode",
     [](GlulxAsm &a) { a.op(0x7940, {imm(0)}, 4); },
     {"L1_const 0", "zorv_setcacheram", "quit"}},
    // Untranslatable instructions end the block with error_bad_opcode.
    {"unknown opcode", [](GlulxAsm &a) { a.op(0x1FF); }, {"error_bad_opcode @code"}},
    {"unknown opcode after a good instruction",
     [](GlulxAsm &a) {
         a.op(0x40, {imm(1), stack()});
         a.label("bad");
         a.op(0x1D0, {imm(1)});
     },
     {"L1_const 1", "S1_stack", "error_bad_opcode @bad"}},
    {"load mode 4", [](GlulxAsm &a) { a.op(0x40, {rawOperand(4, 0, 0), stack()}); },
     {"error_bad_opcode @code"}},
    {"load mode 12 as a branch offset",
     [](GlulxAsm &a) { a.op(0x22, {imm(1), rawOperand(12, 0, 0)}); },
     {"error_bad_opcode @code"}},
    {"store modes that are not stores",
     [](GlulxAsm &a) {
         a.op(0x40, {imm(1), rawOperand(1, 0, 0)});
         a.op(0x40, {imm(2), rawOperand(12, 0, 0)});
     },
     {"L1_const 1", "L1_const 2", "quit"}},
    {"stub destination in a constant mode",
     [](GlulxAsm &a) { a.op(0x160, {imm(kFunc), imm(1)}); }, {"error_bad_opcode @code"}},
    {"catch destination in a constant mode",
     [](GlulxAsm &a) { a.op(0x32, {imm(1), imm(0)}); }, {"error_bad_opcode @code"}},
    // A local at or beyond the stack size in words (0x1000 bytes here) lies outside any frame.
    {"locals up to the last word the stack can hold",
     [](GlulxAsm &a) {
         a.op(0x40, {local16(0xFFC), stack()});
         a.op(0x40, {imm(1), local16(0xFFF)});
     },
     {"L1_local 1023", "S1_stack", "L1_const 1", "S1_local 1023", "quit"}},
    {"load of a local beyond the stack",
     [](GlulxAsm &a) {
         a.op(0x40, {imm(1), stack()});
         a.label("bad");
         a.op(0x40, {local16(0x1000), stack()});
     },
     {"L1_const 1", "S1_stack", "error_bad_opcode @bad"}},
    {"store to a local beyond the stack",
     [](GlulxAsm &a) { a.op(0x10, {imm(1), imm(2), local32(0xFFFFFFFF)}); },
     {"error_bad_opcode @code"}},
};

class Decode : public testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, CompilesToLabels) {
    const DecodeCase &c = GetParam();
    std::vector<std::string> wanted;
    std::vector<std::string> got = translate(c.body, c.labels, wanted, c.peephole);
    EXPECT_EQ(got, wanted);
}

// Test names may hold letters, digits and underscores, so spaces become underscores and other
// characters are dropped: "two-value comparisons" becomes "twovalue_comparisons". The names in the
// table must stay different after that.
std::string caseName(const testing::TestParamInfo<DecodeCase> &info) {
    std::string name;
    for (const char *p = info.param.name; *p; p++)
        if (isalnum((unsigned char)*p)) name += *p;
        else if (*p == ' ') name += '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Table, Decode, testing::ValuesIn(kDecodeCases), caseName);

} // namespace

namespace {

// ---- Every opcode of the table, with all operands in mode 0 ----

struct OpcodeCase {
    glui32 opcode;
    // Loads, stores and branch offsets all count, since each has a mode of its own.
    int operands;
    // The text before any operands, so "L1_const" stands for a label such as "L1_const 0".
    const char *label; // the label the instruction contributes (fused where it fuses)
    // Set for instructions after which the block is over, so the quit placed behind them is not
    // translated.
    bool ends = false;
};

const std::vector<OpcodeCase> kOpcodeCases = {
    {0x00, 0, "nop"}, {0x10, 3, "add_discard"}, {0x11, 3, "sub_discard"},
    {0x12, 3, "mul_discard"}, {0x13, 3, "div_discard"}, {0x14, 3, "mod_discard"},
    {0x15, 2, "neg_discard"}, {0x18, 3, "bitand_discard"}, {0x19, 3, "bitor_discard"},
    {0x1A, 3, "bitxor_discard"}, {0x1B, 2, "bitnot_discard"}, {0x1C, 3, "shiftl_discard"},
    {0x1D, 3, "sshiftr_discard"}, {0x1E, 3, "ushiftr_discard"}, {0x20, 1, "jump_return0", true},
    {0x22, 2, "jz_return0"}, {0x23, 2, "jnz_return0"}, {0x24, 3, "jeq_return0"},
    {0x25, 3, "jne_return0"}, {0x26, 3, "jlt_return0"}, {0x27, 3, "jge_return0"},
    {0x28, 3, "jgt_return0"}, {0x29, 3, "jle_return0"}, {0x2A, 3, "jltu_return0"},
    {0x2B, 3, "jgeu_return0"}, {0x2C, 3, "jgtu_return0"}, {0x2D, 3, "jleu_return0"},
    {0x30, 3, "args_stack_call_stub_discard"}, {0x31, 1, "return_L1_const", true},
    {0x32, 2, "catch_stub_discard"}, {0x33, 2, "throw", true}, {0x34, 2, "tailcall", true},
    {0x40, 2, "L1_const"}, {0x41, 2, "copys_discard"}, {0x42, 2, "copyb_discard"},
    {0x44, 2, "sexs_discard"}, {0x45, 2, "sexb_discard"}, {0x48, 3, "aload_discard"},
    {0x49, 3, "aloads_discard"}, {0x4A, 3, "aloadb_discard"}, {0x4B, 3, "aloadbit_discard"},
    {0x4C, 3, "astore_L3_const"}, {0x4D, 3, "astores_L3_const"}, {0x4E, 3, "astoreb_L3_const"},
    {0x4F, 3, "astorebit_L3_const"}, {0x50, 1, "stkcount"}, {0x51, 2, "stkpeek"},
    {0x52, 0, "stkswap"}, {0x53, 2, "stkroll"}, {0x54, 1, "stkcopy"}, {0x70, 1, "streamchar"},
    {0x71, 1, "streamnum"}, {0x72, 1, "streamstr"}, {0x73, 1, "streamunichar"},
    {0x100, 3, "gestalt"}, {0x101, 1, "debugtrap"}, {0x102, 1, "getmemsize"},
    {0x103, 2, "setmemsize"}, {0x104, 1, "jumpabs", true}, {0x110, 2, "random"},
    {0x111, 1, "setrandom"}, {0x120, 0, "quit", true}, {0x121, 1, "verify"},
    {0x122, 0, "restart", true}, {0x123, 2, "save_stub_discard"}, {0x124, 2, "restore"},
    {0x125, 1, "undo_stub_discard"}, {0x126, 1, "restoreundo"}, {0x127, 2, "protect"},
    {0x130, 3, "glk"}, {0x140, 1, "getstringtbl"}, {0x141, 1, "setstringtbl"},
    {0x148, 2, "getiosys"}, {0x149, 2, "setiosys"}, {0x150, 8, "linearsearch"},
    {0x151, 8, "binarysearch"}, {0x152, 7, "linkedsearch"},
    {0x160, 2, "args_0_call_stub_discard"}, {0x161, 3, "args_1_call_stub_discard"},
    {0x162, 4, "args_2_call_stub_discard"}, {0x163, 5, "args_3_call_stub_discard"},
    {0x170, 2, "mzero"}, {0x171, 3, "mcopy"}, {0x178, 2, "malloc"}, {0x179, 1, "mfree"}, {0x180, 2, "accelfunc"},
    {0x181, 2, "accelparam"}, {0x190, 2, "numtof"}, {0x191, 2, "ftonumz"},
    {0x192, 2, "ftonumn"}, {0x198, 2, "ceil"}, {0x199, 2, "floor"}, {0x1A0, 3, "fadd_discard"},
    {0x1A1, 3, "fsub_discard"}, {0x1A2, 3, "fmul_discard"}, {0x1A3, 3, "fdiv_discard"},
    {0x1A4, 4, "fmod"}, {0x1A8, 2, "sqrt"}, {0x1A9, 2, "exp"}, {0x1AA, 2, "log"},
    {0x1AB, 3, "pow"}, {0x1B0, 2, "sin"}, {0x1B1, 2, "cos"}, {0x1B2, 2, "tan"},
    {0x1B3, 2, "asin"}, {0x1B4, 2, "acos"}, {0x1B5, 2, "atan"}, {0x1B6, 3, "atan2"},
    {0x1C0, 4, "jfeq_return0"}, {0x1C1, 4, "jfne_return0"}, {0x1C2, 3, "jflt_return0"},
    {0x1C3, 3, "jfle_return0"}, {0x1C4, 3, "jfgt_return0"}, {0x1C5, 3, "jfge_return0"},
    {0x1C8, 2, "jisnan_return0"}, {0x1C9, 2, "jisinf_return0"},
    {0x7940, 1, "zorv_setcacheram"}, {0x7941, 2, "zorv_prunecache"},
};

// The labels of the opcode with n zero operands, followed by a quit.
std::vector<std::string> translateOpcode(glui32 opcode, int operands) {
    GlulxAsm a;
    a.label("code");
    // Eight mode nibbles of 0 cover every operand count.
    a.op(opcode, {}, 0);
    // A byte holds the modes of two operands, so an odd count is rounded up: 7 operands take 4
    // bytes. Mode 0 has no operand bytes, so the next instruction follows at once.
    for (int i = 0; i < (operands + 1) / 2; i++) a.byte(0);
    a.op(0x120);
    CompilerSession session(a.build());
    compile(a.addressOf("code"));
    return decodeBlock(gBlockHeader);
}

TEST(Decoder, EveryOpcodeTranslatesToItsLabel) {
    for (const OpcodeCase &c : kOpcodeCases) {
        SCOPED_TRACE(testing::Message() << "opcode 0x" << std::hex << c.opcode);
        std::vector<std::string> labels = translateOpcode(c.opcode, c.operands);
        bool found = false;
        // A label matches if it is the expected text alone or that text followed by a space and
        // operands. Another label that merely begins with the same letters does not count.
        for (const std::string &l : labels) found |= l == c.label || l.rfind(std::string(c.label) + " ", 0) == 0;
        EXPECT_TRUE(found) << testing::PrintToString(labels);
        // The instruction was read to its end: the quit after it decodes, unless it ended.
        if (c.ends) EXPECT_TRUE(c.opcode == 0x120 || labels.back() != "quit");
        else EXPECT_EQ(labels.back(), "quit");
    }
}

// Each translated instruction holds exactly one label that counts it for the profiler
// (kLabelInstructions), whatever its operand modes: zeros (branches that return), the word at
// address 0 (a ROM constant: branches to a target, catch with a constant offset; stores and
// stubs to memory), the stack and a local (branches with the offset in a register, stores and
// stubs of each kind). Every mode reads the same bytes for a load and a store.
TEST(Decoder, EveryInstructionCountsOnce) {
    const struct {
        int mode, bytes;
    } modes[] = {{0, 0}, {5, 1}, {8, 0}, {9, 1}};
    for (const OpcodeCase &c : kOpcodeCases)
        for (const auto &m : modes) {
            SCOPED_TRACE(testing::Message() << "opcode 0x" << std::hex << c.opcode << " mode "
                                            << std::dec << m.mode);
            GlulxAsm a;
            a.label("code");
            a.op(c.opcode, {}, 0);
            for (int i = 0; i < (c.operands + 1) / 2; i++) a.byte(uint8_t(m.mode * 0x11));
            for (int i = 0; i < c.operands * m.bytes; i++) a.byte(0);
            a.op(0x120);
            CompilerSession session(a.build());
            compile(a.addressOf("code"));
            unsigned counted = 0;
            for (const glui32 *w = blockCode(gBlockHeader); w < blockCodeEnd(gBlockHeader);
                 w += 1 + wordsAfterLabel(*w))
                counted += kLabelInstructions.count[labelOfWord(*w)];
            // After the instruction come the quit and the zeros beyond it, nops, which the
            // block translates too unless the instruction ends it (or, branching forward,
            // not even then). Those are the only quit and nop labels of other instructions.
            unsigned instructions = c.opcode == 0x120 || c.opcode == 0x00 ? 0 : 1;
            for (const std::string &l : decodeBlock(gBlockHeader))
                instructions += l == "quit" || l == "nop";
            EXPECT_EQ(counted, instructions) << testing::PrintToString(decodeBlock(gBlockHeader));
        }
}

TEST(Decoder, EveryOtherOpcodeIsUntranslatable) {
    // A few values beyond the range of the loop below, among them the number right after the last
    // known opcode.
    std::vector<glui32> others = {0x1FF, 0x200, 0x1000, 0x7942, 0xFFFF, 0x0FFFFFFF};
    for (glui32 op = 0; op < 0x200; op++) others.push_back(op);
    for (glui32 op : others) {
        bool known = false;
        for (const OpcodeCase &c : kOpcodeCases) known |= c.opcode == op;
        if (known) continue;
        SCOPED_TRACE(testing::Message() << "opcode 0x" << std::hex << op);
        std::vector<std::string> labels = translateOpcode(op, 0);
        // The block must consist of the error alone, as nothing is translated after it.
        ASSERT_EQ(labels.size(), 1u);
        EXPECT_EQ(labels[0].rfind("error_bad_opcode ", 0), 0u);
    }
}

TEST(Decoder, DebugStepPrecedesEveryInstruction) {
    GlulxAsm a;
    std::vector<unsigned char> image = program([](GlulxAsm &g) { g.op(0x40, {imm(1), stack()}); }, &a);
    CompilerSession session(image);
    // The flag changes what is emitted, so it has to be set before compile().
    gDebug = 1;
    compile(a.addressOf("code"));
    // The operands are the instruction's address and its opcode in decimal: 64 is 0x40 and 288 is
    // 0x120.
    std::vector<std::string> want = {"debug_step " + std::to_string(a.addressOf("code")) + " 64",
                                     "L1_const 1", "S1_stack",
                                     "debug_step " + std::to_string(a.addressOf("end")) + " 288",
                                     "quit"};
    EXPECT_EQ(decodeBlock(gBlockHeader), want);
}

// Arbitrary bytes as code never crash the compiler: each compilation either finishes or, when
// its first instruction runs past the end of memory, ends the run with the out-of-bounds
// error. Every case runs in a child process.
TEST(Decoder, RandomBytesNeverCrash) {
    // A fixed seed gives the same bytes on each run, so a failing round can be repeated.
    unsigned seed = 12345;
    // The comma operator first advances the generator and then returns bits 16 to 23, as the low
    // bits of such a generator follow short cycles.
    auto next = [&seed]() { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0xFF; };
    for (int round = 0; round < 60; round++) {
        GlulxAsm a;
        a.label("code");
        for (int i = 0; i < 200; i++) a.byte(uint8_t(next()));
        // 0x81 0x20 is quit in its two-byte form. Many copies follow the random part, because an
        // instruction at its end may swallow some of them as operands.
        for (int i = 0; i < 40; i++) a.bytes({0x81, 0x20});
        a.extraMem = 0;
        std::vector<unsigned char> image = a.build();
        const RunResult r = runInChild([&] {
            CompilerSession session(image, 0x2000);
            // Compilation starts at each of the 200 bytes in turn, so the same bytes are also read
            // as opcode, mode and operand. The small cache makes it run out of room along the way.
            for (glui32 at = a.addressOf("code"); at < a.addressOf("code") + 200; at++) compile(at);
        });
        ASSERT_FALSE(r.timedOut) << "round " << round;
        // A negative status stands for death by a signal, while the fatal error ends the child
        // with status 1.
        ASSERT_GE(r.status, 0) << "round " << round << " died by signal " << r.signal;
        EXPECT_TRUE(r.status == 0 || r.status == 1);
    }
}

} // namespace

namespace {

// ---- The code cache ----

const EntryPoint *recordsOf(const BlockHeader *h) {
    // The entry-point records lie directly behind a block's code, so the end of the code is also
    // the address of the first record.
    return reinterpret_cast<const EntryPoint *>(blockCodeEnd(h));
}

// The cases agree with this rule: one bucket for each full 20 words, rounded up to a power of two,
// with at least one. For example, 1600 bytes are 400 words, 400 / 20 is 20, and that gives 32
// buckets; 2640 bytes are 660 words, 33 and so 64.
TEST(Cache, HashTableSizeRule) {
    struct {
        glui32 bytes, buckets;
    } cases[] = {{4, 1}, {79, 1}, {156, 1}, {160, 2}, {239, 2}, {240, 4}, {800, 16},
                 {1600, 32}, {2560, 32}, {2640, 64}, {0x40000, 4096}};
    for (auto c : cases) {
        initCompiler(c.bytes);
        EXPECT_EQ(gHashSize, c.buckets) << c.bytes << " bytes";
        CacheLayout l = cacheLayout();
        EXPECT_EQ(l.bufferWords, c.bytes / 4);
        // The hash table takes the first words of the buffer and the code area follows it. At the
        // far end tempStart equals the end of the buffer, meaning that nothing temporary is stored
        // yet.
        EXPECT_EQ(l.codeStart, l.buffer + c.buckets);
        EXPECT_EQ(l.codeTop, l.codeStart);
        EXPECT_EQ(l.tempStart, l.buffer + c.bytes / 4);
        EXPECT_EQ(gHashTable, l.buffer);
        shutdownCompiler();
        EXPECT_EQ(gHashTable, nullptr);
        EXPECT_EQ(gBlockHeader, nullptr);
    }
}

// A header must exist before anything is compiled, since the interpreter counts through
// gBlockHeader without asking whether there is a block.
TEST(Cache, DummyHeaderBeforeTheFirstBlock) {
    initCompiler(0x1000);
    ASSERT_NE(gBlockHeader, nullptr);
    EXPECT_EQ(gBlockHeader->compiledSize, 0);
    EXPECT_EQ(gBlockHeader->runCounter, 0u);
    gBlockHeader->runCounter = 5; // the interpreter may count into it
    shutdownCompiler();
}

// Code past 2 MiB: its addresses (a function called as a constant, return addresses, branch
// targets) do not fit a packed label word, so those labels are written wide, the displacement a
// wide branch resolves to too; the block runs as the packed one would.
TEST(Cache, CodePastThePackedRangeIsWrittenWide) {
    GlulxAsm a;
    a.align(0x200000);
    a.function("main", 0xC1, 1);
    a.label("loop");
    a.op(0x161, {a.ref("add1"), local(0), local(0)}); // callfi add1 l0 -> l0
    a.label("next");
    a.op(0x26, {local(0), imm(5), a.to("loop")});      // jlt l0 5 loop
    a.op(0x40, {local(0), ram(0)});
    a.op(0x31, {zero()});
    a.function("add1", 0xC1, 1);
    a.op(0x10, {local(0), imm(1), local(0)});
    a.op(0x31, {local(0)});
    const std::vector<unsigned char> image = a.build();
    ASSERT_GE(a.addressOf("loop"), 0x200000u);
    runImage(image);
    EXPECT_EQ(ramWord(0), 5u);
    unloadImage();

    CompilerSession session(image);
    compile(a.addressOf("loop"));
    // A wide branch resolves to a wide displacement: from the word after it (12) back to 3.
    const std::string dump = dumpBlock(gBlockHeader);
    EXPECT_EQ(dump.substr(dump.find('\n') + 1),
              substitute("      3  L1_const_L2_local @add1 0 (wide)\n"
                         "      6  args_1_call_stub_local 0 @next\n"
                         "      8  L1_local_L2_const 0 5\n"
                         "     10  jlt_by -9 (wide)\n"
                         "     12  L1_local 0\n",
                         a) +
                  "     13  S1_addr " + std::to_string(gRamStart) + " (wide)\n" +
                  "     15  return_L1_const 0\n"
                  "  entry 0x20000f: code -8, header -16\n"
                  "  entry 0x200005: code -16, header -19\n");
}

TEST(Cache, BlockWithOneEntryPoint) {
    GlulxAsm a;
    CompilerSession s(program([](GlulxAsm &g) { g.op(0x31, {imm(7)}); }, &a));
    glui32 code = a.addressOf("code");
    glui32 *first = compile(code);
    BlockHeader *h = gBlockHeader;
    EXPECT_EQ(first, reinterpret_cast<glui32 *>(h) + 3);
    EXPECT_EQ(h->numEntryPoints, 1);
    EXPECT_EQ(h->glulxSize, 3u); // opcode, modes, one constant byte
    EXPECT_EQ(h->runCounter, 0u);
    EXPECT_EQ(h->compiledSize, 3 + 1 + 3); // return_L1_const with the 7 in its word
    const EntryPoint *e = recordsOf(h);
    EXPECT_EQ(reinterpret_cast<const glui32 *>(e), reinterpret_cast<glui32 *>(h) + h->compiledSize - 3);
    EXPECT_EQ(e->address, code);
    EXPECT_EQ(e->codeOffset, -(h->compiledSize - 6));
    EXPECT_EQ(e->headerOffset, -(h->compiledSize - 3));

    EntryPoint *found = findEntryPoint(code);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(entryCode(found), first);
    EXPECT_EQ(entryHeader(found), h);
    EXPECT_EQ(findEntryPoint(code + 1), nullptr);
    gBlockHeader = nullptr;
    EXPECT_EQ(lookupAddress(code), first);
    EXPECT_EQ(gBlockHeader, h);
}

// An entry point is recorded for the block's start and for each place where execution comes back
// through a stub: after the call, the saveundo and the catch. The label "plain" follows an
// ordinary copy and gets none.
TEST(Cache, EntryPointsAfterCallsInDescendingOrder) {
    GlulxAsm a;
    CompilerSession s(program(
        [](GlulxAsm &g) {
            g.op(0x160, {imm(kFunc), discard()});
            g.label("n1");
            g.op(0x40, {imm(1), stack()});
            g.label("plain");
            g.op(0x125, {stack()});
            g.label("n2");
            g.op(0x32, {stack(), imm(0)});
            g.label("n3");
            g.op(0x31, {imm(0)});
        },
        &a));
    compile(a.addressOf("code"));
    BlockHeader *h = gBlockHeader;
    ASSERT_EQ(h->numEntryPoints, 4);
    const EntryPoint *e = recordsOf(h);
    const char *order[] = {"n3", "n2", "n1", "code"};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(e[i].address, a.addressOf(order[i]));
        // The records start at word compiledSize - 3 * 4, and record i lies 3 * i words further
        // on; the offset leads from there back to the header.
        EXPECT_EQ(e[i].headerOffset, -int(h->compiledSize - 3 * h->numEntryPoints + 3 * i));
    }
    // Each entry leads to its own instruction's first label.
    EXPECT_EQ(decodeCode(entryCode(findEntryPoint(a.addressOf("n1"))), blockCodeEnd(h))[0],
              "L1_const 1");
    EXPECT_EQ(decodeCode(entryCode(findEntryPoint(a.addressOf("n3"))), blockCodeEnd(h))[0],
              "return_L1_const 0");
    EXPECT_EQ(findEntryPoint(a.addressOf("plain")), nullptr);
}

// Output opcodes may call a filter or a function embedded in a string, whose return comes
// back to the next instruction through the lookup.
TEST(Cache, EntryPointsAfterOutput) {
    GlulxAsm a;
    CompilerSession s(program(
        [](GlulxAsm &g) {
            g.op(0x70, {imm('a')});
            g.label("n1");
            g.op(0x71, {imm(7)});
            g.label("n2");
            g.op(0x72, {imm(kFunc)});
            g.label("n3");
            g.op(0x73, {imm('b')});
            g.label("n4");
            g.op(0x31, {imm(0)});
        },
        &a));
    compile(a.addressOf("code"));
    ASSERT_EQ(gBlockHeader->numEntryPoints, 5);
    for (const char *n : {"n1", "n2", "n3", "n4"}) {
        EntryPoint *e = findEntryPoint(a.addressOf(n));
        ASSERT_NE(e, nullptr) << n;
        EXPECT_EQ(entryHeader(e), gBlockHeader) << n;
    }
    EXPECT_EQ(decodeCode(entryCode(findEntryPoint(a.addressOf("n4"))), blockCodeEnd(gBlockHeader))[0],
              "return_L1_const 0");
}

TEST(Cache, NewerTranslationOfAnAddressIsFoundFirst) {
    GlulxAsm a;
    // 156 bytes give a single bucket, so both records for the address are in one chain and their
    // order in it decides which is found.
    CompilerSession s(program([](GlulxAsm &g) { g.op(0x31, {imm(7)}); }, &a), 156);
    ASSERT_EQ(gHashSize, 1u);
    compile(a.addressOf("code"));
    BlockHeader *older = gBlockHeader;
    compile(a.addressOf("code"));
    BlockHeader *newer = gBlockHeader;
    ASSERT_NE(older, newer);
    EXPECT_EQ(entryHeader(findEntryPoint(a.addressOf("code"))), newer);
}

// A nop ending exactly at RAMSTART is cacheable; the instructions after it, in RAM, are not
// unless gCacheRAM is set.
TEST(Cache, CodeInRamIsCachedOnlyWhenAllowed) {
    GlulxAsm a;
    // The nop at "edge" is the byte 0x3FF, the last one of ROM, and "ram" is 0x400. One block
    // compiled from "edge" thus runs from ROM into RAM.
    a.ramStart = 0x400;
    while (a.here() < 0x3FF) a.byte(0);
    a.label("edge");
    a.op(0x00);
    a.label("ram");
    // In ROM, the instruction after this call would get an entry point of its own.
    a.op(0x160, {imm(kFunc), discard()});
    a.label("after");
    a.op(0x31, {imm(0)});
    CompilerSession s(a.build());

    compile(a.addressOf("edge"));
    EXPECT_EQ(gBlockHeader->numEntryPoints, 1);
    EXPECT_NE(findEntryPoint(a.addressOf("edge")), nullptr);
    EXPECT_EQ(findEntryPoint(a.addressOf("after")), nullptr);

    compile(a.addressOf("ram"));
    // The code is still translated and can be run, but without a record no lookup finds it, so it
    // will be compiled again.
    EXPECT_EQ(gBlockHeader->numEntryPoints, 0);
    EXPECT_EQ(findEntryPoint(a.addressOf("ram")), nullptr);

    // Any nonzero argument is stored as 1.
    setCacheRAM(7);
    EXPECT_EQ(gCacheRAM, 1);
    compile(a.addressOf("ram"));
    EXPECT_EQ(gBlockHeader->numEntryPoints, 2);
    BlockHeader *ramBlock = gBlockHeader;
    EXPECT_EQ(entryHeader(findEntryPoint(a.addressOf("ram"))), ramBlock);
    EXPECT_EQ(entryHeader(findEntryPoint(a.addressOf("after"))), ramBlock);

    // Clearing the flag keeps what was registered; pruning removes it, here together with the
    // block from "edge", which translated the same bytes.
    setCacheRAM(0);
    EXPECT_EQ(gCacheRAM, 0);
    EXPECT_NE(findEntryPoint(a.addressOf("ram")), nullptr);
    // A range of one byte is enough. Both blocks translated that byte, so both lose their records,
    // although one of them starts before the range.
    pruneCodeCache(a.addressOf("after"), 1);
    EXPECT_EQ(findEntryPoint(a.addressOf("ram")), nullptr);
    EXPECT_EQ(findEntryPoint(a.addressOf("after")), nullptr);
    EXPECT_EQ(findEntryPoint(a.addressOf("edge")), nullptr);
    // A pruned block stays where it is and is marked by a Glulx size of 0. Its room comes back
    // later, when the cache is compressed or reset.
    EXPECT_EQ(ramBlock->glulxSize, 0u);
    pruneCodeCache(a.addressOf("after"), 1); // twice is harmless
    // The block from "edge" and the two from "ram", the first of which had no records from the
    // start.
    EXPECT_EQ(cacheBlocks().size(), 3u);
}

// Three small functions; with one bucket every record shares one chain.
std::vector<unsigned char> threeFunctions(GlulxAsm &a) {
    a.label("rom");
    a.word32(0);
    for (const char *name : {"f1", "f2", "f3"}) {
        std::string n = name;
        a.label(n);
        a.op(0x10, {local(0), imm(1), local(0)});
        // Each function loops back to its own first instruction, so its block holds a relative
        // jump that must still be right after the block has been moved.
        a.op(0x26, {local(0), imm(10), a.to(n)});
        a.op(0x31, {local(0)});
    }
    a.label("end");
    a.op(0x120);
    return a.build();
}

TEST(Cache, PruningKeepsOtherRecordsOfTheChain) {
    GlulxAsm a;
    for (const char *name : {"f1", "f2", "f3"}) {
        a.label(name);
        a.op(0x10, {local(0), imm(1), stack()});
        a.op(0x31, {stack()});
    }
    CompilerSession s(a.build(), 156);
    ASSERT_EQ(gHashSize, 1u);
    for (const char *f : {"f1", "f2", "f3"}) compile(a.addressOf(f));
    ASSERT_EQ(cacheBlocks().size(), 3u);
    // With one bucket, the three records are linked in a single chain and the one to be removed
    // has neighbours that must stay linked.
    pruneCodeCache(a.addressOf("f2") + 3, 1); // a byte inside f2's first instruction
    EXPECT_NE(findEntryPoint(a.addressOf("f1")), nullptr);
    EXPECT_EQ(findEntryPoint(a.addressOf("f2")), nullptr);
    EXPECT_NE(findEntryPoint(a.addressOf("f3")), nullptr);
    pruneCodeCache(a.addressOf("f1"), 0); // an empty range touches nothing
    EXPECT_NE(findEntryPoint(a.addressOf("f1")), nullptr);
    // The pruned address is translated again on the next lookup.
    glui32 *code = lookupAddress(a.addressOf("f2"));
    EXPECT_EQ(decodeCode(code, blockCodeEnd(gBlockHeader))[0], "L1_local_L2_const 0 1");
    EXPECT_EQ(entryHeader(findEntryPoint(a.addressOf("f2"))), gBlockHeader);
}

TEST(Cache, CompressionKeepsBusyBlocksAndMovesThem) {
    GlulxAsm a;
    CompilerSession s(threeFunctions(a), 1600);
    std::vector<BlockHeader *> h;
    std::vector<std::vector<std::string>> labels;
    for (const char *f : {"f1", "f2", "f3"}) {
        compile(a.addressOf(f));
        h.push_back(gBlockHeader);
        labels.push_back(decodeBlock(gBlockHeader));
    }
    EXPECT_EQ(labels[1][3], "jlt_by -6"); // the loop stays inside its block
    h[0]->runCounter = 0;
    h[1]->runCounter = 100;
    h[2]->runCounter = 3;
    // Threshold: ((0 + 4) / 3 + (100 + 4) / 3 + (3 + 4) / 3) / 2 = (1 + 34 + 2) / 2 = 18.
    compressCodeCache();
    CacheLayout l = cacheLayout();
    std::vector<const BlockHeader *> blocks = cacheBlocks();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(reinterpret_cast<const glui32 *>(blocks[0]), l.codeStart);
    EXPECT_EQ(blocks[0]->runCounter, 50u);
    EXPECT_EQ(decodeBlock(blocks[0]), labels[1]);
    EntryPoint *e = findEntryPoint(a.addressOf("f2"));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(entryHeader(e), blocks[0]);
    EXPECT_EQ(entryCode(e), blockCode(blocks[0]));
    EXPECT_EQ(findEntryPoint(a.addressOf("f1")), nullptr);
    EXPECT_EQ(findEntryPoint(a.addressOf("f3")), nullptr);
    EXPECT_EQ(l.codeTop, l.codeStart + blocks[0]->compiledSize);
}

TEST(Cache, CompactionMovesEveryKeptBlockIntact) {
    GlulxAsm a;
    CompilerSession s(threeFunctions(a), 1600);
    std::vector<std::vector<std::string>> labels;
    const glui32 counts[3] = {0, 100, 60};
    int i = 0;
    for (const char *f : {"f1", "f2", "f3"}) {
        compile(a.addressOf(f));
        gBlockHeader->runCounter = counts[i++];
        labels.push_back(decodeBlock(gBlockHeader));
    }
    // Threshold: (1 + 34 + 21) / 2 = 28: f2 and f3 stay and move down by f1's size.
    compressCodeCache();
    std::vector<const BlockHeader *> blocks = cacheBlocks();
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0]->runCounter, 50u);
    EXPECT_EQ(blocks[1]->runCounter, 30u);
    // f1 is gone, so kept block b is function b + 1 of the original three.
    for (int b = 0; b < 2; b++) {
        EXPECT_EQ(decodeBlock(blocks[b]), labels[b + 1]);
        EntryPoint *e = findEntryPoint(a.addressOf(b == 0 ? "f2" : "f3"));
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(entryHeader(e), blocks[b]);
        EXPECT_EQ(entryCode(e), blockCode(blocks[b]));
    }
    EXPECT_EQ(findEntryPoint(a.addressOf("f1")), nullptr);
}

TEST(Cache, CompressionWithEveryBlockPrunedEmptiesTheCache) {
    GlulxAsm a;
    CompilerSession s(threeFunctions(a), 1600);
    for (const char *f : {"f1", "f2", "f3"}) compile(a.addressOf(f));
    // Pruning takes the records away but frees no room, which leaves compression with three dead
    // blocks and no live one to work from.
    pruneCodeCache(0, 0xFFFFFFFF);
    compressCodeCache();
    CacheLayout l = cacheLayout();
    EXPECT_EQ(l.codeTop, l.codeStart);
    for (glui32 i = 0; i < gHashSize; i++) EXPECT_EQ(gHashTable[i], 0u);
    compressCodeCache(); // and with no blocks at all
    EXPECT_EQ(cacheLayout().codeTop, l.codeStart);
}

TEST(Cache, CompressionResetsWhenKeptBlocksFillThreeQuarters) {
    GlulxAsm a;
    CompilerSession s(threeFunctions(a), 200); // 48 code words
    for (const char *f : {"f1", "f2", "f3"}) {
        compile(a.addressOf(f));
        gBlockHeader->runCounter = 10;
    }
    CacheLayout before = cacheLayout();
    ASSERT_GT(4 * (before.codeTop - before.codeStart), 3 * (48));
    compressCodeCache();
    CacheLayout l = cacheLayout();
    EXPECT_EQ(l.codeTop, l.codeStart);
    for (const char *f : {"f1", "f2", "f3"}) EXPECT_EQ(findEntryPoint(a.addressOf(f)), nullptr);
    for (glui32 *p = l.buffer; p < l.buffer + l.bufferWords; p++) ASSERT_EQ(*p, 0u);
}

TEST(Cache, ResetEmptiesEverything) {
    GlulxAsm a;
    CompilerSession s(threeFunctions(a), 1600);
    for (const char *f : {"f1", "f2", "f3"}) compile(a.addressOf(f));
    resetCodeCache();
    CacheLayout l = cacheLayout();
    EXPECT_EQ(l.codeTop, l.codeStart);
    EXPECT_EQ(l.tempStart, l.buffer + l.bufferWords);
    for (const char *f : {"f1", "f2", "f3"}) EXPECT_EQ(findEntryPoint(a.addressOf(f)), nullptr);
}

// Compiling far more code than fits: every block stays well formed and every lookup after a
// compile finds what was just compiled.
TEST(Cache, TinyCacheKeepsWorkingUnderPressure) {
    GlulxAsm a;
    std::vector<std::string> names;
    for (int i = 0; i < 40; i++) {
        names.push_back("f" + std::to_string(i));
        a.label(names.back());
        a.op(0x10, {local(0), imm(i), local(0)});
        a.op(0x31, {local(0)});
    }
    a.label("main");
    a.op(0x120);
    CompilerSession s(a.build(), 156);
    for (int round = 0; round < 5; round++) {
        for (const std::string &n : names) {
            // As the interpreter does: a block that is only a recompile is followed.
            glui32 *code = lookupAddress(a.addressOf(n));
            while (labelOfWord(*code) == label_recompile) code = compile(firstOperand(code));
            gBlockHeader->runCounter += glui32(round);
            ASSERT_EQ(decodeCode(code, blockCodeEnd(gBlockHeader))[0],
                      "L1_local_L2_const 0 " + std::to_string(n == "f0" ? 0 : std::stoi(n.substr(1))));
            ASSERT_EQ(entryHeader(findEntryPoint(a.addressOf(n))), gBlockHeader);
            CacheLayout l = cacheLayout();
            ASSERT_LE(l.codeTop, l.tempStart);
            glui32 words = 0;
            for (const BlockHeader *h : cacheBlocks()) {
                ASSERT_GT(h->compiledSize, 0);
                words += h->compiledSize;
            }
            ASSERT_EQ(words, glui32(l.codeTop - l.codeStart));
        }
    }
}

// ---- Growth ----

// Forty small functions, each one block of 13 words: a 1600-byte cache holds 28 of them.
std::vector<unsigned char> fortyFunctions(GlulxAsm &a, std::vector<std::string> &names) {
    for (int i = 0; i < 40; i++) {
        names.push_back("f" + std::to_string(i));
        a.label(names.back());
        // The 13 words are 3 of header, 3 for the fused load, 2 for add_S1_local, 2 for
        // return_L1_local and 3 for the record. 1600 bytes are 400 words less 32 buckets, and 368
        // / 13 gives 28 blocks.
        a.op(0x10, {local(0), imm(i + 1), local(0)});
        a.op(0x31, {local(0)});
    }
    return a.build();
}

// What the cache holds: each live block's lowest entry address and its labels.
std::map<glui32, std::vector<std::string>> liveBlocks() {
    std::map<glui32, std::vector<std::string>> blocks;
    for (const BlockHeader *h : cacheBlocks()) {
        // A pruned block, or one without records, cannot be found by address, so growth owes
        // nothing to it.
        if (h->glulxSize == 0 || h->numEntryPoints == 0) continue;
        // Records are in descending order of address, so the last one has the lowest address, the
        // block's start.
        blocks[recordsOf(h)[h->numEntryPoints - 1].address] = decodeBlock(h);
    }
    return blocks;
}

// Runs the forty functions round after round as the interpreter would (through the lookup,
// adding `entries` to each block's counter per visit) and returns the statistics after each
// compile that made room. Every block alive before a growth must be found afterwards with
// the same code.
std::vector<CacheStats> playRounds(const std::vector<std::string> &names, const GlulxAsm &a,
                                   int rounds, glui32 entries) {
    std::vector<CacheStats> events;
    for (int round = 0; round < rounds; round++) {
        for (const std::string &n : names) {
            const CacheStats before = gCacheStats;
            const uint64_t generation = gCacheGeneration;
            const auto blocks = liveBlocks();
            glui32 *code = lookupAddress(a.addressOf(n));
            // As the interpreter does: a block that is only a recompile is followed.
            while (labelOfWord(*code) == label_recompile) code = compile(firstOperand(code));
            const CacheStats &after = gCacheStats;
            if (after.compactions + after.resets + after.growths !=
                before.compactions + before.resets + before.growths) {
                events.push_back(after);
                EXPECT_NE(gCacheGeneration, generation);
            }
            if (after.growths != before.growths) {
                EXPECT_EQ(cacheLayout().bufferWords * 4, after.size);
                for (const auto &[address, labels] : blocks) {
                    EntryPoint *e = findEntryPoint(address);
                    if (e == nullptr) {
                        ADD_FAILURE() << "block at " << address << " lost by growth";
                        continue;
                    }
                    EXPECT_EQ(decodeBlock(entryHeader(e)), labels);
                }
            }
            EXPECT_EQ(decodeCode(code, blockCodeEnd(gBlockHeader))[0].rfind("L1_local_L2_const 0 ", 0), 0u);
            gBlockHeader->runCounter += entries;
        }
    }
    return events;
}

// Blocks that run little before the cache is full again: the first time the cache makes room
// it compacts (here dropping every block: all are below the threshold), the next time it
// doubles, moving every block, and then holds all forty functions.
TEST(Cache, GrowsWhenTheRoomMadeIsSoonUsedUp) {
    GlulxAsm a;
    std::vector<std::string> names;
    CompilerSession s(fortyFunctions(a, names), 1600);
    std::vector<CacheStats> events = playRounds(names, a, 4, 1);
    // Just two events in four rounds: once the cache has grown, nothing has to make room again.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].growths, 0u);
    EXPECT_EQ(events[0].compactions, 1u);
    EXPECT_EQ(events[1].growths, 1u);
    EXPECT_EQ(events[1].compactions, 1u);
    EXPECT_EQ(events[1].size, 3200u);
    // 3200 bytes are 800 words, and 800 / 20 = 40 is rounded up to 64.
    EXPECT_EQ(gHashSize, 64u); // laid out for the new size
    // Forty blocks take 520 words, and 800 - 64 = 736 are available.
    EXPECT_EQ(liveBlocks().size(), 40u);
}

// Blocks entered often between fills keep the cache at its size: compaction as before.
TEST(Cache, BusyBlocksAreCompactedNotGrown) {
    GlulxAsm a;
    std::vector<std::string> names;
    CompilerSession s(fortyFunctions(a, names), 1600);
    std::vector<CacheStats> events = playRounds(names, a, 4, 1000);
    EXPECT_GE(events.size(), 4u);
    EXPECT_EQ(gCacheStats.growths, 0u);
    EXPECT_EQ(gCacheStats.size, 1600u);
    EXPECT_EQ(cacheLayout().bufferWords, 400u);
}

// The limit caps the doubling; at or below the start size the cache never grows.
TEST(Cache, GrowthStopsAtTheLimit) {
    struct {
        glui32 limit, size;
        bool keepsCompacting;
    } cases[] = {{0, 1600, true}, {1600, 1600, true}, {1700, 1700, true}, {2000, 2000, false},
                 {kMaxCacheSize, 3200, false}};
    for (auto c : cases) {
        SCOPED_TRACE(c.limit);
        GlulxAsm a;
        std::vector<std::string> names;
        CompilerSession s(fortyFunctions(a, names), 1600);
        gCacheGrowthLimit = c.limit;
        playRounds(names, a, 6, 1);
        EXPECT_EQ(gCacheStats.size, c.size);
        EXPECT_EQ(cacheLayout().bufferWords, c.size / 4);
        EXPECT_EQ(gCacheStats.growths, c.size == 1600 ? 0u : 1u);
        const glui32 made = gCacheStats.compactions + gCacheStats.resets;
        playRounds(names, a, 1, 1);
        EXPECT_EQ(gCacheStats.compactions + gCacheStats.resets > made, c.keepsCompacting);
    }
}

// The limit grows with the game: four bytes for each byte of ROM, within its bounds.
TEST(Cache, GrowthLimitFollowsTheGame) {
    EXPECT_EQ(cacheGrowthLimitFor(0), kLeastGrowthLimit);
    EXPECT_EQ(cacheGrowthLimitFor(0x400000), kLeastGrowthLimit);
    EXPECT_EQ(cacheGrowthLimitFor(0x500000), 0x1400000u);
    EXPECT_EQ(cacheGrowthLimitFor(kMaxCacheSize / kCacheBytesPerRomByte), kMaxCacheSize);
    EXPECT_EQ(cacheGrowthLimitFor(0xFFFFFFFF), kMaxCacheSize);
    EXPECT_GE(kMaxCacheSize, 0x4000000u); // at least 64 MiB
}

// The start follows the game too: two bytes for each byte of ROM, at least the least asked
// for, never past the game's limit.
TEST(Cache, StartSizeFollowsTheGame) {
    struct {
        glui32 romBytes, least, start;
    } cases[] = {{0, 0x40000, 0x40000},        {0x20000, 0x40000, 0x40000},
                 {0x34500, 0x40000, 0x68A00},  {0x90900, 0x40000, 0x121200},
                 {0xF70000, 0x40000, 0x1EE0000}, {0x10000000, 0x40000, kMaxCacheSize},
                 {0x100, 0x2000000, 0x2000000}};
    for (auto c : cases) {
        EXPECT_EQ(cacheStartSizeFor(c.romBytes, c.least), c.start) << c.romBytes;
        EXPECT_LE(c.start, std::max(c.least, cacheGrowthLimitFor(c.romBytes)));
    }
}

// A cache too small for one block grows until it holds one, where a fixed one cannot run.
TEST(Cache, TooSmallForABlockGrowsUntilItFits) {
    GlulxAsm a;
    CompilerSession s(program(
                          [](GlulxAsm &g) {
                              g.op(0x150, {imm(1), imm(2), imm(3), imm(4), imm(5), imm(6),
                                           imm(7), stack()});
                          },
                          &a),
                      16);
    glui32 *code = compile(a.addressOf("code"));
    EXPECT_EQ(decodeCode(code, blockCodeEnd(gBlockHeader)).back(), "quit");
    // The block takes 3 words of header, 16 of code and 3 of record, 22 in all. 64 bytes have 15
    // words beside the bucket and 128 have 31.
    EXPECT_EQ(gCacheStats.size, 128u); // 16, 32 and 64 bytes are too small
    EXPECT_EQ(gCacheStats.growths, 3u);
    EXPECT_NE(findEntryPoint(a.addressOf("code")), nullptr);
}

// Whole runs of the generated big-code game, whose 200 routines translate to about 95 KB.
class CacheGrowth : public ::testing::Test {
protected:
    void TearDown() override {
        unloadImage();
        gCacheGrowthLimit = kGrowWithTheGame;
    }
    // Runs the game from a cache of `start` bytes; the checksum must come out right.
    void play(glui32 start, glui32 rounds = 3) {
        image = makeBigCodeGame(200, rounds, false);
        runImage(image, 0, start);
        EXPECT_EQ(ramWord(0), bigCodeChecksum(200, rounds));
    }
    std::vector<unsigned char> image;
};

TEST_F(CacheGrowth, AGameThatOverflowsItsCacheGrowsIt) {
    play(0x4000);
    // A tiny start still sees compaction first; then the cache doubles until the code fits.
    EXPECT_GE(gCacheStats.compactions, 1u);
    EXPECT_EQ(gCacheStats.size, 0x20000u);
    EXPECT_EQ(gCacheStats.growths, 3u);
}

TEST_F(CacheGrowth, AGameThatFitsNeverGrowsIt) {
    play(0x40000, 10);
    EXPECT_EQ(gCacheStats.compactions, 0u);
    EXPECT_EQ(gCacheStats.resets, 0u);
    EXPECT_EQ(gCacheStats.growths, 0u);
    EXPECT_EQ(gCacheStats.size, 0x40000u);
}

// With a limit of 0 the 16 KB cache has to run about 150 KB of code by dropping and translating
// blocks over and over, and the checksum must still be right.
TEST_F(CacheGrowth, AFixedCacheKeepsItsSize) {
    gCacheGrowthLimit = 0;
    play(0x4000);
    EXPECT_GT(gCacheStats.compactions, 10u);
    EXPECT_EQ(gCacheStats.growths, 0u);
    EXPECT_EQ(gCacheStats.size, 0x4000u);
}

TEST(Cache, InstructionThatDoesNotFitEndsTheBlockWithRecompile) {
    GlulxAsm a;
    a.label("code");
    for (int i = 0; i < 12; i++) {
        a.label("i" + std::to_string(i));
        // A fused load with two constants takes 3 words and add_S1_stack one; together with 3
        // words for a record that makes the 7 per instruction.
        a.op(0x10, {imm(1), imm(2), stack()});
    }
    a.op(0x31, {imm(0)});
    CompilerSession s(a.build(), 240); // 56 code words: header, then 7 words per instruction
    compile(a.addressOf("code"));
    std::vector<std::string> labels = decodeBlock(gBlockHeader);
    ASSERT_GE(labels.size(), 3u);
    std::string last = labels.back();
    ASSERT_EQ(last.rfind("recompile ", 0), 0u) << dumpBlock(gBlockHeader);
    // The text before the address, "recompile ", is ten characters long.
    glui32 resume = glui32(std::stoul(last.substr(10)));
    // The address must be the start of one of the twelve instructions, and not the first. A block
    // that asked for a recompile of its own start would make no progress.
    int index = -1;
    for (int i = 0; i < 12; i++)
        if (a.addressOf("i" + std::to_string(i)) == resume) index = i;
    ASSERT_GT(index, 0);
    // Two labels for each add that was translated, and the recompile.
    EXPECT_EQ(labels.size(), size_t(2 * index + 1));
    EXPECT_EQ(gBlockHeader->numEntryPoints, 1);
    EXPECT_EQ(findEntryPoint(resume), nullptr);
    // Not an exact comparison, since the instruction that did not fit may have been read already
    // and be counted in the size.
    EXPECT_GE(gBlockHeader->glulxSize, resume - a.addressOf("code"));

    // Executing the recompile compiles from there, making room first.
    glui32 *code = compile(resume);
    EXPECT_EQ(decodeCode(code, blockCodeEnd(gBlockHeader))[0], "L1_const_L2_const 1 2");
    EXPECT_NE(findEntryPoint(resume), nullptr);
}

TEST(Cache, LongFunctionIsSplitAtTheBlockLimit) {
    GlulxAsm a;
    a.label("code");
    // At 4 words per nop this would need 36,000 words, more than a block may have.
    for (int i = 0; i < 9000; i++) a.op(0x00);
    a.label("last");
    a.op(0x31, {imm(0)});
    CompilerSession s(a.build());
    compile(a.addressOf("code"));
    BlockHeader *first = gBlockHeader;
    // The size must stay below the largest signed 16-bit number.
    EXPECT_LT(first->compiledSize, 32767);
    std::vector<std::string> labels = decodeBlock(first);
    ASSERT_EQ(labels.back().rfind("recompile ", 0), 0u);
    glui32 resume = glui32(std::stoul(labels.back().substr(10)));
    // 3 header words + one word and three record words per nop stay within 32,000.
    EXPECT_EQ(resume - a.addressOf("code"), glui32((32000 - 3) / 4));
    EXPECT_EQ(first->glulxSize, resume - a.addressOf("code")); // the last nop was not read

    glui32 *code = compile(resume);
    std::vector<std::string> rest = decodeCode(code, blockCodeEnd(gBlockHeader));
    EXPECT_EQ(rest.back(), "return_L1_const 0");
    // The remaining 1001 nops give one label each, and the return gives one more.
    EXPECT_EQ(rest.size(), size_t(a.addressOf("last") - resume + 1));
}

// ---- Fatal errors ----

const char *kOutOfBounds = "^\\*\\*\\* fatal error: Out-of-bounds memory access \\*\\*\\*\n$";

TEST(CacheDeathTest, CompilingOutsideMemory) {
    // Memory ends at 0x500 here, well below 0x10000. The session is created inside the death
    // test's statement, so it exists in the child process that is expected to exit.
    GlulxAsm a;
    std::vector<unsigned char> image = program([](GlulxAsm &) {}, &a);
    EXPECT_EXIT(
        {
            CompilerSession s(image);
            compile(0x10000);
        },
        testing::ExitedWithCode(1), kOutOfBounds);
}

// An instruction cut off by the end of memory, after another: the opcode's second byte, the
// mode byte, an operand's bytes, or the whole instruction missing.
struct CutOffCase {
    const char *name;
    // The last bytes of memory; what the instruction still needs would lie beyond them.
    std::vector<uint8_t> bytes;
};
// The first byte tells how long an opcode is: 0x81 starts a two-byte one and 0xC0 a four-byte one.
// In a mode byte the low half belongs to the first operand: 0x83 is a four-byte constant copied to
// the stack, 0x8A a two-byte local offset, and 0x71 a one-byte constant stored at a four-byte
// address.
const CutOffCase kCutOffCases[] = {
    {"two-byte opcode", {0x81}},
    {"four-byte opcode", {0xC0, 0x00, 0x00}},
    {"mode byte", {0x40}},
    {"second mode byte", {0x81, 0x50, 0x11}}, // linearsearch: four mode bytes
    {"four-byte constant", {0x40, 0x83, 0x00, 0x00}},
    {"local offset", {0x40, 0x8A, 0x00}},
    {"store address", {0x40, 0x71, 0x05, 0x00}},
    {"nothing", {}},
};

// The instructions before it are translated; it ends the block with recompile, and only a
// compilation that starts at it (execution having reached it) ends the run.
TEST(CacheDeathTest, InstructionCutOffByTheEndOfMemoryEndsTheBlockWithRecompile) {
    for (const CutOffCase &c : kCutOffCases) {
        SCOPED_TRACE(c.name);
        GlulxAsm a;
        a.extraMem = 0;
        a.startRam();
        // Memory ends on a multiple of 256, so nops are added until the copy and the cut bytes
        // fill the last page exactly. With four cut bytes the nops stop at 249, the copy takes 249
        // to 251 and the cut instruction 252 to 255.
        a.label("code");
        while (a.here() % 256 != (256 - 3 - c.bytes.size()) % 256) a.op(0x00);
        a.op(0x40, {imm(7), stack()}); // copy, three bytes
        a.label("cut");
        a.bytes(c.bytes);
        std::vector<unsigned char> image = a.build();
        // Without these two conditions the instruction would not be cut off at all, as padding
        // behind it would supply the missing bytes.
        ASSERT_EQ(image.size() % 256, 0u);
        ASSERT_EQ(a.addressOf("cut") + c.bytes.size(), image.size());
        {
            // The inner braces end this session before the death test below starts one of its own
            // on the same image.
            CompilerSession s(image);
            compile(a.addressOf("code"));
            std::vector<std::string> labels = decodeBlock(gBlockHeader);
            ASSERT_GE(labels.size(), 3u);
            EXPECT_EQ(labels[labels.size() - 3], "L1_const 7");
            EXPECT_EQ(labels[labels.size() - 2], "S1_stack");
            EXPECT_EQ(labels.back(), "recompile " + std::to_string(a.addressOf("cut")));
            // The cut instruction gets no entry point, so a lookup cannot mistake it for
            // translated code.
            EXPECT_EQ(findEntryPoint(a.addressOf("cut")), nullptr);
        }
        EXPECT_EXIT(
            {
                CompilerSession s(image);
                compile(a.addressOf("cut"));
            },
            testing::ExitedWithCode(1), kOutOfBounds);
    }
}

// A ROM operand is folded into a constant, except for bytes the accessors cannot read (the last
// ones below RAMSTART when memory ends there): those are read when the instruction runs.
TEST(Cache, RomOperandsBeyondTheEndOfMemoryAreReadAtRunTime) {
    GlulxAsm a;
    // With no extra memory and the image filled up to a multiple of 256, RAM starts where memory
    // ends: there is no RAM, and a read close below RAMSTART can run past the end.
    a.extraMem = 0;
    a.label("code");
    a.op(0x40, {mem32(0), stack()});
    a.label("last");
    a.op(0x40, {mem32(0), stack()});
    a.op(0x31, {imm(0)});
    while (a.here() % 256 != 0) a.byte(0);
    std::vector<unsigned char> image = a.build();
    const glui32 end = glui32(image.size());
    // The address is filled in after the build, because it depends on the image's size. It follows
    // the opcode and the mode byte, hence + 2. Two of the four bytes it names lie beyond the end.
    putBE32(image, a.addressOf("last") + 2, end - 2); // four bytes from two below the end
    CompilerSession s(image);
    ASSERT_EQ(gRamStart, end);
    ASSERT_EQ(gEndMem, end);
    compile(a.addressOf("code"));
    // The first operand reads address 0, where the image's magic number "Glul" is 0x476C756C, and
    // is folded. The second keeps its address, so its failure comes when the instruction runs and
    // not while it is compiled.
    EXPECT_EQ(decodeBlock(gBlockHeader),
              (std::vector<std::string>{"L1_const " + std::to_string(0x476C756C), "S1_stack",
                                        "L1_addr " + std::to_string(end - 2), "S1_stack",
                                        "return_L1_const 0"}));
}

// Both the soft and the hard limit are lowered, and an ordinary process cannot raise the hard
// limit again, so this is to be called in a child process, as the death test does.
void limitAddressSpace(rlim_t bytes) {
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = bytes;
    setrlimit(RLIMIT_AS, &limit);
}

// The child may use 256 MB of address space and asks for a cache of almost 4 GB, so the allocation
// fails whatever the machine has.
TEST(CacheDeathTest, CacheAllocationFailure) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit allows";
#endif
    EXPECT_EXIT(
        {
            limitAddressSpace(256u << 20);
            initCompiler(0xFFFFFF00);
        },
        testing::ExitedWithCode(1), "^\\*\\*\\* fatal error: Couldn't allocate code cache \\*\\*\\*\n$");
}

TEST(CacheDeathTest, CacheTooSmallForAnyBlock) {
    // Sixteen bytes are four words. One is the bucket, and the three left hold a block's header
    // with no room for code. Growth is switched off in the child, as the cache would otherwise
    // double until the block fits.
    GlulxAsm a;
    std::vector<unsigned char> image = program([](GlulxAsm &g) { g.op(0x31, {imm(0)}); }, &a);
    EXPECT_EXIT(
        {
            CompilerSession s(image, 16);
            gCacheGrowthLimit = 0;
            compile(a.addressOf("code"));
        },
        testing::ExitedWithCode(1),
        "^\\*\\*\\* fatal error: Code cache is too small for the game's code \\*\\*\\*\n$");
}

// An instruction that cannot fit even into the empty cache would recompile itself for ever.
TEST(CacheDeathTest, InstructionLargerThanTheEmptyCache) {
    // The search with seven constants and a store needs 15 words of code, more than the whole code
    // area of 14 words even before the header. A recompile label would fit, but following it would
    // lead to the same instruction again.
    GlulxAsm a;
    std::vector<unsigned char> image = program(
        [](GlulxAsm &g) {
            g.op(0x150, {imm(1), imm(2), imm(3), imm(4), imm(5), imm(6), imm(7), stack()});
        },
        &a);
    EXPECT_EXIT(
        {
            CompilerSession s(image, 60); // 15 words: 14 of code area
            gCacheGrowthLimit = 0;
            compile(a.addressOf("code"));
        },
        testing::ExitedWithCode(1),
        "^\\*\\*\\* fatal error: Code cache is too small for the game's code \\*\\*\\*\n$");
}

} // namespace
