// transcript.h: helpers for the tests that play a whole game through the zorv binary: a
// transcript cut into the answers to each command, and checks of the texts in each answer.

#ifndef ZORV_TEST_TRANSCRIPT_H
#define ZORV_TEST_TRANSCRIPT_H

#include <string>
#include <vector>

// One command of a scripted game and texts that must occur, in this order, in its answer.
// A command may span several lines when the game asks for more (a file name at a prompt).
struct Step {
    std::string command;
    std::vector<std::string> expect;
};

// The console does not echo input, so a transcript reads: the game's opening, a prompt, the
// answer to the first command, a prompt, and so on. Cuts out at every occurrence of prompt
// (for the Inform libraries "\n>") and returns the pieces: element 0 is everything before
// the first prompt, element i the answer to command i (until the next prompt or the end).
std::vector<std::string> splitAtPrompts(const std::string &out, const std::string &prompt);

// The input that plays steps: each command followed by a newline.
std::string inputOf(const std::vector<Step> &steps);

// Empty when the game answered every command of steps and then met the end of input at its
// next prompt: answers (from splitAtPrompts) holds the opening, one answer per command, and
// the end-of-input text; every expected text of steps[i] occurs in answers[i + 1], in order.
// Otherwise a description of every mismatch, with the answer that failed.
std::string checkAnswers(const std::vector<Step> &steps, const std::vector<std::string> &answers);

// Empty when each of texts occurs in haystack, in order; otherwise the first one missing.
std::string checkInOrder(const std::string &haystack, const std::vector<std::string> &texts);

#endif
