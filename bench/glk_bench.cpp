// glk_bench.cpp: glk calls per second through the Glk bridge, on hand-assembled games that
// write to a memory stream without a buffer (so nothing reaches the console): the short path
// of put_char, the general path with an object and a return value (stream_get_position), a
// 16-byte array copied in and out (put_buffer), and a structure pushed onto the VM stack
// (select_poll with the event at 0xFFFFFFFF).
//
// Usage: bench_glk [scale [word]]   (scale multiplies the call counts, default 1; with a word,
// only the workloads whose name holds it run, for instruction counts under callgrind)

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "benchclock.h"
#include "execution.h"
#include "glkop.h"
#include "glulxasm.h"

namespace {

struct Workload {
    const char *name;
    std::vector<unsigned char> image;
};

// A loop of n iterations around one glk call whose arguments `body` pushes; the memory
// stream opened first is the current stream and its id is in local 4.
template <typename Body> Workload loop(const char *name, uint32_t n, Body body) {
    GlulxAsm a;
    a.function("main", 0xC1, 4);
    a.op(gop::copy, {zero(), stack()});
    a.op(gop::copy, {k(1), stack()});
    a.op(gop::copy, {zero(), stack()});
    a.op(gop::copy, {zero(), stack()});
    a.op(gop::glk, {k(0x0043), k(4), local(4)}); // stream_open_memory(0, 0, write, 0)
    a.op(gop::copy, {local(4), stack()});
    a.op(gop::glk, {k(0x0047), k(1), discard()}); // stream_set_current
    a.label("loop");
    body(a);
    a.op(gop::add, {local(0), k(1), local(0)});
    a.op(gop::jlt, {local(0), imm32(n), a.to("loop")});
    a.op(gop::return_, {zero()});
    a.startRam();
    a.label("buf");
    for (int i = 0; i < 256; i++) a.byte('x');
    return {name, a.build()};
}

} // namespace

int main(int argc, char **argv) {
    const double scale = argc > 1 ? atof(argv[1]) : 1.0;
    const char *only = argc > 2 ? argv[2] : nullptr;
    const uint32_t n = uint32_t(2000000 * (scale > 0 ? scale : 1.0));
    zorv_init_dispatch();

    const Workload workloads[] = {
        loop("put_char (short path)", n,
             [](GlulxAsm &a) {
                 a.op(gop::copy, {k('a'), stack()});
                 a.op(gop::glk, {k(0x0080), k(1), discard()});
             }),
        loop("stream_get_position (object, result)", n,
             [](GlulxAsm &a) {
                 a.op(gop::copy, {local(4), stack()});
                 a.op(gop::glk, {k(0x0046), k(1), local(8)});
             }),
        loop("put_buffer (16-byte array)", n,
             [](GlulxAsm &a) {
                 a.op(gop::copy, {k(16), stack()});
                 a.op(gop::copy, {a.ref("buf"), stack()});
                 a.op(gop::glk, {k(0x0084), k(2), discard()});
             }),
        loop("select_poll (event on the stack)", n,
             [](GlulxAsm &a) {
                 a.op(gop::copy, {k(0xFFFFFFFF), stack()});
                 a.op(gop::glk, {k(0x00C1), k(1), discard()});
                 for (int i = 0; i < 4; i++) a.op(gop::copy, {stack(), local(12)});
             }),
    };

    printf("glk calls per second (%u calls each)\n", n);
    for (const Workload &w : workloads) {
        if (only != nullptr && strstr(w.name, only) == nullptr) continue;
        const double start = wallSeconds();
        runImage(w.image);
        const double elapsed = wallSeconds() - start;
        printf("  %-40s %8.2f M/s\n", w.name, n / elapsed / 1e6);
        unloadImage();
        // The stream each run opened is left to the end of the process.
    }
    return 0;
}
