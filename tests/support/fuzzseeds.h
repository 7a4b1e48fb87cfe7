// fuzzseeds.h: the seed inputs of each fuzz target, built from the test image builders: valid
// and nearly valid games, containers and lines. The fuzz runs start from them and the gtest
// replay runs the targets' bodies on them in every build.

#ifndef ZORV_TEST_FUZZSEEDS_H
#define ZORV_TEST_FUZZSEEDS_H

#include <string>
#include <vector>

// Seeds for the target named target ("loader", "blorb", "utf8", "restore"); none for
// another name.
std::vector<std::string> fuzzSeeds(const std::string &target);

#endif
