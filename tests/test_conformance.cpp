// test_conformance.cpp: the shared conformance games played through the built zorv, one test
// per test of conformance.regtest and one per test group of glulxercise. Tests named in
// tests/conformance-pending.txt are expected to fail for now and are skipped when they do; one
// that passes while listed fails, so that the list can only shrink.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "regtest.h"
#include "run.h"

namespace {

const std::string kGamesDir = std::string(ZORV_SHARED_DIR) + "/games";
const std::string kPendingList = "tests/conformance-pending.txt";

struct ConformanceCase {
    std::string id;        // the name in the pending list: "regtest/NAME" or "glulxercise/GROUP"
    std::string paramName; // the test's name as gtest shows it
    RegtestCase test;
    bool gamesMissing = false;
};

void PrintTo(const ConformanceCase &c, std::ostream *os) { *os << c.id; }

// glulxercise's test groups, each run by typing its name.
const char *const kGlulxerciseGroups[] = {
    "operand",     "arith",      "bigmul",      "comvar",     "comarith",   "bitwise",
    "shift",       "trunc",      "extend",      "aload",      "astore",     "arraybit",
    "call",        "callstack",  "jump",        "jumpform",   "compare",    "stack",
    "gestalt",     "throw",      "streamnum",   "strings",    "ramstrings", "iosys",
    "iosys2",      "iosys3",     "filter",      "nullio",     "glk",        "gidispa",
    "random",      "nonrandom",  "search",      "mzero",      "mcopy",      "verify",
    "protect",     "memsize",    "acceleration", "floatconv", "floatarith", "floatmod",
    "floatround",  "floatexp",   "floattrig",   "floatatan2", "fjumpform",  "fjump",
    "fcompare",    "fprint",     "undo",        "multiundo",  "extundo",    "restore",
    "undomemsize", "undorestart", "heap",       "undoheap",
};

bool gamesPresent() { return std::filesystem::is_directory(kGamesDir); }

std::string gtestName(const std::string &name) {
    std::string r;
    for (char c : name) r += std::isalnum((unsigned char)c) ? c : '_';
    return r.empty() ? "_" : r;
}

std::vector<ConformanceCase> missingCase() {
    ConformanceCase c;
    c.id = c.paramName = "GamesMissing";
    c.gamesMissing = true;
    return {c};
}

std::vector<ConformanceCase> regtestCases() {
    if (!gamesPresent()) return missingCase();
    std::vector<ConformanceCase> cases;
    for (RegtestCase &t : parseRegtest(readFile(kGamesDir + "/conformance.regtest"))) {
        ConformanceCase c;
        c.id = "regtest/" + t.name;
        c.paramName = gtestName(t.name);
        c.test = std::move(t);
        cases.push_back(std::move(c));
    }
    return cases;
}

std::vector<ConformanceCase> glulxerciseCases() {
    if (!gamesPresent()) return missingCase();
    std::vector<ConformanceCase> cases;
    for (const char *group : kGlulxerciseGroups) {
        ConformanceCase c;
        c.id = std::string("glulxercise/") + group;
        c.paramName = group;
        c.test.name = group;
        c.test.game = "glulxercise.ulx";
        RegtestStep banner;
        banner.checks = {"Glulxercise"};
        RegtestStep run;
        run.hasInput = true;
        run.input = group;
        // Each group ends with "Passed." or "N tests failed."; a failed check prints
        // "(should be X FAIL)", and failed save, restore and undo calls say "failed".
        run.checks = {"Passed."};
        run.absent = {"FAIL", "failed"};
        c.test.steps = {banner, run};
        cases.push_back(std::move(c));
    }
    return cases;
}

std::set<std::string> pendingList() {
    std::set<std::string> names;
    for (const std::string &line : splitLines(readFile(std::string(ZORV_SOURCE_DIR) + "/" +
                                                       kPendingList))) {
        size_t a = line.find_first_not_of(" \t");
        if (a == std::string::npos || line[a] == '#') continue;
        size_t b = line.find_last_not_of(" \t\r");
        names.insert(line.substr(a, b - a + 1));
    }
    return names;
}

double timeLimit() {
    const char *env = std::getenv("ZORV_REGTEST_TIMEOUT");
    double t = env ? std::atof(env) : 0.0;
    return t > 0 ? t : 30.0;
}

// glulxercise's random-number group checks counts of 240 draws against fixed ranges, so with a
// sound generator seeded from the clock it fails now and then by chance (about one run in
// fifty), as the game itself warns. Its tests run under a fixed seed that passes.
const char *const kGlulxerciseSeed = "1";

class Conformance : public ::testing::TestWithParam<ConformanceCase> {};

TEST_P(Conformance, Passes) {
    const ConformanceCase &c = GetParam();
    if (c.gamesMissing) GTEST_SKIP() << "no conformance games in " << kGamesDir;
    RegtestConfig config;
    config.program = ZORV_BINARY;
    config.args = {"-q", "-u"};
    if (c.test.game == "glulxercise.ulx") config.args = {"-q", "-u", "--rngseed", kGlulxerciseSeed};
    config.gamesDir = kGamesDir;
    config.timeLimit = timeLimit();
    const RegtestResult result = runRegtest(c.test, config);
    if (pendingList().count(c.id)) {
        if (result.passed)
            FAIL() << c.id << " passes now: take it off " << kPendingList;
        const std::string first = splitLines(result.failures.front()).front();
        GTEST_SKIP() << c.id << " is listed in " << kPendingList
                     << " as not passing yet; first failure: " << first;
    }
    EXPECT_TRUE(result.passed) << result.report();
}

std::string caseName(const ::testing::TestParamInfo<ConformanceCase> &info) {
    return info.param.paramName;
}

INSTANTIATE_TEST_SUITE_P(Regtest, Conformance, ::testing::ValuesIn(regtestCases()), caseName);
INSTANTIATE_TEST_SUITE_P(Glulxercise, Conformance, ::testing::ValuesIn(glulxerciseCases()),
                         caseName);

TEST(ConformancePendingList, NamesOnlyExistingTests) {
    if (!gamesPresent()) GTEST_SKIP() << "no conformance games in " << kGamesDir;
    std::set<std::string> known;
    for (const auto &c : regtestCases()) known.insert(c.id);
    for (const auto &c : glulxerciseCases()) known.insert(c.id);
    for (const std::string &name : pendingList())
        EXPECT_TRUE(known.count(name)) << name << " in " << kPendingList << " is not a test";
}

} // namespace
