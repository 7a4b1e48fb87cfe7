// test_regtest.cpp: the conformance runner itself: the parser of the regression-test format,
// and the interactive runner played against small shell scripts that behave like games
// (a prompt, line input, answers, slow answers, hangs, crashes and early ends), and the
// child runner under it.

#include <gtest/gtest.h>

#include <filesystem>

#include "regtest.h"
#include "run.h"

namespace {

TEST(RegtestParse, StepsChecksAndGames) {
    const std::string text = "** game: first.ulx\n"
                             "\n"
                             "* one\n"
                             "Banner\n"
                             "!Oops\n"
                             "> look  \n"
                             "A room.   \n"
                             ">x me\n"
                             "# a comment\n"
                             "!FAIL\n"
                             "!*** fatal error\n"
                             "** interpreter: other\n"
                             "\n"
                             "* two\n"
                             "** game: second.ulx\n"
                             "> \n"
                             "Hex: $68 $6F \r\n"
                             "*** starred\n"
                             "* three-b\n";
    const std::vector<RegtestCase> tests = parseRegtest(text);
    ASSERT_EQ(tests.size(), 3u);

    const RegtestCase &one = tests[0];
    EXPECT_EQ(one.name, "one");
    EXPECT_EQ(one.game, "first.ulx");
    ASSERT_EQ(one.steps.size(), 3u);
    EXPECT_FALSE(one.steps[0].hasInput);
    EXPECT_EQ(one.steps[0].checks, std::vector<std::string>{"Banner"});
    EXPECT_EQ(one.steps[0].absent, std::vector<std::string>{"Oops"});
    EXPECT_TRUE(one.steps[1].hasInput);
    EXPECT_EQ(one.steps[1].input, "look");
    EXPECT_EQ(one.steps[1].checks, std::vector<std::string>{"A room."});
    EXPECT_EQ(one.steps[2].input, "x me");
    EXPECT_TRUE(one.steps[2].checks.empty());
    EXPECT_EQ(one.steps[2].absent, (std::vector<std::string>{"FAIL", "*** fatal error"}));

    const RegtestCase &two = tests[1];
    EXPECT_EQ(two.game, "second.ulx"); // a game line inside a test is that test's alone
    ASSERT_EQ(two.steps.size(), 2u);
    EXPECT_TRUE(two.steps[1].hasInput);
    EXPECT_EQ(two.steps[1].input, "");
    EXPECT_EQ(two.steps[1].checks, (std::vector<std::string>{"Hex: $68 $6F", "*** starred"}));

    EXPECT_EQ(tests[2].name, "three-b");
    EXPECT_EQ(tests[2].game, "first.ulx");
    EXPECT_EQ(tests[2].steps.size(), 1u);
}

TEST(RegtestParse, SplitLines) {
    EXPECT_EQ(splitLines("a\r\nb\n\n>"), (std::vector<std::string>{"a", "b", "", ">"}));
    EXPECT_EQ(splitLines("a\n"), std::vector<std::string>{"a"});
    EXPECT_TRUE(splitLines("").empty());
}

TEST(RegtestParse, TheSharedConformanceFile) {
    const std::string dir = std::string(ZORV_SHARED_DIR) + "/games";
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no conformance games in " << dir;
    const std::vector<RegtestCase> tests = parseRegtest(readFile(dir + "/conformance.regtest"));
    ASSERT_EQ(tests.size(), 14u);
    for (const RegtestCase &t : tests)
        EXPECT_TRUE(std::filesystem::is_regular_file(dir + "/" + t.game)) << t.name << ": " << t.game;
    const RegtestCase &g = tests[0];
    EXPECT_EQ(g.name, "glulxercise");
    ASSERT_EQ(g.steps.size(), 3u);
    EXPECT_EQ(g.steps[2].input, "all");
    EXPECT_EQ(g.steps[2].checks, std::vector<std::string>{"All tests passed."});
    EXPECT_EQ(g.steps[2].absent, std::vector<std::string>{"FAIL"});
    EXPECT_EQ(tests[4].name, "memheaptest");
    EXPECT_EQ(tests[4].steps[2].input, "alloc 15"); // written ">alloc 15"
}

// A game on the console's terms: a banner, then a ">" prompt before each line it reads; at
// the end of its input it says so and exits with status 0.
const char *const kFakeGame = R"(
echo "FakeGame"
echo "A game for testing the runner."
while :; do
  printf '>'
  IFS= read -r line || { printf '\n<end of input>\n'; exit 0; }
  case "$line" in
    look) echo "A bare room." ;;
    slow) echo "thinking"; sleep 0.6; echo "late answer" ;;
    ask) printf 'Your name? '; IFS= read -r name; echo "Hello, $name." ;;
    many) i=0; while [ $i -lt 3000 ]; do echo "line $i of a long answer"; i=$((i+1)); done ;;
    spin) while :; do :; done ;;
    sleep) sleep 600 ;;
    crash) kill -SEGV $$ ;;
    fatal) echo "*** fatal error: Broken ***" >&2; exit 1 ;;
    quit) echo "Goodbye."; exit 0 ;;
    *) echo "You said: $line" ;;
  esac
done
)";

class RegtestRun : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path.empty());
        writeFile(dir_.file("fake.sh"), kFakeGame);
        writeFile(dir_.file("batch.sh"), "echo 'All tests passed.'\n");
        writeFile(dir_.file("deaf.sh"), "printf '>'\nwhile :; do read -r l || sleep 600; done\n");
    }

    RegtestResult run(const std::string &text, double limit = 20.0) {
        std::vector<RegtestCase> tests = parseRegtest("** game: fake.sh\n" + text);
        EXPECT_EQ(tests.size(), 1u);
        RegtestConfig config;
        config.program = "/bin/sh";
        config.gamesDir = dir_.path;
        config.timeLimit = limit;
        return runRegtest(tests.at(0), config);
    }

    TempDir dir_;
};

TEST_F(RegtestRun, PassingSessions) {
    const char *const sessions[] = {
        // Checks within lines, absent texts, inputs with and without a space after ">".
        "* basic\nFakeGame\ntesting the runner\n!You said\n> look\nA bare room.\n!You said\n"
        ">look\nbare room\n> hello there\nYou said: hello there\n",
        // An answer that pauses in the middle belongs to its own step only.
        "* slow\n> slow\nthinking\nlate answer\n> look\n!late answer\nA bare room.\n",
        // A line read without a ">" prompt is still waited for.
        "* ask\n> ask\nYour name?\n!Hello\n> Ann\nHello, Ann.\n",
        // More output than a pipe holds.
        "* many\n> many\nline 0 of a long answer\nline 2999 of a long answer\n> look\n"
        "!line 2999\n",
        // UTF-8 input arrives unchanged.
        "* unicode\n> hëδおo\nYou said: hëδおo\n",
        // A game that prints and ends without waiting for input.
        "* batch\n** game: batch.sh\nAll tests passed.\n!FAIL\n",
        // An empty input line.
        "* empty\n> \nYou said: \n",
    };
    for (const char *s : sessions) {
        RegtestResult r = run(s);
        EXPECT_TRUE(r.passed) << s << "\n" << r.report();
    }
}

TEST_F(RegtestRun, FailuresNameTheCheckAndTheStep) {
    struct Case {
        const char *text;
        const char *expect; // text of the one failure expected
    };
    const Case cases[] = {
        {"* c\n> look\nA furnished room.\n",
         "\"A furnished room.\" not found in the output of \"> look\""},
        {"* c\n> look\n!bare\n", "\"bare\" should not occur in the output of \"> look\""},
        {"* c\nNo such banner\n> look\n",
         "\"No such banner\" not found in the output before the first input"},
        // The answer to a later input does not count for an earlier one.
        {"* c\n> look\nYou said: x\n> x\n",
         "\"You said: x\" not found in the output of \"> look\""},
        // A check must hold within one line.
        {"* c\nFakeGame A game\n", "\"FakeGame A game\" not found"},
        {"* c\n> quit\nGoodbye.\n> look\n",
         "the game exited with status 0 before the input \"look\""},
        {"* c\n> crash\n", "the game was killed by signal 11"},
        {"* c\n> fatal\n", "the game exited with status 1; standard error:\n"
                           "*** fatal error: Broken ***"},
    };
    for (const Case &c : cases) {
        RegtestResult r = run(c.text);
        EXPECT_FALSE(r.passed) << c.text;
        ASSERT_EQ(r.failures.size(), 1u) << c.text << "\n" << r.report();
        EXPECT_NE(r.failures[0].find(c.expect), std::string::npos) << r.report();
    }
}

TEST_F(RegtestRun, TimeLimitEndsHungGames) {
    struct Case {
        const char *text;
        const char *expect;
    };
    const Case cases[] = {
        {"* c\n> sleep\n", "time limit of 1 s passed while waiting for the output of \"> sleep\""},
        {"* c\n> spin\n", "time limit of 1 s passed while waiting for the output of \"> spin\""},
        {"* c\n** game: deaf.sh\n", "the game did not end within 1 s after its input was closed"},
    };
    for (const Case &c : cases) {
        RegtestResult r = run(c.text, 1.0);
        ASSERT_EQ(r.failures.size(), 1u) << c.text << "\n" << r.report();
        EXPECT_NE(r.failures[0].find(c.expect), std::string::npos) << r.report();
    }
}

TEST_F(RegtestRun, WithoutProcTheRunnerWaitsForOutputToStopAfterAPrompt) {
    setenv("ZORV_REGTEST_NO_PROC", "1", 1);
    RegtestResult r = run("* c\n> slow\nlate answer\n> look\n!late\nA bare room.\n");
    unsetenv("ZORV_REGTEST_NO_PROC");
    EXPECT_TRUE(r.passed) << r.report();
}

TEST_F(RegtestRun, MissingProgramFails) {
    std::vector<RegtestCase> tests = parseRegtest("* c\nx\n");
    RegtestConfig config;
    config.program = dir_.file("no-such-program");
    config.gamesDir = dir_.path;
    RegtestResult r = runRegtest(tests[0], config);
    EXPECT_FALSE(r.passed);
    EXPECT_NE(r.report().find("exited with status 127"), std::string::npos) << r.report();
}

// The tests' child runner: a body's report arrives whether the body returns or ends the
// process through exit, where an exit handler that the body registered may still add to it
// (the benchmarks report so from games that end the process).
TEST(ChildRunner, ReportsArriveWhetherTheBodyReturnsOrExits) {
    const RunResult returned = runInChild([] {
        reportToParent("a");
        reportToParent("b");
    });
    EXPECT_EQ(returned.status, 0);
    EXPECT_TRUE(returned.returned);
    EXPECT_EQ(returned.report, "ab");

    const RunResult exited = runInChild([] {
        reportToParent("before ");
        atexit([] { reportToParent("at exit"); });
        exit(3);
    });
    EXPECT_EQ(exited.status, 3);
    EXPECT_FALSE(exited.returned);
    EXPECT_EQ(exited.report, "before at exit");
}

} // namespace
