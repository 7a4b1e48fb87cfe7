// regtest.cpp: the parser of the regression-test format and the interactive runner behind
// the conformance tests. The runner decides that the game waits for input by looking at the
// process itself (blocked in read on standard input, with the input pipe empty), so that a
// slow machine cannot make it answer a prompt early; where /proc cannot tell, it falls back on
// output that has stopped after a ">" prompt.

#include "regtest.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "run.h"

namespace {

// The monotonic clock keeps deadlines and quiet times unaffected by changes to the system's wall
// clock.
double nowSeconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

std::string trimRight(const std::string &s) {
    size_t end = s.size();
    while (end > 0 && (s[end - 1] == ' ' || s[end - 1] == '\t' || s[end - 1] == '\r')) end--;
    return s.substr(0, end);
}

// Carriage returns are dropped only at the end, by trimRight; the loop here skips just spaces and
// tabs.
std::string trim(const std::string &s) {
    std::string r = trimRight(s);
    size_t start = 0;
    while (start < r.size() && (r[start] == ' ' || r[start] == '\t')) start++;
    return r.substr(start);
}

// An empty file counts as a failure, so callers treat it like one that cannot be opened.
bool readSmallFile(const std::string &path, std::string &out) {
    std::ifstream f(path);
    if (!f) return false;
    std::ostringstream s;
    s << f.rdbuf();
    out = s.str();
    return !out.empty();
}

// What the runner can learn from /proc about a child blocked on its standard input.
enum class Blocked { Yes, No, Unknown };

// ZORV_REGTEST_NO_PROC in the environment makes the runner ignore /proc, to test the fallback.
Blocked blockedReadingStdin(pid_t pid) {
    if (getenv("ZORV_REGTEST_NO_PROC")) return Blocked::Unknown;
    const std::string dir = "/proc/" + std::to_string(pid);
    std::string stat;
    if (!readSmallFile(dir + "/stat", stat)) return Blocked::Unknown;
    // The program name stands in parentheses and may itself hold spaces or ')', so the last ')' is
    // the one that ends it. The state letter follows one space later: in "12 (a) b) S 1" it is the
    // S.
    size_t paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size()) return Blocked::Unknown;
    // S is an interruptible sleep, the state of a process blocked on a pipe. Any other state means
    // the game is not waiting.
    if (stat[paren + 2] != 'S') return Blocked::No;
    std::string sys;
    // The file begins with the call number in decimal, then the arguments in hexadecimal.
    if (readSmallFile(dir + "/syscall", sys)) {
        long nr = -1;
        unsigned long arg0 = 1;
        if (sscanf(sys.c_str(), "%ld %lx", &nr, &arg0) != 2) return Blocked::No; // "running"
        // Both must match: a read on another descriptor, or a sleep in another call, is not a wait
        // for input.
        return nr == SYS_read && arg0 == 0 ? Blocked::Yes : Blocked::No;
    }
    std::string wchan;
    // Second choice when the syscall file gives nothing: the kernel function the process sleeps
    // in. It shows a pipe read but not which descriptor, and "0" carries no information.
    if (readSmallFile(dir + "/wchan", wchan) && wchan != "0")
        return wchan.find("pipe_read") != std::string::npos ||
                       wchan.find("pipe_wait") != std::string::npos
                   ? Blocked::Yes
                   : Blocked::No;
    return Blocked::Unknown;
}

// A game process with its three standard streams as pipes, and the judgement of when it
// waits for input.
class GameProcess {
public:
    enum class State { Waiting, Exited, TimedOut };

    bool start(const std::string &program, const std::vector<std::string> &args,
               const std::string &workdir) {
        return child_.startProgram(program, args, workdir);
    }

    // Collects output into out until the game waits for input, exits or passes deadline.
    State collect(std::string &out, double deadline) {
        // Quiet time is counted from the start of this call at the earliest, so silence during an
        // earlier step does not count.
        double lastOutput = nowSeconds();
        for (;;) {
            // deadline is a point on the nowSeconds() clock, not a duration, so successive calls
            // can share one.
            if (nowSeconds() > deadline) return State::TimedOut;
            if (child_.outFd < 0) { // output closed: the game is ending
                ChildProcess::drain(child_.errFd, errText);
                if (child_.reap(false)) return State::Exited;
                // With no output pipe to poll, this pause keeps the loop from spinning until the
                // process can be reaped.
                usleep(2000);
                continue;
            }
            pollfd fds[2] = {{child_.outFd, POLLIN, 0}, {child_.errFd, POLLIN, 0}};
            // The error pipe is second in the array, so a count of 1 leaves it out once it is
            // closed. The 10 ms timeout sets how often a silent game is examined.
            int n = poll(fds, child_.errFd >= 0 ? 2 : 1, 10);
            if (n > 0) {
                size_t before = out.size();
                ChildProcess::drain(child_.outFd, out);
                ChildProcess::drain(child_.errFd, errText);
                // Only standard output restarts the quiet time; text on standard error does not.
                if (out.size() != before) lastOutput = nowSeconds();
                // Goes back to polling, so that exit and waiting are judged only after a poll that
                // found nothing.
                continue;
            }
            // The game may have written its last text between the poll and its exit, so both pipes
            // are drained once more.
            if (child_.reap(false)) {
                ChildProcess::drain(child_.outFd, out);
                ChildProcess::drain(child_.errFd, errText);
                return State::Exited;
            }
            if (waitingForInput(out, nowSeconds() - lastOutput)) {
                // Everything written before the read began is in the pipe now.
                ChildProcess::drain(child_.outFd, out);
                ChildProcess::drain(child_.errFd, errText);
                return State::Waiting;
            }
        }
    }

    bool send(const std::string &line) {
        std::string data = line + "\n";
        size_t done = 0;
        // write() may take only part of the line or be interrupted by a signal, so the loop
        // continues from the first unsent byte.
        while (done < data.size()) {
            ssize_t w = write(child_.inFd, data.data() + done, data.size() - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            done += size_t(w);
        }
        return true;
    }

    void closeInput() { child_.closeInput(); }
    void killNow() { child_.kill(); }
    bool exited() const { return child_.pid <= 0; }
    int exitStatus() const { return child_.exitStatus; }
    int exitSignal() const { return child_.exitSignal; }

    std::string errText; // everything written to standard error

private:
    bool waitingForInput(const std::string &out, double quiet) {
        // Bytes still in the input pipe mean the game has yet to read the previous line, so it
        // cannot be waiting for the next. The test is skipped once the input is closed.
        if (child_.inFd >= 0) {
            int pending = 0;
            if (ioctl(child_.inFd, FIONREAD, &pending) == 0 && pending > 0) return false;
        }
        // A definite answer is final; the timing rule below applies only to Unknown.
        switch (blockedReadingStdin(child_.pid)) {
        case Blocked::Yes: return true;
        case Blocked::No: return false;
        case Blocked::Unknown: break;
        }
        std::string tail = trimRight(out);
        // A last character of '>' (spaces after it ignored) is accepted after half a second of
        // silence. Without one, as at a "press any key" pause, it takes three seconds.
        return (quiet > 0.5 && !tail.empty() && tail.back() == '>') || quiet > 3.0;
    }

    ChildProcess child_;
};

std::string excerpt(const std::string &text) {
    constexpr size_t kMax = 3000;
    // Text of up to 3000 bytes is kept whole; longer text keeps its first and last 1500.
    if (text.size() <= kMax) return text;
    return text.substr(0, kMax / 2) + "\n[...]\n" + text.substr(text.size() - kMax / 2);
}

std::string stepTitle(const RegtestStep &step) {
    return step.hasInput ? "the output of \"> " + step.input + "\""
                         : "the output before the first input";
}

void applyChecks(const RegtestStep &step, const std::string &out, RegtestResult &result) {
    // Checks are plain, case-sensitive substrings matched within one line, so a phrase that the
    // game wraps over two lines is not found.
    const std::vector<std::string> lines = splitLines(out);
    auto anyLineHas = [&](const std::string &text) {
        for (const auto &l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    };
    for (const auto &c : step.checks)
        if (!anyLineHas(c))
            result.failures.push_back("\"" + c + "\" not found in " + stepTitle(step) + ":\n" +
                                      excerpt(out));
    for (const auto &c : step.absent)
        if (anyLineHas(c))
            result.failures.push_back("\"" + c + "\" should not occur in " + stepTitle(step) +
                                      ":\n" + excerpt(out));
}

std::string endDescription(const GameProcess &game) {
    // A nonzero signal takes precedence; the exit status is given only when no signal ended the
    // game.
    std::string d = game.exitSignal()
                        ? "was killed by signal " + std::to_string(game.exitSignal())
                        : "exited with status " + std::to_string(game.exitStatus());
    if (!game.errText.empty()) d += "; standard error:\n" + excerpt(game.errText);
    return d;
}

} // namespace

std::vector<std::string> splitLines(const std::string &text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    // pos may equal the size after a final newline; the search then fails and adds no empty line.
    // "a\n\nb\n" gives "a", "" and "b".
    while (pos <= text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) {
            if (pos < text.size()) lines.push_back(text.substr(pos));
            break;
        }
        // Drops one carriage return before the newline. The nl > pos test keeps an empty line from
        // looking at the character before its start.
        size_t end = nl > pos && text[nl - 1] == '\r' ? nl - 1 : nl;
        lines.push_back(text.substr(pos, end - pos));
        pos = nl + 1;
    }
    return lines;
}

std::vector<RegtestCase> parseRegtest(const std::string &text) {
    std::vector<RegtestCase> tests;
    std::string defaultGame;
    for (const std::string &raw : splitLines(text)) {
        const std::string line = trimRight(raw);
        // Blank lines are skipped first, so line[0] exists from here on. Leading spaces are kept,
        // so an indented '#' begins a check, not a comment.
        if (trim(line).empty() || line[0] == '#') continue;
        if (line.rfind("** ", 0) == 0) {
            std::string option = trim(line.substr(2));
            if (option.rfind("game:", 0) == 0) {
                std::string game = trim(option.substr(5));
                // Before the first test, the option sets the default that later tests copy; after
                // it, it changes the latest test only.
                if (tests.empty()) defaultGame = game;
                else tests.back().game = game;
            }
            continue; // other options of the format do not apply to this runner
        }
        if (line.rfind("* ", 0) == 0) {
            RegtestCase t;
            t.name = trim(line.substr(1));
            t.game = defaultGame;
            // The step without input holds the checks that come before the first '>'. It also
            // ensures that steps.back() below has an element.
            t.steps.emplace_back();
            tests.push_back(std::move(t));
            continue;
        }
        if (tests.empty()) continue; // checks before the first test belong to nothing
        std::vector<RegtestStep> &steps = tests.back().steps;
        if (line[0] == '>') {
            RegtestStep step;
            step.hasInput = true;
            // A bare ">" gives an empty input, which is sent as a lone newline.
            step.input = trim(line.substr(1));
            steps.push_back(std::move(step));
        } else if (line[0] == '!') {
            // Text after '!' is kept as it stands, so a space following it is part of what must
            // not occur.
            steps.back().absent.push_back(line.substr(1));
        } else {
            steps.back().checks.push_back(line);
        }
    }
    return tests;
}

std::string RegtestResult::report() const {
    std::string r;
    for (const auto &f : failures) r += f + "\n";
    return r;
}

RegtestResult runRegtest(const RegtestCase &test, const RegtestConfig &config) {
    RegtestResult result;
    const std::string workdir = makeTempDir();
    // The game's path goes last, after the configured arguments.
    std::vector<std::string> args = config.args;
    args.push_back(config.gamesDir + "/" + test.game);
    // One deadline covers the whole test, the closing phase included, not each step.
    const double deadline = nowSeconds() + config.timeLimit;
    const std::string limit = std::to_string(int(config.timeLimit)) + " s";
    {
        // The enclosing block destroys game before the final removal of the directory it ran in.
        GameProcess game;
        // An empty workdir means that no temporary directory could be made.
        if (workdir.empty() || !game.start(config.program, args, workdir)) {
            result.failures.push_back("cannot start " + config.program);
            removeTree(workdir);
            return result;
        }
        bool faultReported = false; // a timeout or an early end, already in the failures
        for (const RegtestStep &step : test.steps) {
            if (step.hasInput) {
                // An earlier collect() may have seen the game exit. That is a failure only when
                // there is still input to give.
                if (game.exited()) {
                    result.failures.push_back("the game " + endDescription(game) +
                                              " before the input \"" + step.input + "\"");
                    faultReported = true;
                    break;
                }
                // faultReported stays false here, so an abnormal exit status or signal found below
                // is added to this message.
                if (!game.send(step.input)) {
                    result.failures.push_back("cannot send \"" + step.input + "\"");
                    break;
                }
            }
            std::string out;
            // Exited is not a fault here: the output of a game that ends on its last command is
            // still checked below.
            if (game.collect(out, deadline) == GameProcess::State::TimedOut) {
                result.failures.push_back("time limit of " + limit + " passed while waiting for " +
                                          stepTitle(step) + "; output so far:\n" + excerpt(out));
                game.killNow();
                faultReported = true;
                break;
            }
            applyChecks(step, out, result);
        }
        if (!game.exited()) {
            // End of input: the game must end by itself, and cleanly.
            game.closeInput();
            std::string rest;
            GameProcess::State state;
            // A Waiting verdict after the input is closed is not an end, so collecting goes on
            // until exit or the deadline. What arrives in rest is not checked.
            do state = game.collect(rest, deadline);
            while (state == GameProcess::State::Waiting);
            if (state == GameProcess::State::TimedOut) {
                result.failures.push_back("the game did not end within " + limit +
                                          " after its input was closed");
                game.killNow();
                faultReported = true;
            }
        }
        // A clean end is status 0 and no signal. The flag prevents a second message, such as one
        // about the signal from killNow() after a timeout.
        if (!faultReported && (game.exitSignal() || game.exitStatus() != 0))
            result.failures.push_back("the game " + endDescription(game));
    }
    removeTree(workdir);
    result.passed = result.failures.empty();
    return result;
}
