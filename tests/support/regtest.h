// regtest.h: the regression-test format of the conformance games (tests of a game as a list
// of player inputs, each with the lines its output must and must not contain) and the
// runner that plays one such test against a fresh interpreter process over pipes.

#ifndef ZORV_TEST_REGTEST_H
#define ZORV_TEST_REGTEST_H

#include <string>
#include <vector>

// One step: the text sent (none for the first step, which covers what the game prints
// before it first waits for input) and the checks on the output that answers it.
struct RegtestStep {
    bool hasInput = false;
    std::string input;                // without the newline
    std::vector<std::string> checks;  // each must occur within some line of the output
    std::vector<std::string> absent;  // each must occur in no line of the output ("!" lines)
};

struct RegtestCase {
    std::string name;
    std::string game; // file name, relative to the games folder
    std::vector<RegtestStep> steps; // steps[0] is the output before the first input
};

// Parses the text of a .regtest file. "** game: FILE" before the first test sets the game of
// every test; inside a test, that test's; other "** " options are ignored. "* NAME" starts a
// test; "> TEXT" or ">TEXT" is an input; every other line is a check ("!" for absent text),
// "***" lines included. Blank lines and "#" lines are ignored.
std::vector<RegtestCase> parseRegtest(const std::string &text);

// How to start the game of a test: program args... gamesDir/GAME.
struct RegtestConfig {
    std::string program;
    std::vector<std::string> args;  // before the game file, e.g. -q -u
    std::string gamesDir;
    double timeLimit = 30.0;        // seconds for the whole test
};

struct RegtestResult {
    bool passed = false;
    std::vector<std::string> failures; // one message per failed check or fault
    std::string report() const;        // the failures, one block each
};

// Runs the test in a fresh process whose working directory is a new empty directory.
// Input is sent only once the process is blocked reading its standard input with nothing left
// in the pipe, so slow output never ends a step early. After the last step standard input is
// closed and the process must exit with status 0 within the time limit.
RegtestResult runRegtest(const RegtestCase &test, const RegtestConfig &config);

// Splits text into lines on "\n", dropping a "\r" before it; the text after the last newline
// is a line too (a prompt, for instance).
std::vector<std::string> splitLines(const std::string &text);

#endif
