// benchchild.cpp: benchmark runs in child processes, reporting through a pipe.

#include "benchchild.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static int sReportFd = -1;                 // the child's end of the pipe
static std::vector<double> *sReport = nullptr; // what the child reports

double cpuSeconds() {
    struct timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Sends the report once, whether the body returned or the game ended the process.
static void sendReport() {
    if (sReportFd < 0 || sReport == nullptr) return;
    const size_t bytes = sReport->size() * sizeof(double);
    if (write(sReportFd, sReport->data(), bytes) != ssize_t(bytes)) _exit(3);
    close(sReportFd);
    sReportFd = -1;
}

std::vector<double> runInChild(const std::function<void(std::vector<double> &report)> &body) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 1);
        static std::vector<double> report;
        sReport = &report;
        sReportFd = fds[1];
        atexit(sendReport);
        body(report);
        sendReport();
        _exit(0);
    }
    close(fds[1]);
    std::vector<double> report;
    double value;
    while (read(fds[0], &value, sizeof value) == ssize_t(sizeof value)) report.push_back(value);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return report;
}
