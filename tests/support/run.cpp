// run.cpp: the child-process runner behind every test that runs a program or a piece of
// itself in a child: the pipes and the fork, feeding the input and collecting the output under
// a time limit, and the temporary directories and file helpers of the tests.

#include "run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Output that runs away (a write that repeats without end) must fail the test, not exhaust
// the memory: a child that writes more than this to one stream is killed.
constexpr size_t kOutputLimit = size_t(64) << 20;

std::string sReport; // in a child started by startBody: what the body reported so far
int sReportFd = -1;   // in such a child: the pipe the report goes to, until it is sent

// The first byte of a body's report says how the body ended.
constexpr char kBodyReturned = 1;
constexpr char kBodyExited = 2;

double nowSeconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void closeFd(int &fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Writes all of data to fd (blocking), as far as the reader takes it.
void writeAll(int fd, const std::string &data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t w = write(fd, data.data() + done, data.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        done += size_t(w);
    }
}

// In a body's child: sends the report, once.
void sendReport(char ending) {
    if (sReportFd < 0) return;
    fflush(stdout);
    writeAll(sReportFd, std::string(1, ending) + sReport);
    close(sReportFd);
    sReportFd = -1;
}

// Feeds input to the child and collects its output until every output pipe is closed or
// the time limit passes, then reaps it.
RunResult runToEnd(ChildProcess &child, const std::string &input, double timeoutSeconds) {
    RunResult result;
    std::string report;
    size_t written = 0;
    if (input.empty()) child.closeInput();
    else setNonBlocking(child.inFd);
    const double deadline = nowSeconds() + timeoutSeconds;
    while (child.outFd >= 0 || child.errFd >= 0 || child.reportFd >= 0) {
        const double left = deadline - nowSeconds();
        if (left <= 0) {
            result.timedOut = true;
            break;
        }
        if (result.out.size() > kOutputLimit || result.err.size() > kOutputLimit) break;
        pollfd fds[4];
        int n = 0;
        for (int fd : {child.outFd, child.errFd, child.reportFd})
            if (fd >= 0) fds[n++] = {fd, POLLIN, 0};
        if (child.inFd >= 0) fds[n++] = {child.inFd, POLLOUT, 0};
        if (poll(fds, nfds_t(n), int(left * 1000) + 1) < 0 && errno != EINTR) break;
        for (int i = 0; i < n; i++) {
            if (!fds[i].revents) continue;
            const int fd = fds[i].fd;
            if (fd == child.inFd) {
                const ssize_t w = write(fd, input.data() + written, input.size() - written);
                if (w > 0) written += size_t(w);
                if (w < 0 && errno != EAGAIN && errno != EINTR) written = input.size();
                if (written >= input.size()) child.closeInput();
            } else if (fd == child.outFd) {
                ChildProcess::drain(child.outFd, result.out);
            } else if (fd == child.errFd) {
                ChildProcess::drain(child.errFd, result.err);
            } else {
                ChildProcess::drain(child.reportFd, report);
            }
        }
    }
    if (child.outFd >= 0 || child.errFd >= 0 || child.reportFd >= 0) child.kill();
    child.reap(true);
    result.status = child.exitStatus;
    result.signal = child.exitSignal;
    if (!report.empty()) {
        result.returned = report[0] == kBodyReturned;
        result.report = report.substr(1);
    }
    return result;
}

} // namespace

ChildProcess::~ChildProcess() {
    if (pid > 0) kill();
    for (int *fd : {&inFd, &outFd, &errFd, &reportFd}) closeFd(*fd);
}

bool ChildProcess::startProgram(const std::string &program, const std::vector<std::string> &args,
                                const std::string &workdir) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC)) return false;
    if (pipe2(out, O_CLOEXEC)) {
        close(in[0]), close(in[1]);
        return false;
    }
    if (pipe2(err, O_CLOEXEC)) {
        close(in[0]), close(in[1]), close(out[0]), close(out[1]);
        return false;
    }
    fflush(nullptr);
    pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        if (!workdir.empty() && chdir(workdir.c_str()) != 0) _exit(126);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(in[0]), close(out[1]), close(err[1]);
    inFd = in[1], outFd = out[0], errFd = err[0];
    if (pid < 0) {
        for (int *fd : {&inFd, &outFd, &errFd}) closeFd(*fd);
        return false;
    }
    setpgid(pid, pid); // also here, so that the group exists before any kill
    setNonBlocking(outFd);
    setNonBlocking(errFd);
    signal(SIGPIPE, SIG_IGN);
    return true;
}

bool ChildProcess::startBody(const std::function<void()> &body) {
    int in[2], out[2], rep[2];
    if (pipe(in)) return false;
    if (pipe(out)) {
        close(in[0]), close(in[1]);
        return false;
    }
    if (pipe(rep)) {
        close(in[0]), close(in[1]), close(out[0]), close(out[1]);
        return false;
    }
    fflush(nullptr);
    pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        for (int fd : {in[0], in[1], out[0], out[1], rep[0]}) close(fd);
        clearerr(stdin);
        sReport.clear();
        sReportFd = rep[1];
        // A body that ends the process (a game at the end of its input) still reports.
        atexit([] { sendReport(kBodyExited); });
        body();
        sendReport(kBodyReturned);
        _exit(0);
    }
    close(in[0]), close(out[1]), close(rep[1]);
    inFd = in[1], outFd = out[0], reportFd = rep[0];
    if (pid < 0) {
        for (int *fd : {&inFd, &outFd, &reportFd}) closeFd(*fd);
        return false;
    }
    setNonBlocking(outFd);
    setNonBlocking(reportFd);
    signal(SIGPIPE, SIG_IGN);
    return true;
}

void ChildProcess::drain(int &fd, std::string &into) {
    if (fd < 0) return;
    char buf[65536];
    for (;;) {
        const ssize_t r = read(fd, buf, sizeof buf);
        if (r > 0) {
            into.append(buf, size_t(r));
            if (into.size() > kOutputLimit) return;
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r == 0 || errno != EAGAIN) closeFd(fd);
        return;
    }
}

void ChildProcess::closeInput() { closeFd(inFd); }

bool ChildProcess::reap(bool block) {
    if (pid <= 0) return true;
    int status = 0;
    pid_t r;
    do r = waitpid(pid, &status, block ? 0 : WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r != pid) return false;
    if (WIFEXITED(status)) exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) exitSignal = WTERMSIG(status);
    pid = -1;
    return true;
}

void ChildProcess::kill() {
    if (pid <= 0) return;
    ::kill(-pid, SIGKILL); // the group of a program (a body's child has none of its own)
    ::kill(pid, SIGKILL);
    reap(true);
}

RunResult runProgram(const std::string &program, const std::vector<std::string> &args,
                     const std::string &input, double timeoutSeconds,
                     const std::string &workdir) {
    ChildProcess child;
    if (!child.startProgram(program, args, workdir)) return RunResult();
    return runToEnd(child, input, timeoutSeconds);
}

RunResult runZorv(const std::vector<std::string> &args, const std::string &input,
                  double timeoutSeconds, const std::string &workdir) {
    return runProgram(ZORV_BINARY, args, input, timeoutSeconds, workdir);
}

RunResult runGame(const std::vector<unsigned char> &image, const std::string &input) {
    const TempDir dir;
    writeFile(dir.file("game.ulx"), std::string(image.begin(), image.end()));
    return runZorv({"-q", "game.ulx"}, input, 20.0, dir.path);
}

RunResult runInChild(const std::function<void()> &body, const std::string &input,
                     double timeoutSeconds) {
    ChildProcess child;
    if (!child.startBody(body)) return RunResult();
    return runToEnd(child, input, timeoutSeconds);
}

void reportToParent(const std::string &text) { sReport += text; }

TempDir::TempDir() : path(makeTempDir()) {}

TempDir::~TempDir() {
    if (!path.empty()) removeTree(path);
}

std::string makeTempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "zorvtest.XXXXXX").string();
    char *made = mkdtemp(templ.data());
    return made ? std::string(made) : std::string();
}

void removeTree(const std::string &path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

void writeFile(const std::string &path, const std::string &bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string readFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string findOnPath(const std::string &program) {
    const char *path = getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

std::vector<std::string> linesOf(const std::string &text) {
    std::vector<std::string> lines;
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}
