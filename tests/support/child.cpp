// child.cpp: the forked-child runner of child.h. Files stand in for the standard streams, so
// that the child's stdio needs no care beyond reopening.

#include "child.h"

#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include "run.h"

// Exchanges data with the child through files in a temporary directory, which the parent reads
// only after waiting. The existence of the report file, not its content, shows that body returned,
// so an empty report still counts.
ChildResult runInChild(const std::string &input, const std::function<std::string()> &body) {
    ChildResult result;
    const std::string dir = makeTempDir();
    const std::string inPath = dir + "/in", outPath = dir + "/out", reportPath = dir + "/report";
    writeFile(inPath, input);

    // Output still buffered here would be copied by fork and could be written twice.
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (!freopen(inPath.c_str(), "r", stdin) || !freopen(outPath.c_str(), "w", stdout))
            _exit(125);
        const std::string report = body();
        fflush(stdout);
        if (FILE *f = fopen(reportPath.c_str(), "wb")) {
            fwrite(report.data(), 1, report.size(), f);
            fclose(f);
        }
        // _exit skips the exit handlers and the stdio flush, hence the explicit fflush above.
        _exit(0);
    }
    int wstatus = 0;
    if (pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus))
        result.status = WEXITSTATUS(wstatus);
    result.out = readFile(outPath);
    if (access(reportPath.c_str(), F_OK) == 0) {
        result.returned = true;
        result.report = readFile(reportPath);
    }
    removeTree(dir);
    return result;
}
