// strings_bench.cpp: characters printed per second by the output opcodes: compressed strings
// decoded through a table of 64 leaves (6-bit codes, one leaf in eight a word), byte strings
// and decimal numbers, under the Glk system (onto a memory stream, and onto the window, whose
// standard output goes to /dev/null so that no terminal is timed), the null system, and the
// filter system with a game function called per character. The figures go to the standard
// output the program was started with.
//
// Usage: bench_strings [scale [word]]   (scale multiplies the repetition counts, default 1; with
// a word, only the workloads whose name holds it run)

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "benchclock.h"
#include "execution.h"
#include "glk.h"
#include "glulxasm.h"
#include "zorv.h"

namespace {

enum : uint32_t { opStreamnum = 0x71, opStreamstr = 0x72 };

struct Workload {
    const char *name;
    std::vector<unsigned char> image;
    uint32_t ioSystem;
    double characters; // characters one run prints
    bool window = false; // under the Glk system: onto the window rather than a memory stream
};

// The leaves of the table: 56 letters and signs, seven words printed as C strings, the end.
struct Table {
    std::vector<std::string> leaves; // one character, a word, or "" for the end node
    Table() {
        leaves.push_back("");
        const char *words[] = {"the ", "and ", "lighthouse", "keeper ", "lamp ", "of ", "sea "};
        for (const char *w : words) leaves.push_back(w);
        for (char c = 'a'; c <= 'z'; c++) leaves.push_back(std::string(1, c));
        for (char c = 'A'; c <= 'Z'; c++) leaves.push_back(std::string(1, c));
        for (char c : std::string(" .,!")) leaves.push_back(std::string(1, c));
    }
    std::vector<int> code(int leaf) const {
        std::vector<int> path;
        for (int lo = 0, hi = int(leaves.size()); hi - lo > 1;) {
            int mid = (lo + hi) / 2;
            path.push_back(leaf >= mid);
            (leaf >= mid ? lo : hi) = mid;
        }
        return path;
    }
    void emitNode(GlulxAsm &a, const std::string &label, int lo, int hi) const {
        a.label(label);
        if (hi - lo > 1) {
            int mid = (lo + hi) / 2;
            a.byte(0);
            a.word32(label + "0");
            a.word32(label + "1");
            emitNode(a, label + "0", lo, mid);
            emitNode(a, label + "1", mid, hi);
        } else if (leaves[lo].empty()) {
            a.byte(1);
        } else if (leaves[lo].size() == 1) {
            a.bytes({2, uint8_t(leaves[lo][0])});
        } else {
            a.byte(3);
            for (char c : leaves[lo]) a.byte(uint8_t(c));
            a.byte(0);
        }
    }
    void emit(GlulxAsm &a) const {
        a.label("table");
        a.word32(0u);
        a.word32(uint32_t(2 * leaves.size() - 1));
        a.word32("n");
        emitNode(a, "n", 0, int(leaves.size()));
    }
    // A compressed string of count leaves in a fixed pseudo-random order; adds the number of
    // characters it prints to printed.
    std::vector<uint8_t> encode(int count, double &printed) const {
        std::vector<uint8_t> out;
        int bit = 0;
        uint32_t x = 12345;
        for (int i = 0; i <= count; i++) {
            x = x * 1103515245u + 12345u;
            int leaf = i == count ? 0 : 1 + int((x >> 16) % (leaves.size() - 1));
            printed += double(leaves[size_t(leaf)].size());
            for (int b : code(leaf)) {
                if (bit == 0) out.push_back(0);
                if (b) out.back() |= uint8_t(1 << bit);
                bit = (bit + 1) % 8;
            }
        }
        return out;
    }
};

// A loop printing one string r times; under the filter system the filter returns at once.
Workload stringLoop(const char *name, uint32_t r, bool compressed, uint32_t ioSystem) {
    GlulxAsm a;
    a.stringTableLabel = "table";
    a.function("main", 0xC1, 1);
    if (ioSystem == 1) a.op(gop::setiosys, {k(1), a.ref("filter")});
    a.label("loop");
    a.op(opStreamstr, {a.ref("s")});
    a.op(gop::add, {local(0), k(1), local(0)});
    a.op(gop::jlt, {local(0), imm32(r), a.to("loop")});
    a.op(gop::return_, {zero()});
    a.function("filter", 0xC1, 1);
    a.op(gop::return_, {zero()});
    Table t;
    t.emit(a);
    double printed = 0;
    a.label("s");
    if (compressed) {
        a.byte(0xE1);
        a.bytes(t.encode(400, printed));
    } else {
        a.byte(0xE0);
        for (int i = 0; i < 1000; i++) a.byte(uint8_t('a' + i % 26));
        a.byte(0);
        printed = 1000;
    }
    return {name, a.build(), ioSystem, printed * r};
}

// streamnum of r numbers of up to seven figures, some negative.
Workload numberLoop(const char *name, uint32_t r, uint32_t ioSystem) {
    GlulxAsm a;
    a.function("main", 0xC1, 1);
    if (ioSystem == 1) a.op(gop::setiosys, {k(1), a.ref("filter")});
    a.label("loop");
    a.op(gop::mul, {local(0), k(7919), stack()});
    a.op(gop::mod, {stack(), k(10000000), stack()});
    a.op(opStreamnum, {stack()});
    a.op(gop::add, {local(0), k(1), local(0)});
    a.op(gop::jlt, {local(0), imm32(r), a.to("loop")});
    a.op(gop::return_, {zero()});
    a.function("filter", 0xC1, 1);
    a.op(gop::return_, {zero()});
    double printed = 0;
    for (uint32_t i = 0; i < r; i++) // as the VM computes: 32-bit products, signed remainder
        printed += double(std::to_string(int32_t(i * 7919u) % 10000000).size());
    return {name, a.build(), ioSystem, printed};
}

// Marks a Glk workload as printing onto the window.
Workload onWindow(Workload w, const char *name) {
    w.name = name;
    w.window = true;
    return w;
}

// The best of a few runs, in seconds, printing onto a memory stream (its buffer fills at once;
// the characters beyond it are counted and dropped, as the library does) or onto the window.
double timeRuns(const Workload &w) {
    static char buffer[4096];
    winid_t win = nullptr;
    strid_t str;
    if (w.window) {
        win = glk_window_open(nullptr, 0, 0, wintype_TextBuffer, 0);
        str = glk_window_get_stream(win);
    } else {
        str = glk_stream_open_memory(buffer, sizeof buffer, filemode_Write, 0);
    }
    glk_stream_set_current(str);
    double best = 1e9;
    for (int i = 0; i < 5; i++) {
        double start = cpuSeconds();
        runImage(w.image, w.ioSystem, kDefaultCacheSize);
        best = std::min(best, cpuSeconds() - start);
    }
    unloadImage();
    stream_result_t result;
    if (win) glk_window_close(win, &result);
    else glk_stream_close(str, &result);
    if (w.ioSystem == 2 && result.writecount != glui32(w.characters * 5)) {
        fprintf(stderr, "%s: %u characters written, %.0f expected\n", w.name,
                result.writecount, w.characters * 5);
        exit(1);
    }
    return best;
}

} // namespace

int main(int argc, char **argv) {
    double scale = argc > 1 ? atof(argv[1]) : 1.0;
    if (scale <= 0) scale = 1.0;
    auto n = [scale](double base) { return uint32_t(base * scale); };
    // The window's text is thrown away; the figures keep the standard output we were given.
    FILE *figures = fdopen(dup(fileno(stdout)), "w");
    if (!figures || !freopen("/dev/null", "w", stdout)) {
        fprintf(stderr, "bench_strings: cannot send the window's text to /dev/null\n");
        return 1;
    }
    const std::vector<Workload> workloads = {
        stringLoop("compressed, Glk", n(20000), true, 2),
        onWindow(stringLoop("", n(20000), true, 2), "compressed, window"),
        stringLoop("compressed, null", n(20000), true, 0),
        stringLoop("compressed, filter", n(5000), true, 1),
        stringLoop("byte string, Glk", n(20000), false, 2),
        onWindow(stringLoop("", n(20000), false, 2), "byte string, window"),
        stringLoop("byte string, filter", n(2000), false, 1),
        numberLoop("streamnum, Glk", n(2000000), 2),
        onWindow(numberLoop("", n(2000000), 2), "streamnum, window"),
        numberLoop("streamnum, filter", n(500000), 1),
    };
    fprintf(figures, "%-22s %16s\n", "workload", "characters");
    const char *only = argc > 2 ? argv[2] : nullptr;
    for (const Workload &w : workloads)
        if (!only || strstr(w.name, only))
            fprintf(figures, "%-22s %12.1f M/s\n", w.name, w.characters / timeRuns(w) / 1e6);
    fclose(figures);
    return 0;
}
