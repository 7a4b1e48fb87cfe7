// transcript.cpp: cutting a game's transcript into the answers to its commands and checking
// the texts in them, for the tests that play whole games.

#include "transcript.h"

#include <sstream>

// Plays no game itself: inputOf builds what is sent, splitAtPrompts cuts up what came back, and
// checkAnswers pairs step i with piece i + 1, leaving the text search to checkInOrder. Both checks
// return their findings as text, so an empty string means success.
std::vector<std::string> splitAtPrompts(const std::string &out, const std::string &prompt) {
    std::vector<std::string> pieces;
    size_t from = 0;
    for (;;) {
        const size_t at = out.find(prompt, from);
        if (at == std::string::npos) break;
        pieces.push_back(out.substr(from, at - from));
        from = at + prompt.size();
    }
    // Added even when empty or when no prompt was found, so the result has at least one piece and
    // checkAnswers can call back() on it.
    pieces.push_back(out.substr(from));
    return pieces;
}

std::string inputOf(const std::vector<Step> &steps) {
    std::string input;
    for (const auto &s : steps) input += s.command + "\n";
    return input;
}

std::string checkInOrder(const std::string &haystack, const std::vector<std::string> &texts) {
    size_t from = 0;
    for (const auto &t : texts) {
        const size_t at = haystack.find(t, from);
        if (at == std::string::npos) return "missing \"" + t + "\"";
        // Resuming after the match means a text listed twice must occur twice.
        from = at + t.size();
    }
    return "";
}

std::string checkAnswers(const std::vector<Step> &steps, const std::vector<std::string> &answers) {
    std::ostringstream report;
    // Three commands need five pieces. The cast lets a lone opening report -1 answers instead of
    // wrapping around.
    if (answers.size() != steps.size() + 2)
        report << steps.size() << " commands but " << int(answers.size()) - 2
               << " answers\n";
    else if (answers.back() != "\n<end of input>\n")
        report << "the input did not end at a prompt: " << answers.back() << "\n";
    // The second bound stops at the last piece when the game ended early.
    for (size_t i = 0; i < steps.size() && i + 1 < answers.size(); i++) {
        const std::string miss = checkInOrder(answers[i + 1], steps[i].expect);
        if (!miss.empty())
            report << "command " << i + 1 << " \"" << steps[i].command << "\": " << miss
                   << " in the answer:\n" << answers[i + 1] << "\n----\n";
    }
    return report.str();
}
