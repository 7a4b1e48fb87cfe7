// run.h: runs the built zorv binary (or any program) as a child process with the given
// standard input, and collects its exit status and both output streams.

#ifndef ZORV_TEST_RUN_H
#define ZORV_TEST_RUN_H

#include <string>
#include <vector>

struct RunResult {
    int status = -1;     // exit status, or -1 when the child did not exit normally
    int signal = 0;      // the signal that ended it, or 0
    bool timedOut = false;
    std::string out;     // standard output
    std::string err;     // standard error
};

// Runs program with args (not including argv[0]), feeding input to its standard input and
// then closing it. A child still running after timeoutSeconds is killed.
RunResult runProgram(const std::string &program, const std::vector<std::string> &args,
                     const std::string &input = "", double timeoutSeconds = 20.0,
                     const std::string &workdir = "");

// The same for the zorv binary of this build.
RunResult runZorv(const std::vector<std::string> &args, const std::string &input = "",
                  double timeoutSeconds = 20.0, const std::string &workdir = "");

// A fresh empty directory under the system's temporary directory; removed by the caller.
std::string makeTempDir();
void removeTree(const std::string &path);
void writeFile(const std::string &path, const std::string &bytes);
std::string readFile(const std::string &path);

#endif
