// memstream_bench.cpp: the memory-stream round that Inform 7 games make for most text they
// build: open a memory stream over a 4 KB game array, make it current, print a short
// compressed string and a number into it, make the old stream current again and close the
// memory stream. Each round copies the array into the library and back.
//
// Usage: bench_memstream [scale]   (scale multiplies the 100,000 rounds; default 1)
// Host instructions per round, repeatable where times are not, are the difference of two
// runs under callgrind divided by the difference in rounds (see DEVELOPERS.md).

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "benchclock.h"
#include "execution.h"
#include "glk.h"
#include "glkop.h"
#include "glulxasm.h"
#include "memory.h"

namespace {

enum : uint32_t {
    opStreamnum = 0x71, opStreamstr = 0x72,
    kStreamOpenMemory = 0x0043, kStreamClose = 0x0044, kStreamSetCurrent = 0x0047,
    kStreamGetCurrent = 0x0048,
};

constexpr uint32_t kArrayBytes = 4096;
const char kText[] = "You see a brass lamp.";

// main's locals: 0 the round, 4 the memory stream, 8 the stream that was current.
std::vector<unsigned char> roundsGame(uint32_t rounds) {
    GlulxAsm a;
    a.stringTableLabel = "table";
    a.function("main", 0xC1, 3);
    a.label("loop");
    a.op(gop::glk, {k(kStreamGetCurrent), k(0), local(8)});
    a.op(gop::copy, {zero(), stack()});            // rock
    a.op(gop::copy, {k(filemode_Write), stack()});
    a.op(gop::copy, {k(kArrayBytes), stack()});
    a.op(gop::copy, {a.ref("array"), stack()});
    a.op(gop::glk, {k(kStreamOpenMemory), k(4), local(4)});
    a.op(gop::copy, {local(4), stack()});
    a.op(gop::glk, {k(kStreamSetCurrent), k(1), discard()});
    a.op(opStreamstr, {a.ref("text")});
    a.op(opStreamnum, {local(0)});
    a.op(gop::copy, {local(8), stack()});
    a.op(gop::glk, {k(kStreamSetCurrent), k(1), discard()});
    a.op(gop::copy, {zero(), stack()});            // no result structure
    a.op(gop::copy, {local(4), stack()});
    a.op(gop::glk, {k(kStreamClose), k(2), discard()});
    a.op(gop::add, {local(0), k(1), local(0)});
    a.op(gop::jlt, {local(0), imm32(rounds), a.to("loop")});
    a.op(gop::return_, {zero()});

    // Four leaves, two bits each: "You see ", "a brass lamp", "." and the end.
    a.label("table");
    a.word32(0u);
    a.word32(7u);
    a.word32("n");
    auto branch = [&a](const std::string &name) {
        a.label(name);
        a.byte(0);
        a.word32(name + "0");
        a.word32(name + "1");
    };
    auto leaf = [&a](const std::string &name, const char *text) {
        a.label(name);
        a.byte(3);
        for (const char *c = text; *c; c++) a.byte(uint8_t(*c));
        a.byte(0);
    };
    branch("n");
    branch("n0");
    leaf("n00", "You see ");
    leaf("n01", "a brass lamp");
    branch("n1");
    a.label("n10");
    a.bytes({2, '.'});
    a.label("n11");
    a.byte(1);
    a.label("text");
    a.bytes({0xE1, 0xD8}); // bits 00 01 10 11, the first bit lowest

    a.startRam();
    a.label("array");
    for (uint32_t i = 0; i < kArrayBytes; i++) a.byte('-');
    return a.build();
}

} // namespace

int main(int argc, char **argv) {
    const double scale = argc > 1 ? atof(argv[1]) : 1.0;
    const uint32_t rounds = uint32_t(100000 * (scale > 0 ? scale : 1.0));
    zorv_init_dispatch();

    const std::vector<unsigned char> image = roundsGame(rounds);
    const double start = wallSeconds();
    runImage(image, 2);
    const double elapsed = wallSeconds() - start;

    // The last round's text must have landed at the start of the array, the rest untouched.
    const std::string expected = kText + std::to_string(rounds - 1);
    const glui32 array = gRamStart;
    for (uint32_t i = 0; i < kArrayBytes; i++) {
        const char want = i < expected.size() ? expected[i] : '-';
        if (memRead8(array + i) != glui32((unsigned char)want)) {
            fprintf(stderr, "bench_memstream: array byte %u is %u, %u expected\n", i,
                    memRead8(array + i), glui32((unsigned char)want));
            return 1;
        }
    }
    unloadImage();

    printf("memory-stream rounds (%u bytes, %u rounds)\n", kArrayBytes, rounds);
    printf("  %-40s %8.1f k/s\n", "open, print, close", rounds / elapsed / 1e3);
    return 0;
}
