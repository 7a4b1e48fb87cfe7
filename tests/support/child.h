// child.h: runs a piece of the library in a forked child process with a given standard
// input, for the calls that read the console or end the process, and collects what the
// child printed, how it ended and what it reported back.

#ifndef ZORV_TEST_CHILD_H
#define ZORV_TEST_CHILD_H

#include <functional>
#include <string>

struct ChildResult {
    int status = -1;    // exit status, or -1 when the child did not exit normally
    std::string out;    // what the child wrote to standard output
    std::string report; // what body returned, when it returned
    bool returned = false;
};

// Forks; the child reads input as its standard input, writes its standard output to a file,
// runs body and exits with status 0, after recording body's result. A body that ends the
// process itself (glk_exit) leaves returned false. The parent waits for the child.
ChildResult runInChild(const std::string &input, const std::function<std::string()> &body);

#endif
