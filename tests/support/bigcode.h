// bigcode.h: a generated game with much code that all runs every turn, as the rulebooks of a
// large Inform 7 game do: routines of a dozen arithmetic lines each, called one after another
// from a table, round after round. It leaves the checksum the rounds compute in the word at
// RAMSTART and, when it prints, prints it in a window (as a signed number and a newline).

#ifndef ZORV_TEST_BIGCODE_H
#define ZORV_TEST_BIGCODE_H

#include <cstdint>
#include <vector>

// The game image. Each routine is about 296 bytes of code: with the benchmark's 4,000
// routines the code is about 1.2 MB, with 54,000 about 16 MB.
// codeBytes, when given, receives the bytes of code (the functions, without the table of
// routines and the header).
std::vector<unsigned char> makeBigCodeGame(uint32_t routines, uint32_t rounds, bool print = true,
                                           uint32_t *codeBytes = nullptr);

// The checksum the game computes, computed here as the game does.
uint32_t bigCodeChecksum(uint32_t routines, uint32_t rounds);

// The size of the benchmark's game, and of its huge one, whose translated code passes the 16
// MiB a cache grows to at most for smaller games.
constexpr uint32_t kBigCodeRoutines = 4000;
constexpr uint32_t kHugeCodeRoutines = 54000;
constexpr uint32_t kBigCodeRounds = 30;

#endif
