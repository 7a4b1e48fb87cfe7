// terminal.h: runs at a real terminal: a tmux server of the test's own (its socket in a
// temporary directory, so that tests run side by side) with one pane of a given size, keys
// typed into it, its screen and its terminal's state read back, and waits for what a test
// expects that poll the screen with a generous limit, so that a loaded machine does not fail.

#ifndef ZORV_TEST_TERMINAL_H
#define ZORV_TEST_TERMINAL_H

#include <functional>
#include <string>
#include <vector>

#include "run.h"

// Whether tmux is installed (the tests at a terminal are skipped without it).
bool haveTmux();

struct TerminalPane {
    // Starts the server with one pane of width by height running command (through sh -c) in
    // the pane's own directory, dir, with LANG=C.UTF-8; started tells whether it worked.
    TerminalPane(const std::string &command, int width, int height);
    TerminalPane(const TerminalPane &) = delete;
    TerminalPane &operator=(const TerminalPane &) = delete;
    ~TerminalPane(); // ends the server and what runs in it

    // Keys by tmux's names (Enter, Up, C-c, F1, ...), or text typed as it is.
    void keys(const std::vector<std::string> &names);
    void type(const std::string &text);
    void resize(int width, int height);
    // What the pane shows, line by line, and a value of tmux's formats for the pane
    // (#{cursor_flag}, #{scroll_region_lower}, ...).
    std::string screen();
    std::string format(const std::string &fields);
    // Waits until the screen satisfies ok (or holds text), at most seconds; true when it did.
    bool waitFor(const std::function<bool(const std::string &)> &ok, double seconds = 60);
    bool waitForText(const std::string &text, double seconds = 60);

    TempDir dir;
    std::string socket;
    bool started = false;

private:
    RunResult tmux(const std::vector<std::string> &args);
};

#endif
