// test_profile.cpp: the profile of --profile and --profile-stacks: exact counts on a game with a
// known call tree, the profile's frames kept in step through throw, undo, restore and restart,
// the files written at every end of the run, the names of an Inform debug file (read by the
// analyser authors use), and the options' errors.

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <map>
#include <regex>
#include <sstream>

#include "execution.h"
#include "glulxasm.h"
#include "remote.h"
#include "run.h"

namespace {

struct Entry {
    uint64_t calls = 0, accelerated = 0, totalOps = 0, selfOps = 0;
    double totalTime = 0, selfTime = 0;
    unsigned maxDepth = 0, maxStackUse = 0;
};
using CallPair = std::pair<uint32_t, uint32_t>;

struct Profile {
    bool whole = false; // the text is one <profile> element from start to end
    std::map<uint32_t, Entry> functions;
    std::map<CallPair, uint64_t> calls;
};

Profile parseProfile(const std::string &text) {
    Profile p;
    p.whole = text.rfind("<profile>\n", 0) == 0 && text.size() >= 11 &&
              text.compare(text.size() - 11, 11, "</profile>\n") == 0;
    static const std::regex function(
        "  <function addr=\"([0-9a-f]+)\" call_count=\"(\\d+)\" accel_count=\"(\\d+)\" "
        "total_ops=\"(\\d+)\" total_time=\"(\\d+\\.\\d{6})\" self_ops=\"(\\d+)\" "
        "self_time=\"(\\d+\\.\\d{6})\" max_depth=\"(\\d+)\" max_stack_use=\"(\\d+)\" />");
    static const std::regex calls(
        "  <calls fromaddr=\"([0-9a-f]+)\" toaddr=\"([0-9a-f]+)\" count=\"(\\d+)\" />");
    std::istringstream in(text);
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_match(line, m, function)) {
            Entry &e = p.functions[uint32_t(std::stoul(m[1], nullptr, 16))];
            e.calls = std::stoull(m[2]);
            e.accelerated = std::stoull(m[3]);
            e.totalOps = std::stoull(m[4]);
            e.totalTime = std::stod(m[5]);
            e.selfOps = std::stoull(m[6]);
            e.selfTime = std::stod(m[7]);
            e.maxDepth = unsigned(std::stoul(m[8]));
            e.maxStackUse = unsigned(std::stoul(m[9]));
        } else if (std::regex_match(line, m, calls)) {
            p.calls[{uint32_t(std::stoul(m[1], nullptr, 16)),
                     uint32_t(std::stoul(m[2], nullptr, 16))}] = std::stoull(m[3]);
        } else if (line != "<profile>" && line != "</profile>") {
            p.whole = false;
        }
    }
    return p;
}

// Collapsed stacks: "path count" lines.
std::map<std::string, uint64_t> parseStacks(const std::string &text) {
    std::map<std::string, uint64_t> stacks;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const size_t space = line.rfind(' ');
        if (space == std::string::npos) {
            stacks["<bad line> " + line] = 0;
            continue;
        }
        stacks[line.substr(0, space)] += std::stoull(line.substr(space + 1));
    }
    return stacks;
}

struct ProfiledRun {
    RunResult result;
    std::string profileText, stacksText;
    Profile profile;
    std::map<std::string, uint64_t> stacks;
};

// Plays image with --profile and --profile-stacks (and extra options before the game) in a
// fresh directory.
ProfiledRun profiledRun(const std::vector<unsigned char> &image,
                        const std::vector<std::string> &extra = {},
                        const std::string &input = "") {
    TempDir dir;
    writeFile(dir.file("game.ulx"), std::string(image.begin(), image.end()));
    std::vector<std::string> args = {"-q", "--profile", dir.file("profile.xml"),
                                     "--profile-stacks", dir.file("stacks.txt")};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(dir.file("game.ulx"));
    ProfiledRun r;
    r.result = runZorv(args, input, 20.0, dir.path);
    r.profileText = readFile(dir.file("profile.xml"));
    r.stacksText = readFile(dir.file("stacks.txt"));
    r.profile = parseProfile(r.profileText);
    r.stacks = parseStacks(r.stacksText);
    return r;
}

std::string hexName(uint32_t address) {
    char text[16];
    snprintf(text, sizeof text, "0x%x", address);
    return text;
}

// What holds of every profile, however the run went: every instruction counted once (the
// functions' own counts and the stacks' lines add up to the same total, and no function's own
// count or time exceeds its total) and no time below zero.
void expectConsistent(const ProfiledRun &r, uint64_t total) {
    EXPECT_TRUE(r.profile.whole) << r.profileText;
    uint64_t self = 0;
    for (const auto &[address, e] : r.profile.functions) {
        self += e.selfOps;
        EXPECT_LE(e.selfOps, e.totalOps) << hexName(address);
        EXPECT_GE(e.selfTime, 0) << hexName(address);
        EXPECT_LE(e.selfTime, e.totalTime + 1e-6) << hexName(address);
        EXPECT_LE(e.accelerated, e.calls) << hexName(address);
    }
    EXPECT_EQ(self, total) << r.profileText;
    uint64_t stacked = 0;
    for (const auto &[path, count] : r.stacks) {
        EXPECT_GT(count, 0u) << path;
        stacked += count;
    }
    EXPECT_EQ(stacked, total) << r.stacksText;
}

// The known call tree. main (20 instructions of its own) calls A three times in a loop; A (3)
// calls C (1, a branch that returns); B catches what E throws two frames further down, through
// D; Z is accelerated; the output filter F (1) runs under @streamchar; glk_gestalt is one Glk
// call; main ends by a tail call of T (1), which returns from the outermost frame.
std::vector<unsigned char> callTreeGame(GlulxAsm &a) {
    a.function("main", 0xC1, 1);
    a.op(gop::copy, {k(3), local(0)});
    a.label("loop");
    a.op(gop::callf, {a.ref("A"), discard()});
    a.op(gop::sub, {local(0), k(1), local(0)});
    a.op(gop::jnz, {local(0), a.to("loop")});
    a.op(gop::callf, {a.ref("B"), discard()});
    a.op(0x180, {k(1), a.ref("Z")}); // accelfunc: Z becomes Z__Region
    a.op(gop::callfi, {a.ref("Z"), zero(), discard()});
    a.op(gop::setiosys, {k(1), a.ref("F")});
    a.op(gop::streamchar, {k('A')});
    a.op(gop::setiosys, {zero(), zero()});
    a.glk(0x0004, {zero(), zero()}); // two copies and the call
    a.op(gop::tailcall, {a.ref("T"), zero()});
    a.function("A", 0xC1, 1);
    a.op(gop::add, {k(1), k(2), local(0)});
    a.op(gop::callf, {a.ref("C"), discard()});
    a.op(gop::return_, {local(0)});
    a.function("C", 0xC1, 0);
    a.op(gop::jz, {zero(), imm(1)}); // returns 1
    a.op(gop::return_, {zero()});
    a.function("B", 0xC1, 1);
    a.op(gop::catch_, {local(0), a.to("body")});
    a.op(gop::return_, {local(0)}); // where the throw lands
    a.label("body");
    a.op(gop::callfi, {a.ref("D"), local(0), discard()});
    a.op(gop::return_, {zero()});
    a.function("D", 0xC1, 1);
    a.op(gop::callfi, {a.ref("E"), local(0), discard()});
    a.op(gop::return_, {zero()});
    a.function("E", 0xC1, 1);
    a.op(gop::throw_, {k(9), local(0)});
    a.function("F", 0xC1, 1);
    a.op(gop::return_, {zero()});
    a.function("Z", 0xC1, 1);
    a.op(gop::return_, {k(5)});
    a.function("T", 0xC1, 0);
    a.op(gop::return_, {zero()});
    return a.build();
}

TEST(Profile, AKnownCallTreeCountsExactly) {
    GlulxAsm a;
    const std::vector<unsigned char> image = callTreeGame(a);
    const ProfiledRun r = profiledRun(image, {"--profcalls"});
    ASSERT_EQ(r.result.status, 0) << r.result.err;
    EXPECT_EQ(r.result.err, "");
    auto at = [&](const char *name) { return a.addressOf(name); };
    struct Expected {
        uint32_t address;
        uint64_t calls, accelerated, totalOps, selfOps;
        unsigned maxDepth;
    };
    const Expected expected[] = {
        {at("main"), 1, 0, 38, 20, 0}, {at("A"), 3, 0, 12, 9, 1}, {at("C"), 3, 0, 3, 3, 2},
        {at("B"), 1, 0, 5, 3, 1},      {at("D"), 1, 0, 2, 1, 2},  {at("E"), 1, 0, 1, 1, 3},
        {at("Z"), 1, 1, 0, 0, 1},      {0xE0000001, 1, 0, 1, 0, 1}, {at("F"), 1, 0, 1, 1, 1},
        {0xF0000004, 1, 0, 0, 0, 1},   {at("T"), 1, 0, 1, 1, 0},
    };
    EXPECT_EQ(r.profile.functions.size(), std::size(expected)) << r.profileText;
    for (const Expected &e : expected) {
        SCOPED_TRACE(hexName(e.address));
        ASSERT_EQ(r.profile.functions.count(e.address), 1u) << r.profileText;
        const Entry &got = r.profile.functions.at(e.address);
        EXPECT_EQ(got.calls, e.calls);
        EXPECT_EQ(got.accelerated, e.accelerated);
        EXPECT_EQ(got.totalOps, e.totalOps);
        EXPECT_EQ(got.selfOps, e.selfOps);
        EXPECT_EQ(got.maxDepth, e.maxDepth);
    }
    // Words in the frame at its calls and returns: main and A hold one local, C none; E
    // never returns.
    EXPECT_EQ(r.profile.functions.at(at("main")).maxStackUse, 4u);
    EXPECT_EQ(r.profile.functions.at(at("A")).maxStackUse, 4u);
    EXPECT_EQ(r.profile.functions.at(at("C")).maxStackUse, 3u);
    EXPECT_EQ(r.profile.functions.at(at("E")).maxStackUse, 0u);

    const std::map<CallPair, uint64_t> calls = {
        {{at("main"), at("A")}, 3}, {{at("A"), at("C")}, 3},       {{at("main"), at("B")}, 1},
        {{at("B"), at("D")}, 1},    {{at("D"), at("E")}, 1},       {{at("main"), at("Z")}, 1},
        {{at("main"), 0xE0000001}, 1}, {{0xE0000001, at("F")}, 1}, {{at("main"), 0xF0000004}, 1},
    };
    EXPECT_EQ(r.profile.calls, calls);

    const std::string m = hexName(at("main")), b = m + ";" + hexName(at("B"));
    const std::map<std::string, uint64_t> stacks = {
        {m, 20},
        {m + ";" + hexName(at("A")), 9},
        {m + ";" + hexName(at("A")) + ";" + hexName(at("C")), 3},
        {b, 3},
        {b + ";" + hexName(at("D")), 1},
        {b + ";" + hexName(at("D")) + ";" + hexName(at("E")), 1},
        {m + ";@streamchar;" + hexName(at("F")), 1},
        {hexName(at("T")), 1},
    };
    EXPECT_EQ(r.stacks, stacks) << r.stacksText;
    expectConsistent(r, 39);

    // The same run without --profcalls has no calls, and the game's output is the same.
    const ProfiledRun plain = profiledRun(image);
    EXPECT_TRUE(plain.profile.calls.empty());
    EXPECT_EQ(plain.profile.functions.size(), std::size(expected));
    EXPECT_EQ(plain.result.out, r.result.out);
}

// main, whose call of S saves (undo, or a game in a memory stream) and whose call of R
// restores it: the profile then stands in S again, called once, with R's frame ended.
// saveOp and restoreOp emit the two; setup and the instructions each adds are counted.
struct SaveRestoreGame {
    GlulxAsm a;
    AsmOperand v(int i) const { return a.memAt("v", 4 * i); }
    std::vector<unsigned char> build(const std::function<void(GlulxAsm &)> &setup,
                                     const std::function<void(GlulxAsm &)> &saveOp,
                                     const std::function<void(GlulxAsm &)> &restoreOp) {
        a.function("main", 0xC1, 1);
        setup(a);
        a.op(gop::callf, {a.ref("S"), local(0)});
        a.op(gop::jnz, {local(0), a.to("done")});
        a.op(gop::callf, {a.ref("R"), discard()});
        a.label("done");
        a.op(gop::return_, {zero()});
        a.function("S", 0xC1, 1);
        saveOp(a); // stores its result in local 0
        a.op(gop::jeq, {local(0), k(0xFFFFFFFF), a.to("after")});
        a.op(gop::return_, {zero()});
        a.label("after");
        a.op(gop::return_, {k(1)});
        a.function("R", 0xC1, 1);
        restoreOp(a);
        a.op(gop::return_, {zero()}); // reached only when the restore failed
        a.startRam();
        a.label("v");
        for (int i = 0; i < 4; i++) a.word32(0);
        a.label("buf");
        for (int i = 0; i < 4096; i++) a.byte(0);
        return a.build();
    }
};

constexpr uint32_t kStreamOpenMemory = 0x43, kStreamSetPosition = 0x45;

// The setup of a save into a memory stream: the Glk I/O system, and the stream opened (6
// instructions).
void memoryStreamSetup(GlulxAsm &a, AsmOperand stream) {
    a.op(gop::setiosys, {k(2), zero()});                                  // 1
    a.glk(kStreamOpenMemory, {a.ref("buf"), k(4096), k(3), zero()}, stream); // 5
}

TEST(Profile, UndoAndRestoreBringTheSavedFramesBack) {
    struct Case {
        const char *name;
        std::function<std::vector<unsigned char>(SaveRestoreGame &)> make;
        uint64_t mainSelf, sSelf, rSelf;
    };
    const Case cases[] = {
        {"undo",
         [](SaveRestoreGame &g) {
             return g.build([](GlulxAsm &) {},
                     [](GlulxAsm &a) { a.op(gop::saveundo, {local(0)}); },
                     [](GlulxAsm &a) { a.op(gop::restoreundo, {discard()}); });
         },
         5, 5, 1},
        {"restore",
         [](SaveRestoreGame &g) {
             const AsmOperand stream = g.v(0);
             return g.build([stream](GlulxAsm &a) { memoryStreamSetup(a, stream); },
                     [stream](GlulxAsm &a) { a.op(gop::save, {stream, local(0)}); },
                     [stream](GlulxAsm &a) {
                         a.glk(kStreamSetPosition, {stream, zero(), zero()}); // 4
                         a.op(gop::restore, {stream, discard()});
                     });
         },
         11, 5, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SaveRestoreGame g;
        const ProfiledRun r = profiledRun(c.make(g));
        ASSERT_EQ(r.result.status, 0) << r.result.err;
        const uint32_t main = g.a.addressOf("main"), s = g.a.addressOf("S"),
                       rr = g.a.addressOf("R");
        ASSERT_EQ(r.profile.functions.count(s), 1u) << r.profileText;
        const Entry &se = r.profile.functions.at(s), &re = r.profile.functions.at(rr);
        EXPECT_EQ(r.profile.functions.at(main).selfOps, c.mainSelf);
        EXPECT_EQ(se.calls, 1u);
        EXPECT_EQ(se.selfOps, c.sSelf); // three before the save, two after the restore
        EXPECT_EQ(se.totalOps, c.sSelf);
        EXPECT_EQ(re.calls, 1u);
        EXPECT_EQ(re.selfOps, c.rSelf);
        const uint64_t total = c.mainSelf + c.sSelf + c.rSelf;
        EXPECT_EQ(r.profile.functions.at(main).totalOps, total);
        EXPECT_EQ(r.stacks.at(hexName(main) + ";" + hexName(s)), c.sSelf);
        expectConsistent(r, total);
    }
}

// A saved stack the profile does not remember (here: pushed out by 300 later undo records)
// is taken as far as it matches the running stack frame for frame: R, whose frame stands where
// S's stood, goes on to count what S runs after the restore. Nothing is lost or negative.
TEST(Profile, AStackSavedElsewhereKeepsWhatItShares) {
    SaveRestoreGame g;
    const AsmOperand stream = g.v(0);
    const std::vector<unsigned char> image = g.build(
        [stream](GlulxAsm &a) { memoryStreamSetup(a, stream); },
        [stream](GlulxAsm &a) { a.op(gop::save, {stream, local(0)}); },
        [stream](GlulxAsm &a) {
            a.op(gop::copy, {k(300), local(0)});
            a.label("undos");
            a.op(gop::saveundo, {discard()});
            a.op(gop::sub, {local(0), k(1), local(0)});
            a.op(gop::jnz, {local(0), a.to("undos")});
            a.glk(kStreamSetPosition, {stream, zero(), zero()});
            a.op(gop::restore, {stream, discard()});
        });
    const ProfiledRun r = profiledRun(image);
    ASSERT_EQ(r.result.status, 0) << r.result.err;
    const uint32_t main = g.a.addressOf("main"), s = g.a.addressOf("S"),
                   rr = g.a.addressOf("R");
    EXPECT_EQ(r.profile.functions.at(main).selfOps, 11u);
    EXPECT_EQ(r.profile.functions.at(s).selfOps, 3u);
    EXPECT_EQ(r.profile.functions.at(rr).calls, 1u);
    EXPECT_EQ(r.profile.functions.at(rr).selfOps, 1u + 900 + 4 + 1 + 2);
    expectConsistent(r, 11 + 3 + 908);
}

// restart, two frames down: every frame ends, and main is called again.
TEST(Profile, RestartEndsEveryFrame) {
    GlulxAsm a;
    a.function("main", 0xC1, 0);
    a.op(gop::protect, {a.ref("counter"), k(4)});
    a.op(gop::add, {a.memAt("counter"), k(1), a.memAt("counter")});
    a.op(gop::jgt, {a.memAt("counter"), k(1), a.to("done")});
    a.op(gop::callf, {a.ref("X"), discard()});
    a.label("done");
    a.op(gop::return_, {zero()});
    a.function("X", 0xC1, 0);
    a.op(gop::callf, {a.ref("Y"), discard()});
    a.function("Y", 0xC1, 0);
    a.op(gop::restart);
    a.startRam();
    a.label("counter");
    a.word32(0);
    const ProfiledRun r = profiledRun(a.build());
    ASSERT_EQ(r.result.status, 0) << r.result.err;
    const Entry &main = r.profile.functions.at(a.addressOf("main"));
    EXPECT_EQ(main.calls, 2u);
    EXPECT_EQ(main.selfOps, 8u);
    EXPECT_EQ(main.totalOps, 10u);
    EXPECT_EQ(r.profile.functions.at(a.addressOf("Y")).totalOps, 1u);
    expectConsistent(r, 10);
}

// The files are written however the run ends, with the frames still open ended then.
TEST(Profile, TheFilesAreWrittenAtEveryEnd) {
    constexpr uint32_t kExit = 0x01, kRequestLine = 0xD0, kSelect = 0xC0;
    struct Case {
        const char *name;
        std::function<void(GlulxAsm &)> ending; // what X does
        int status;
        std::vector<std::string> options; // before the game, with and without the profile
    };
    const Case cases[] = {
        {"the game returns", [](GlulxAsm &a) { a.op(gop::return_, {zero()}); }, 0},
        {"quit", [](GlulxAsm &a) { a.op(gop::quit); }, 0},
        {"glk_exit", [](GlulxAsm &a) { a.glk(kExit, {}); }, 0},
        {"a fatal error", [](GlulxAsm &a) { a.op(gop::div, {k(1), zero(), discard()}); }, 1},
        {"a fatal error with its place",
         [](GlulxAsm &a) { a.op(gop::div, {k(1), zero(), discard()}); }, 1, {"--fatal-detail"}},
        {"the end of input",
         [](GlulxAsm &a) {
             a.openWindow(a.memAt("win"));
             a.glk(kRequestLine, {a.memAt("win"), a.ref("line"), k(16), zero()});
             a.glk(kSelect, {a.ref("event")});
         },
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GlulxAsm a;
        a.function("main", 0xC1, 0);
        a.op(gop::callf, {a.ref("X"), discard()});
        a.op(gop::return_, {zero()});
        a.function("X", 0xC1, 0);
        c.ending(a);
        a.op(gop::return_, {zero()});
        a.startRam();
        a.label("win");
        a.word32(0);
        a.label("event");
        for (int i = 0; i < 4; i++) a.word32(0);
        a.label("line");
        for (int i = 0; i < 16; i++) a.byte(0);
        const std::vector<unsigned char> image = a.build();
        const ProfiledRun r = profiledRun(image, c.options);
        EXPECT_EQ(r.result.status, c.status) << r.result.err;
        ASSERT_EQ(r.profile.functions.count(a.addressOf("X")), 1u) << r.profileText;
        EXPECT_EQ(r.profile.functions.at(a.addressOf("X")).calls, 1u);
        const uint64_t total = r.profile.functions.at(a.addressOf("main")).totalOps;
        EXPECT_GE(total, 2u);
        expectConsistent(r, total);
        // What the game shows is the same without the options.
        TempDir dir;
        writeFile(dir.file("game.ulx"), std::string(image.begin(), image.end()));
        std::vector<std::string> args = {"-q"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(dir.file("game.ulx"));
        const RunResult plain = runZorv(args);
        EXPECT_EQ(r.result.out, plain.out);
        EXPECT_EQ(r.result.err, plain.err);
        EXPECT_EQ(r.result.status, plain.status);
    }
}

// The names of an Inform debug file: inform6 -G -k compiles the test game with its
// gameinfo.dbg, whose routines name the stacks, and profile-analyze.py, the analyser authors
// use, reads the profile with it.
TEST(Profile, TheDebugFileNamesTheFunctions) {
    const std::string inform = findOnPath("inform6");
    if (inform.empty()) GTEST_SKIP() << "inform6 is not installed";
    TempDir dir;
    const RunResult compiled =
        runProgram(inform, {"-G", "-k", std::string(ZORV_SOURCE_DIR) + "/tests/games/profile.inf",
                            "game.ulx"},
                   "", 60.0, dir.path);
    ASSERT_EQ(compiled.status, 0) << compiled.out << compiled.err;
    const RunResult played =
        runZorv({"-q", "--profile", "profile.xml", "--profile-stacks", "stacks.txt",
                 "--profile-names", "gameinfo.dbg", "game.ulx"},
                "", 20.0, dir.path);
    ASSERT_EQ(played.status, 0) << played.err;
    const std::map<std::string, uint64_t> stacks = parseStacks(readFile(dir.file("stacks.txt")));
    std::vector<std::string> paths;
    for (const auto &[path, count] : stacks) paths.push_back(path);
    EXPECT_EQ(paths, (std::vector<std::string>{"Main__", "Main__;Main", "Main__;Main;Outer",
                                               "Main__;Main;Outer;Inner"}));
    const Profile profile = parseProfile(readFile(dir.file("profile.xml")));
    uint64_t self = 0;
    for (const auto &[address, e] : profile.functions) self += e.selfOps;
    uint64_t stacked = 0;
    for (const auto &[path, count] : stacks) stacked += count;
    EXPECT_EQ(stacked, self);

    const std::string analyser =
        std::string(ZORV_SHARED_DIR) + "/clients/profile-analyze/profile-analyze.py";
    if (access(analyser.c_str(), R_OK) != 0 || access(kSystemPython, X_OK) != 0)
        GTEST_SKIP() << "no profile-analyze.py or no " << kSystemPython;
    const RunResult analysed =
        runProgram(kSystemPython, {analyser, "profile.xml", "gameinfo.dbg"}, "", 60.0, dir.path);
    ASSERT_EQ(analysed.status, 0) << analysed.out << analysed.err;
    EXPECT_NE(analysed.out.find("4 called functions found in profile.xml"), std::string::npos)
        << analysed.out;
    for (const char *named : {"\nOuter:\n  at $", "\nInner:\n  at $"})
        EXPECT_NE(analysed.out.find(named), std::string::npos) << named << analysed.out;
    EXPECT_NE(analysed.out.find("; called 6 times\n"), std::string::npos) << analysed.out;
    EXPECT_NE(analysed.out.find("; called 3 times\n"), std::string::npos) << analysed.out;
}

// The options' errors: a missing file name is a bad command line; a file that cannot be
// written or a debug file that cannot be read ends the run before the game starts.
TEST(Profile, BadFilesAreReported) {
    TempDir dir;
    const std::string game = dir.file("game.ulx"), program = ZORV_BINARY;
    writeFile(game, makeMinimalGame());
    writeFile(dir.file("notxml.dbg"), "not XML at all\n");
    writeFile(dir.file("other.dbg"), "<?xml version=\"1.0\"?><other/>");
    writeFile(dir.file("cut.dbg"), "<?xml version=\"1.0\"?>\n<inform-story-file><routine>");
    const std::string stacks = dir.file("stacks.txt");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"-q", game, "--profile"}, program + ": --profile must be followed by a file name\n"},
        {{"-q", "--profile-stacks", "", game},
         program + ": --profile-stacks must be followed by a file name\n"},
        {{"-q", "--profile", dir.file("none/p.xml"), game},
         program + ": cannot write " + dir.file("none/p.xml") + ": No such file or directory\n"},
        {{"-q", "--profile-stacks", stacks, "--profile-names", dir.file("missing.dbg"), game},
         program + ": cannot read " + dir.file("missing.dbg") + ": No such file or directory\n"},
        {{"-q", "--profile-stacks", stacks, "--profile-names", dir.file("notxml.dbg"), game},
         program + ": " + dir.file("notxml.dbg") + " is not an Inform debug file\n"},
        {{"-q", "--profile-stacks", stacks, "--profile-names", dir.file("other.dbg"), game},
         program + ": " + dir.file("other.dbg") + " is not an Inform debug file\n"},
        {{"-q", "--profile-stacks", stacks, "--profile-names", dir.file("cut.dbg"), game},
         program + ": " + dir.file("cut.dbg") + ": line 2: no element found\n"},
    };
    for (const Case &c : cases) {
        const RunResult r = runZorv(c.args);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.out, "") << c.err;
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
    }
}

// zorv-remote takes the same options, and writes the files at the end of its run too.
TEST(Profile, ZorvRemoteProfilesItsRun) {
    GlulxAsm a;
    const std::vector<unsigned char> image = callTreeGame(a);
    TempDir dir;
    writeFile(dir.file("game.ulx"), std::string(image.begin(), image.end()));
    const RemoteRun remote =
        runRemote({"--profile", "profile.xml", "--profile-stacks", "stacks.txt", "game.ulx"},
                  initEvent(), 20.0, dir.path);
    EXPECT_EQ(remote.run.status, 0) << remote.run.err;
    ProfiledRun r;
    r.profileText = readFile(dir.file("profile.xml"));
    r.stacksText = readFile(dir.file("stacks.txt"));
    r.profile = parseProfile(r.profileText);
    r.stacks = parseStacks(r.stacksText);
    EXPECT_EQ(r.profile.functions.at(a.addressOf("A")).totalOps, 12u);
    expectConsistent(r, 39);
}

} // namespace
