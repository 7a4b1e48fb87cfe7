// terp_bench.cpp: Glulx instructions executed per second by the interpreter loop on five
// hand-assembled workloads, with the default code cache and with the peephole optimiser on
// and off. Every workload is a loop of known instructions per iteration, so the counts are
// exact. Usage: bench_terp [scale [workload [on|off]]], where scale multiplies the iteration
// counts (default 1), workload, a word of a workload's name, runs only the workloads it names,
// and on or off runs only that setting of the peephole optimiser (for instruction counts
// under callgrind).

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "benchclock.h"
#include "compiler.h"
#include "execution.h"
#include "glulxasm.h"
#include "zorv.h"

#ifndef BENCH_DISPATCH
#define BENCH_DISPATCH "unknown"
#endif

namespace {

struct Workload {
    const char *name;
    std::vector<unsigned char> image;
    double instructions; // Glulx instructions one run executes
};

// An arithmetic loop over locals: 9 instructions per iteration.
Workload arithmetic(uint32_t n) {
    GlulxAsm a;
    a.function("main", 0xC1, 3);
    a.label("loop");
    a.op(gop::add, {local(4), local(0), local(4)});
    a.op(gop::mul, {local(4), k(3), local(8)});
    a.op(gop::sub, {local(8), local(0), local(8)});
    a.op(gop::bitxor, {local(4), local(8), local(4)});
    a.op(gop::shiftl, {local(8), k(1), local(8)});
    a.op(gop::ushiftr, {local(4), k(3), local(4)});
    a.op(gop::add, {local(4), local(8), local(4)});
    a.op(gop::add, {local(0), k(1), local(0)});
    a.op(gop::jlt, {local(0), imm32(n), a.to("loop")});
    a.op(gop::copy, {local(4), ram(0)});
    a.op(gop::return_, {zero()});
    return {"arithmetic loop", a.build(), 9.0 * n + 2};
}

// Recursion to depth d, repeated r times: sum(d) executes 5 d + 1 instructions, the loop
// around it 3 per repetition.
Workload recursion(uint32_t r, uint32_t d) {
    GlulxAsm a;
    a.stackSize = 0x100000;
    a.function("sum", 0xC1, 2);
    a.op(gop::jz, {local(0), zero()});
    a.op(gop::sub, {local(0), k(1), local(4)});
    a.op(gop::callfi, {a.ref("sum"), local(4), stack()});
    a.op(gop::add, {stack(), local(0), stack()});
    a.op(gop::return_, {stack()});
    a.function("main", 0xC1, 1);
    a.label("loop");
    a.op(gop::callfi, {a.ref("sum"), imm32(d), ram(0)});
    a.op(gop::add, {local(0), k(1), local(0)});
    a.op(gop::jlt, {local(0), imm32(r), a.to("loop")});
    a.op(gop::return_, {zero()});
    return {"calls and returns", a.build(), double(r) * (3.0 + 5.0 * d + 1.0) + 1};
}

// Loads and stores over a RAM array of 1024 words, m passes: 9 instructions per element,
// 3 per pass.
Workload memory(uint32_t m) {
    GlulxAsm a;
    a.function("main", 0xC1, 4);
    a.label("pass");
    a.op(gop::copy, {zero(), local(0)});
    a.label("loop");
    a.op(gop::aload, {a.ref("array"), local(0), local(4)});
    a.op(gop::add, {local(4), local(0), local(4)});
    a.op(gop::astore, {a.ref("array"), local(0), local(4)});
    a.op(gop::aloadb, {a.ref("array"), local(0), local(8)});
    a.op(gop::astoreb, {a.ref("bytes"), local(0), local(8)});
    a.op(gop::copy, {ram(0), local(8)});
    a.op(gop::add, {ram(0), k(1), ram(0)});
    a.op(gop::add, {local(0), k(1), local(0)});
    a.op(gop::jlt, {local(0), k(1024), a.to("loop")});
    a.op(gop::add, {local(12), k(1), local(12)});
    a.op(gop::jlt, {local(12), imm32(m), a.to("pass")});
    a.op(gop::return_, {zero()});
    a.startRam();
    a.word32(0);
    a.align(16);
    a.label("array");
    a.bytes(std::vector<uint8_t>(4096, 0));
    a.label("bytes");
    a.bytes(std::vector<uint8_t>(1024, 0));
    return {"memory loads and stores", a.build(), double(m) * (1024.0 * 9 + 3) + 1};
}

// Branches inside one block: a not-taken and a taken forward branch, the increment and the
// backward branch, 4 instructions per iteration.
Workload branchesInside(uint32_t n) {
    GlulxAsm a;
    a.function("main", 0xC1, 1);
    a.label("loop");
    a.op(gop::jeq, {local(0), k(0xFFFFFFFF), a.to("never")});
    a.op(gop::jne, {local(0), k(0xFFFFFFFF), a.to("next")});
    a.op(gop::nop, {});
    a.label("next");
    a.op(gop::add, {local(0), k(1), local(0)});
    a.op(gop::jlt, {local(0), imm32(n), a.to("loop")});
    a.label("never");
    a.op(gop::return_, {zero()});
    return {"branches inside a block", a.build(), 4.0 * n + 1};
}

// Branches across blocks: jumpabs ends one block and the next branches back into the first,
// so each iteration takes two hash lookups; 3 instructions per iteration.
Workload branchesAcross(uint32_t n) {
    GlulxAsm a;
    a.function("main", 0xC1, 1);
    a.label("top");
    a.op(gop::add, {local(0), k(1), local(0)});
    a.op(gop::jumpabs, {a.ref("second")});
    a.label("second");
    a.op(gop::jlt, {local(0), imm32(n), a.to("top")});
    a.op(gop::return_, {zero()});
    return {"branches across blocks", a.build(), 3.0 * n + 1};
}

// The best of a few runs, in seconds.
double timeRuns(const std::vector<unsigned char> &image) {
    double best = 1e9;
    for (int i = 0; i < 5; i++) {
        double start = cpuSeconds();
        runImage(image, 0, kDefaultCacheSize);
        best = std::min(best, cpuSeconds() - start);
    }
    unloadImage();
    return best;
}

} // namespace

int main(int argc, char **argv) {
    double scale = argc > 1 ? atof(argv[1]) : 1.0;
    if (scale <= 0) scale = 1.0;
    auto n = [scale](double base) { return uint32_t(base * scale); };
    std::vector<Workload> workloads = {
        arithmetic(n(20000000)),        recursion(n(20000), 1000), memory(n(10000)),
        branchesInside(n(40000000)),    branchesAcross(n(10000000)),
    };
    const char *only = argc > 2 ? argv[2] : nullptr;
    const char *setting = argc > 3 ? argv[3] : "";
    printf("dispatch: %s; code cache %u bytes\n", BENCH_DISPATCH, kDefaultCacheSize);
    printf("%-26s %18s %18s\n", "workload", "peephole on", "peephole off");
    for (const Workload &w : workloads) {
        if (only != nullptr && strstr(w.name, only) == nullptr) continue;
        double rate[2] = {0, 0};
        for (int peephole = 1; peephole >= 0; peephole--) {
            if (strcmp(setting, peephole ? "off" : "on") == 0) continue;
            gPeephole = peephole;
            rate[1 - peephole] = w.instructions / timeRuns(w.image) / 1e6;
        }
        gPeephole = 1;
        printf("%-26s %12.1f M/s %13.1f M/s\n", w.name, rate[0], rate[1]);
    }
    return 0;
}
