// test_fuzzreplay.cpp: the fuzz targets' bodies in every build (the sanitizer build included):
// on their seeds, and on each minimized input under tests/fuzz/regressions/, whose name starts
// with the target it is for ("autosave-...", "blorb-...", "loader-...", "restore-...",
// "utf8-..."). Each input runs in a child process, which must end normally: a signal, an
// abort, a sanitizer report or a fatal exit is a failure.

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "fuzzentries.h"
#include "fuzzseeds.h"
#include "glktest.h"
#include "run.h"

namespace {

using Entry = int (*)(const uint8_t *, size_t);

const std::map<std::string, Entry> &entries() {
    static const std::map<std::string, Entry> table = {
        {"loader", fuzzLoader}, {"blorb", fuzzBlorb}, {"utf8", fuzzUtf8Input},
        {"restore", fuzzRestore}, {"autosave", fuzzAutosave}};
    return table;
}

// Runs entry on bytes in a child and describes how it ended when that was not normal.
std::string replay(Entry entry, const std::string &bytes) {
    const RunResult r = runInChild(
        [&] { entry(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()); }, "", 30.0);
    if (r.status == 0) return "";
    if (r.timedOut) return "timed out";
    if (r.signal) return "signal " + std::to_string(r.signal);
    return "exit status " + std::to_string(r.status);
}

std::vector<std::string> regressionFiles() {
    std::vector<std::string> names;
    const std::string dir = std::string(ZORV_SOURCE_DIR) + "/tests/fuzz/regressions";
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            if (name[0] != '.' && name != "README.md") names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(FuzzReplay, EveryTargetRunsItsSeedsCleanly) {
    for (const auto &[target, entry] : entries()) {
        const std::vector<std::string> seeds = fuzzSeeds(target);
        EXPECT_FALSE(seeds.empty()) << target;
        for (size_t ix = 0; ix < seeds.size(); ix++)
            EXPECT_EQ(replay(entry, seeds[ix]), "") << target << " seed " << ix;
    }
}

TEST(FuzzReplay, EveryRegressionInputRunsCleanly) {
    const std::string dir = std::string(ZORV_SOURCE_DIR) + "/tests/fuzz/regressions/";
    for (const std::string &name : regressionFiles()) {
        const std::string target = name.substr(0, name.find('-'));
        const auto found = entries().find(target);
        if (found == entries().end()) {
            ADD_FAILURE() << name << ": the name does not start with a target";
            continue;
        }
        EXPECT_EQ(replay(found->second, readFile(dir + name)), "") << name;
    }
}

} // namespace
