// run.h: the tests' one child-process runner. A child is the zorv binary (or any program) or
// a piece of the test program itself in a fork; its standard streams are pipes, it gets its
// input and a time limit, and how it ended and what it wrote are collected. Also the
// temporary directories and whole-file reads and writes that the runs use.

#ifndef ZORV_TEST_RUN_H
#define ZORV_TEST_RUN_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

struct RunResult {
    int status = -1;       // exit status, or -1 when the child did not exit normally
    int signal = 0;        // the signal that ended it, or 0
    bool timedOut = false; // killed at the time limit
    std::string out;       // standard output
    std::string err;       // standard error (of programs: runProgram, runZorv, runGame)
    bool returned = false; // runInChild: the body returned rather than ending the process
    std::string report;    // runInChild: what the body passed to reportToParent
};

// Runs program with args (not including argv[0]) in workdir (the current directory when
// empty), feeding input to its standard input and then closing it. A child still running
// after timeoutSeconds is killed, as is one that writes more than 64 MB to one stream.
RunResult runProgram(const std::string &program, const std::vector<std::string> &args,
                     const std::string &input = "", double timeoutSeconds = 20.0,
                     const std::string &workdir = "");

// The same for the zorv binary of this build.
RunResult runZorv(const std::vector<std::string> &args, const std::string &input = "",
                  double timeoutSeconds = 20.0, const std::string &workdir = "");

// Writes a game image to a fresh directory as game.ulx and runs zorv -q game.ulx there with
// input (as runZorv); the directory is removed afterwards.
RunResult runGame(const std::vector<unsigned char> &image, const std::string &input = "");

// Runs body in a forked child, for code that reads the console or ends the process, with
// the same input, limits and result as runProgram. The library and interpreter state of the
// test process at the moment of the call is the child's starting state. The child exits with
// status 0 when body returns (returned is then set). Its standard error stays the test
// program's, so that a sanitizer report from the child shows in the test's output.
RunResult runInChild(const std::function<void()> &body, const std::string &input = "",
                     double timeoutSeconds = 10.0);

// In a body run by runInChild: appends text to what the parent receives as report once
// the body returns or ends the process through exit (whose atexit handlers, registered in
// the body, may still report). Outside such a body it has no effect on any result.
void reportToParent(const std::string &text);

// One child process whose standard input, output and (for programs) error are pipes held
// by the parent: what the runners above are built on, and the conformance runner's game
// process. A program leads a process group of its own, so that killing it also ends what it
// started. Destroying the holder kills a child that still runs, reaps it and closes the pipes.
struct ChildProcess {
    ChildProcess() = default;
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;
    ~ChildProcess();

    // Starts program with args in workdir (the current directory when empty). The parent's
    // ends of the output pipes are non-blocking; its end of the input pipe blocks.
    bool startProgram(const std::string &program, const std::vector<std::string> &args,
                      const std::string &workdir);
    // Forks a child that runs body with the pipes as its standard input and output and
    // exits with status 0 when body returns; the reports of reportToParent arrive on reportFd,
    // after one byte that says whether body returned or ended the process through exit.
    bool startBody(const std::function<void()> &body);

    // Appends what fd holds now to into; closes fd (setting it to -1) at its end.
    static void drain(int &fd, std::string &into);
    void closeInput();
    // Records how the child ended once it has: at once, or waiting for it when block is set.
    // True when it has ended (or was never started).
    bool reap(bool block);
    // Kills the child's process group and reaps it.
    void kill();

    pid_t pid = -1;
    int inFd = -1, outFd = -1, errFd = -1, reportFd = -1; // -1 once closed, or when not made
    int exitStatus = -1; // when the child exited normally
    int exitSignal = 0;  // when a signal ended it
};

// A fresh empty directory under the system's temporary directory, removed with everything in
// it when the holder goes out of scope.
struct TempDir {
    TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    ~TempDir();
    std::string file(const std::string &name) const { return path + "/" + name; }

    std::string path; // empty when the directory could not be made
};

// A fresh empty directory under the system's temporary directory; removed by the caller.
std::string makeTempDir();
void removeTree(const std::string &path);
void writeFile(const std::string &path, const std::string &bytes);
// The full path of a program on PATH, or "" when there is none.
std::string findOnPath(const std::string &program);
std::string readFile(const std::string &path);
// The lines of text without their newlines (none after a final newline).
std::vector<std::string> linesOf(const std::string &text);

#endif
