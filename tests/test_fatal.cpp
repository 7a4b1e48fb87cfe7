// test_fatal.cpp: fatal errors through the zorv binary: the game's text comes out before the
// fatal line when both streams go to one file, and --fatal-detail adds the line that names
// the function, the instruction and the memory address where the run stopped.

#include <gtest/gtest.h>

#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

#include "execution.h"
#include "glulxasm.h"
#include "run.h"

namespace {

enum : uint32_t { opStreamstr = 0x72, opSaveundo = 0x125, opRestoreundo = 0x126 };
enum : uint32_t { glkWindowGetRock = 0x21 };

std::string hex(uint32_t v) {
    char text[16];
    snprintf(text, sizeof text, "0x%08x", v);
    return text;
}

std::string fatalLine(const std::string &message) {
    return "*** fatal error: " + message + " ***\n";
}

// An address well past the end of every game below.
constexpr uint32_t kFar = 0x00FFFF00;

class FatalTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir.path.empty()); }

    std::string write(const std::vector<unsigned char> &image) {
        const std::string path = dir.file("game.ulx");
        writeFile(path, std::string((const char *)image.data(), image.size()));
        return path;
    }

    // Runs zorv -q with options on the game at path, both streams sent to one file, and
    // returns the file.
    std::string runIntoOneFile(const std::string &path, const std::string &options) {
        const std::string out = dir.file("out.txt");
        RunResult r = runProgram("/bin/sh", {"-c", "\"$0\" -q " + options + " \"$1\" > \"$2\" 2>&1",
                                             ZORV_BINARY, path, out});
        EXPECT_EQ(r.status, 1);
        return readFile(out);
    }

    TempDir dir;
};

// Opens a text window and makes it current, then prints text through streamchar.
void openWindowAndPrint(GlulxAsm &a, const std::string &text) {
    a.openWindow(local(0));
    a.op(gop::setiosys, {k(2), zero()});
    for (char c : text) a.op(gop::streamchar, {k((unsigned char)c)});
}

// The last words are still in stdio's buffer, and with --wrap the last word also waits in
// the library's, when the fault comes.
TEST_F(FatalTest, TheGamesTextComesBeforeTheFatalLine) {
    GlulxAsm a;
    a.function("main", 0xC1, 1);
    openWindowAndPrint(a, "First line.\nBefore the fault.");
    const uint32_t at = a.op(gop::div, {k(1), zero(), discard()});
    a.op(gop::return_, {zero()});
    const std::string game = write(a.build());

    const std::string text = "First line.\nBefore the fault.";
    const std::string fatal = fatalLine("Divide by zero");
    const std::string detail = "zorv: in function " + hex(a.addressOf("main")) + " at " +
                               hex(at) + "\n";
    EXPECT_EQ(runIntoOneFile(game, ""), text + fatal);
    EXPECT_EQ(runIntoOneFile(game, "--wrap"), text + fatal);
    EXPECT_EQ(runIntoOneFile(game, "--fatal-detail"), text + fatal + detail);
    EXPECT_EQ(runIntoOneFile(game, "--wrap --fatal-detail"), text + fatal + detail);
    // Apart, the streams hold what they did before.
    RunResult r = runZorv({"-q", game});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, text);
    EXPECT_EQ(r.err, fatal);
    // A standard output that cannot take the text when it is flushed (a full disk) changes
    // nothing on standard error: the failed write is not reported over the fatal error.
    for (const char *options : {"", "--wrap"}) {
        SCOPED_TRACE(options);
        r = runProgram("/bin/sh",
                       {"-c", std::string("\"$0\" -q ") + options + " \"$1\" > /dev/full",
                        ZORV_BINARY, game});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, fatal);
    }
}

// A faulting game: build() writes it and returns the place line that --fatal-detail adds.
struct Fault {
    const char *name;
    const char *message;
    std::function<std::string(GlulxAsm &)> build;
};

std::string place(const std::string &function, const std::string &instruction,
                  const std::string &access = "") {
    return "zorv: in function " + function + " at " + instruction +
           (access.empty() ? "" : ", accessing " + access) + "\n";
}

// main calls f, which runs body; body returns the fault's line given f's address.
Fault inF(const char *name, const char *message,
          std::function<std::string(GlulxAsm &, const std::string &f)> body) {
    return {name, message, [body](GlulxAsm &a) {
                a.function("main", 0xC1, 0);
                a.op(gop::callf, {a.ref("f"), discard()});
                a.op(gop::return_, {zero()});
                a.function("f", 0xC1, 2);
                const std::string line = body(a, hex(a.addressOf("f")));
                a.op(gop::return_, {zero()});
                a.function("g", 0xC1, 0);
                a.op(gop::return_, {k(1)});
                return line;
            }};
}

const std::vector<Fault> &faults() {
    static const std::vector<Fault> list = {
        inF("read past the end of memory", "Out-of-bounds memory access",
            [](GlulxAsm &a, const std::string &f) {
                const uint32_t at = a.op(gop::copy, {mem32(kFar), local(0)});
                return place(f, hex(at), hex(kFar));
            }),
        inF("write below RAM", "Out-of-bounds memory access",
            [](GlulxAsm &a, const std::string &f) {
                const uint32_t at = a.op(gop::copy, {k(7), mem32(0x40)});
                return place(f, hex(at), hex(0x40));
            }),
        inF("array read at a computed address", "Out-of-bounds memory access",
            [](GlulxAsm &a, const std::string &f) {
                const uint32_t at = a.op(gop::aload, {imm32(kFar), k(3), local(0)});
                return place(f, hex(at), hex(kFar + 12));
            }),
        // The instruction is found deep in a block: after a loop inside it and a return
        // into its middle.
        inF("divide by zero", "Divide by zero",
            [](GlulxAsm &a, const std::string &f) {
                a.label("loop");
                a.op(gop::add, {local(0), k(1), local(0)});
                a.op(gop::jlt, {local(0), k(3), a.to("loop")});
                a.op(gop::callf, {a.ref("g"), local(4)});
                const uint32_t at = a.op(gop::div, {local(0), zero(), discard()});
                return place(f, hex(at));
            }),
        // Each call finds the stack full, in a frame of f, at its call of f.
        inF("stack overflow", "Stack overflow",
            [](GlulxAsm &a, const std::string &f) {
                const uint32_t at = a.op(gop::callf, {a.ref("f"), discard()});
                return place(f, hex(at));
            }),
        inF("an opcode that does not exist", "Illegal instruction",
            [](GlulxAsm &a, const std::string &f) {
                a.op(gop::nop);
                const uint32_t at = a.op(0x7F);
                return place(f, hex(at));
            }),
        inF("a string that is not one", "Value used in streamstr was not a string",
            [](GlulxAsm &a, const std::string &f) {
                const uint32_t at = a.op(opStreamstr, {a.ref("f")});
                return place(f, hex(at));
            }),
        inF("a Glk call on a window that does not exist", "Reference to nonexistent Glk object.",
            [](GlulxAsm &a, const std::string &f) {
                a.op(gop::copy, {k(12345), stack()});
                const uint32_t at = a.op(gop::glk, {k(glkWindowGetRock), k(1), discard()});
                return place(f, hex(at));
            }),
        // The code there cannot even be translated: the place is the address being
        // translated, marked so.
        inF("a jump past the end of memory", "Out-of-bounds memory access",
            [](GlulxAsm &a, const std::string &f) {
                a.op(gop::jumpabs, {imm32(kFar)});
                return place(f, hex(kFar) + " (translating)", hex(kFar));
            }),
        // Code in RAM gets no entry points while RAM is not cached; its block is still
        // placed.
        {"code in RAM", "Divide by zero",
         [](GlulxAsm &a) {
             a.function("main", 0xC1, 0);
             a.op(gop::callf, {a.ref("f"), discard()});
             a.op(gop::return_, {zero()});
             a.startRam();
             a.function("f", 0xC1, 1);
             a.op(gop::copy, {imm8(5), local(0)});
             const uint32_t at = a.op(gop::div, {local(0), zero(), discard()});
             a.op(gop::return_, {zero()});
             return place(hex(a.addressOf("f")), hex(at));
         }},
        // The same function changes its own code before the fault: the instruction can no
        // longer be told from the compiled code, so it is unknown.
        {"code changed after it was translated", "Divide by zero",
         [](GlulxAsm &a) {
             a.function("main", 0xC1, 0);
             a.op(gop::callf, {a.ref("f"), discard()});
             a.op(gop::return_, {zero()});
             a.startRam();
             a.function("f", 0xC1, 1);
             // copy 5 -> local 0: opcode, modes, then the constant byte.
             const uint32_t changed = a.op(gop::copy, {imm8(5), local8(0)}) + 2;
             a.op(gop::copyb, {imm8(6), mem32(changed)});
             a.op(gop::div, {local(0), zero(), discard()});
             a.op(gop::return_, {zero()});
             return place(hex(a.addressOf("f")), "unknown");
         }},
        // After undo the frame comes from the undo record, which does not hold its function.
        {"in a frame restored by undo", "Divide by zero",
         [](GlulxAsm &a) {
             a.function("main", 0xC1, 1);
             a.op(opSaveundo, {local(0)});
             a.op(gop::jne, {local(0), zero(), a.to("restored")});
             a.op(opRestoreundo, {discard()});
             a.op(gop::return_, {zero()});
             a.label("restored");
             const uint32_t at = a.op(gop::div, {k(1), zero(), discard()});
             a.op(gop::return_, {zero()});
             return place("restored", hex(at));
         }},
        // Entering the start function: no function runs yet.
        {"a start function that is not one", "Not a function",
         [](GlulxAsm &a) {
             a.label("main");
             a.bytes({0x12, 0x00, 0x00});
             return place("none", "none");
         }},
    };
    return list;
}

TEST_F(FatalTest, FatalDetailNamesTheFunctionTheInstructionAndTheAddress) {
    for (const Fault &fault : faults()) {
        SCOPED_TRACE(fault.name);
        GlulxAsm a;
        const std::string line = fault.build(a);
        const std::string game = write(a.build());

        RunResult plain = runZorv({"-q", game});
        EXPECT_EQ(plain.status, 1);
        EXPECT_EQ(plain.err, fatalLine(fault.message));

        RunResult detailed = runZorv({"-q", "--fatal-detail", game});
        EXPECT_EQ(detailed.status, 1);
        EXPECT_EQ(detailed.out, plain.out);
        EXPECT_EQ(detailed.err, fatalLine(fault.message) + line);
    }
}

// Before the loop runs there is no function and no instruction.
TEST_F(FatalTest, FatalDetailBeforeTheGameRuns) {
    writeFile(dir.file("small.ulx"), "Glul0000");
    RunResult r = runZorv({"-q", "--fatal-detail", dir.file("small.ulx")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, fatalLine("This file is too small to be a valid glulx gamefile") +
                         place("none", "none"));

    // A game file that cannot be opened is no fault of a game: its one line has no place.
    r = runZorv({"-q", "--fatal-detail", dir.file("missing.ulx")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(ZORV_BINARY) + ": cannot open game file " +
                         dir.file("missing.ulx") + ": No such file or directory\n");
}

} // namespace
