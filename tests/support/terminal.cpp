// terminal.cpp: the tmux driver of terminal.h.

#include "terminal.h"

#include <time.h>
#include <unistd.h>

bool haveTmux() { return access("/usr/bin/tmux", X_OK) == 0; }

RunResult TerminalPane::tmux(const std::vector<std::string> &args) {
    // These options belong to tmux itself, so they precede the subcommand in args; the empty
    // configuration keeps a user's settings out of the run.
    std::vector<std::string> all = {"-S", socket, "-f", "/dev/null"};
    all.insert(all.end(), args.begin(), args.end());
    return runProgram("/usr/bin/tmux", all, "", 20.0);
}

TerminalPane::TerminalPane(const std::string &command, int width, int height) {
    if (!haveTmux() || dir.path.empty()) return;
    socket = dir.file("tmux.socket");
    const RunResult r =
        tmux({"new-session", "-d", "-s", "zorv", "-x", std::to_string(width), "-y",
              std::to_string(height), "-c", dir.path, "-e", "LANG=C.UTF-8", command});
    // A tmux killed at the time limit leaves status at -1, so it counts as not started.
    started = r.status == 0;
}

TerminalPane::~TerminalPane() {
    // This runs before the member dir is destroyed, while the socket is still there to reach the
    // server.
    if (started) tmux({"kill-server"});
}

void TerminalPane::keys(const std::vector<std::string> &names) {
    std::vector<std::string> args = {"send-keys", "-t", "zorv"};
    args.insert(args.end(), names.begin(), names.end());
    tmux(args);
}

// With -l, "Enter" is typed as five letters; through keys it presses the key.
void TerminalPane::type(const std::string &text) { tmux({"send-keys", "-t", "zorv", "-l", text}); }

void TerminalPane::resize(int width, int height) {
    tmux({"resize-window", "-t", "zorv", "-x", std::to_string(width), "-y",
          std::to_string(height)});
}

std::string TerminalPane::screen() { return tmux({"capture-pane", "-p", "-t", "zorv"}).out; }

std::string TerminalPane::format(const std::string &fields) {
    std::string value = tmux({"display-message", "-p", "-t", "zorv", fields}).out;
    if (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
}

bool TerminalPane::waitFor(const std::function<bool(const std::string &)> &ok, double seconds) {
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        // Testing before looking at the clock gives ok one try even when seconds is 0.
        if (ok(screen())) return true;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // The nanosecond part may be negative: from 1.9 to 3.1 it is 2 - 0.8 = 1.2.
        if (double(now.tv_sec - start.tv_sec) + double(now.tv_nsec - start.tv_nsec) / 1e9 >
            seconds)
            return false;
        usleep(50 * 1000);
    }
}

bool TerminalPane::waitForText(const std::string &text, double seconds) {
    // Text that wraps at the pane's width has a newline inside it here and is not found.
    return waitFor([&](const std::string &s) { return s.find(text) != std::string::npos; },
                   seconds);
}
