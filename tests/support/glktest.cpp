// glktest.cpp: standard-output capture, the recording registry hooks and the library reset
// behind the in-process tests of the Glk library, and the Glk bridge's set-up.

#include "glktest.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "gi_dispa.h"
#include "glkop.h"
#include "tamblinglk.h"

namespace {

// A temporary file that is removed when the holder goes out of scope.
struct TempFile {
    std::string dir = makeTempDir();
    std::string path = dir + "/data";
    ~TempFile() { removeTree(dir); }
};

std::vector<HookCall> sHookCalls; // what the recording hooks saw
glui32 sNextRock = 1000;          // the rock the next registration returns
TestFrontEnd sTestFrontEnd;       // the state of the test front end while it is installed

gidispatch_rock_t recordRegObj(void *obj, glui32 objclass) {
    gidispatch_rock_t rock;
    rock.num = sNextRock++;
    sHookCalls.push_back({"reg_obj", obj, objclass, "", rock.num});
    return rock;
}

void recordUnregObj(void *obj, glui32 objclass, gidispatch_rock_t objrock) {
    sHookCalls.push_back({"unreg_obj", obj, objclass, "", objrock.num});
}

gidispatch_rock_t recordRegArr(void *array, glui32 len, const char *typecode) {
    gidispatch_rock_t rock;
    rock.num = sNextRock++;
    sHookCalls.push_back({"reg_arr", array, len, typecode, rock.num});
    return rock;
}

void recordUnregArr(void *array, glui32 len, const char *typecode, gidispatch_rock_t objrock) {
    sHookCalls.push_back({"unreg_arr", array, len, typecode, objrock.num});
}

// Output that runs away (a write that repeats without end) must fail the test, not fill the
// disk: the file written while output is captured is limited to this size, beyond which the
// writer is ended by SIGXFSZ.
constexpr rlim_t kCaptureLimit = 64 << 20;

// Lowers the soft file-size limit for as long as it lives.
struct FileSizeLimit {
    rlimit saved;
    FileSizeLimit() {
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit lowered = saved;
        if (lowered.rlim_max == RLIM_INFINITY || lowered.rlim_max > kCaptureLimit)
            lowered.rlim_cur = kCaptureLimit;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved); }
};

} // namespace

void installRecordingHooks() {
    sHookCalls.clear();
    sNextRock = 1000;
    gidispatch_set_object_registry(recordRegObj, recordUnregObj);
    gidispatch_set_retained_registry(recordRegArr, recordUnregArr);
}

std::vector<HookCall> &hookCalls() { return sHookCalls; }

std::string captureStdout(const std::function<void()> &body) {
    TempFile out;
    fflush(stdout);
    int saved = dup(1);
    int fd = open(out.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    close(fd);
    {
        FileSizeLimit limit;
        body();
        fflush(stdout);
    }
    dup2(saved, 1);
    close(saved);
    return readFile(out.path);
}

void resetGlkLibrary() {
    sHookCalls.clear();
    gidispatch_set_object_registry(nullptr, nullptr);
    gidispatch_set_retained_registry(nullptr, nullptr);
    if (winid_t win = glk_window_get_root()) glk_window_close(win, nullptr);
    while (strid_t str = glk_stream_iterate(nullptr, nullptr)) glk_stream_close(str, nullptr);
    gli_stream_set_current(nullptr);
    gli_frontend = &gli_console_frontend;
    gli_metrics = gli_metrics_of_size(80, 24);
    gli_generation = 0;
    gli_timer = {};
    gli_prompt = {};
    for (auto &table : gli_stylehints)
        for (auto &style : table)
            for (gli_stylehint_t &hint : style) hint = {};
    gli_utf8input = 0;
    gli_utf8output = 0;
    gli_echo = 0;
    gli_wrap = 0;
    gli_screenwidth = 80;
    gli_screenheight = 24;
    gli_initialize_misc();
}

int startGlkBridge(bool arrays) {
    resetGlkLibrary();
    const int ready = zorv_init_dispatch();
    // The dispatch layer installs the hooks only when it is first initialised, and
    // resetGlkLibrary took them away: put the bridge's back.
    gidispatch_set_object_registry(vostrel_classtable_register, vostrel_classtable_unregister);
    if (arrays)
        gidispatch_set_retained_registry(vostrel_retained_register, vostrel_retained_unregister);
    else
        gidispatch_set_retained_registry(nullptr, nullptr);
    return ready;
}

// ---- The test front end ----

namespace {

int testAccept(window_t *, glui32, glui32) { return 1; }

glui32 testGestalt(glui32 sel, glui32 val, glui32 *arr, glui32 arrlen) {
    if (sel == gestalt_CharOutput && arr && arrlen > 0) arr[0] = 1;
    return sTestFrontEnd.gestalt(sel, val);
}

void testSelect(event_t *event) {
    if (sTestFrontEnd.nextStep >= sTestFrontEnd.steps.size()) {
        ADD_FAILURE() << "glk_select with no scripted event left";
        return;
    }
    sTestFrontEnd.steps[sTestFrontEnd.nextStep++](event);
}

void testPoll(event_t *event) {
    if (sTestFrontEnd.poll) sTestFrontEnd.poll(event);
}

int testPrompt(glui32 usage, glui32 fmode, char *path, size_t size) {
    (void)fmode;
    sTestFrontEnd.promptsSeen.push_back(gli_prompt);
    if (sTestFrontEnd.nextReply >= sTestFrontEnd.replies.size()) {
        ADD_FAILURE() << "a file prompt with no scripted reply left";
        return 0;
    }
    const std::string &reply = sTestFrontEnd.replies[sTestFrontEnd.nextReply++];
    if (reply.empty()) return 0;
    gli_fileref_reply_path(reply.c_str(), usage, path, size);
    return 1;
}

void testReport(const char *msg) { sTestFrontEnd.reports.push_back(msg); }

const gli_frontend_t sTestTable = {
    "test", testAccept, gli_metrics_stored, testGestalt, gli_buffer_store_char,
    gli_buffer_store_bytes, nullptr, testSelect, testPoll, testPrompt, testReport,
    nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
};

} // namespace

TestFrontEnd &installTestFrontEnd() {
    resetGlkLibrary();
    sTestFrontEnd = TestFrontEnd{};
    gli_frontend = &sTestTable;
    return sTestFrontEnd;
}
