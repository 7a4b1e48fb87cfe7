// bench_accel.cpp: the cost of property lookups with and without function acceleration.
// A game with a hand-made object table reads properties through its own RV__Pr, CP__Tab and
// Z__Region (Glulx code written here after the native routines) in a loop; the same game
// run once more asks for those three to be accelerated first.
//
//   bench_accel [iterations [game|accelerated]]   (default 20000; each iteration reads 10
//       properties of 16 objects; with a word, only that run, for instruction counts under
//       callgrind: the difference between two iteration counts over the lookups between them)

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "accel.h"
#include "execution.h"
#include "glulxasm.h"
#include "memory.h"
#include "terp.h"

namespace {

// Assembles a small Glulx game whose main loop sums property values, then runs the same image with
// its accelerate word set to 0 and to 1. Reads go from main to RV__Pr, which calls CP__Tab, which
// calls Z__Region; when accelerate is set, main first issues the accelparam and accelfunc requests
// for them. The host patches accelerate and iterations into the image before a run and reads sum
// back afterwards. Timings are printed once both variants have produced the same sum.
enum : uint32_t { op_binarysearch = 0x151, op_accelfunc = 0x180, op_accelparam = 0x181 };

constexpr int kObjects = 16;
// Ids from 64 up have no common default. Both the bytecode and accelparam 1 take this value, so
// the two variants agree.
constexpr uint32_t kIndivStart = 64;
// Fixes the object layout: the word at index (13 + 7) / 4 = 5, byte 20, is the class word that
// RV__Pr reads.
constexpr uint32_t kNumAttrBytes = 7;
// Every object has these properties (sorted, as a property table must be)...
const uint16_t kOwnProps[] = {2, 3, 5, 7, 10, 64, 66, 68};
// ...and the loop reads these: own properties and two common ones from the defaults.
const uint16_t kReadProps[] = {2, 3, 4, 5, 7, 9, 10, 64, 66, 68};
constexpr int kReads = int(sizeof kReadProps / sizeof kReadProps[0]);

// Z__Region(addr): 1 object, 2 function, 3 string, 0 anything else.
void addZRegion(GlulxAsm &a) {
    a.function("Z__Region", 0xC1, 2); // addr, type
    // A branch operand of zero makes a Glulx function return 0 instead of jumping, which is how
    // these routines reject an argument.
    a.op(gop::jltu, {local(0), imm(36), zero()});
    a.op(gop::getmemsize, {local(4)});
    a.op(gop::jgeu, {local(0), local(4), zero()});
    a.op(gop::aloadb, {local(0), zero(), local(4)});
    // Tests run from the highest type byte down, so 0xC0 to 0xDF gives 2 and 0x70 to 0x7F goes on
    // to the RAM check; 0x80, for example, returns 0.
    a.op(gop::jgeu, {local(4), imm(0xE0), a.to("zr3")});
    a.op(gop::jgeu, {local(4), imm(0xC0), a.to("zr2")});
    a.op(gop::jltu, {local(4), imm(0x70), zero()});
    a.op(gop::jgtu, {local(4), imm(0x7F), zero()});
    a.op(gop::jltu, {local(0), a.ref("ramStart"), zero()});
    a.op(gop::return_, {imm(1)});
    a.label("zr2");
    a.op(gop::return_, {imm(2)});
    a.label("zr3");
    a.op(gop::return_, {imm(3)});
}

// CP__Tab(obj, id): the property entry, by binary search of the object's table.
void addCpTab(GlulxAsm &a) {
    a.function("CP__Tab", 0xC1, 4); // obj, id, table, count
    a.op(gop::callfi, {a.ref("Z__Region"), local(0), local(8)});
    a.op(gop::jne, {local(8), imm(1), zero()});
    // aload scales its index by 4, so this reads byte 16 of the object, the pointer to its
    // property table.
    a.op(gop::aload, {local(0), imm(4), local(8)});
    a.op(gop::jz, {local(8), zero()});
    a.op(gop::aload, {local(8), zero(), local(12)});
    // Steps over the count word to the first entry. The search then compares 2-byte ids at offset
    // 0 of 10-byte entries and yields the entry's address, or 0 when none matches.
    a.op(gop::add, {local(8), imm(4), local(8)});
    a.op(op_binarysearch, {local(4), imm(2), local(8), imm(10), local(12), zero(), zero(),
                           stack()});
    a.op(gop::return_, {stack()});
}

// RV__Pr(obj, id): the value of a property, or the common default.
void addRvPr(GlulxAsm &a) {
    a.function("RV__Pr", 0xC1, 4); // obj, id, prop, scratch
    // The search key is 2 bytes wide, so without this test id 0x10002 would match property 2.
    a.op(gop::jgeu, {local(4), imm32(0x10000), zero()});
    a.op(gop::callfii, {a.ref("CP__Tab"), local(0), local(4), local(8)});
    a.op(gop::jz, {local(8), a.to("rvDefault")});
    a.op(gop::aload, {local(0), imm((13 + kNumAttrBytes) / 4), local(12)});
    a.op(gop::jeq, {local(12), a.ref("classMeta"), zero()});
    // Byte 9 is the low byte of the entry's flags. With bit 0 set, the property reads as 0 unless
    // self is the object.
    a.op(gop::aloadb, {local(8), imm(9), local(12)});
    a.op(gop::bitand_, {local(12), imm(1), local(12)});
    a.op(gop::jz, {local(12), a.to("rvRead")});
    a.op(gop::jne, {a.memAt("self"), local(0), zero()});
    a.label("rvRead");
    // The word at byte 4 of the entry is the data address; the value is the first word there.
    a.op(gop::aload, {local(8), imm(1), local(12)});
    a.op(gop::aload, {local(12), zero(), stack()});
    a.op(gop::return_, {stack()});
    a.label("rvDefault");
    // Id 0 and ids from 64 up give 0 when the object lacks them. Others index cpv, so id 4 gives
    // 1004.
    a.op(gop::jz, {local(4), zero()});
    a.op(gop::jgeu, {local(4), imm(kIndivStart), zero()});
    a.op(gop::aload, {a.ref("cpv"), local(4), stack()});
    a.op(gop::return_, {stack()});
}

void addMain(GlulxAsm &a) {
    a.function("main", 0xC1, 6); // iteration, object index, read index, sum, object, value
    a.op(gop::jz, {a.memAt("accelerate"), a.to("loop")});
    const uint32_t simpleParams[][2] = {{1, kIndivStart}, {7, kNumAttrBytes}};
    for (const auto &p : simpleParams) a.op(op_accelparam, {imm(p[0]), imm(p[1])});
    // Parameters 2, 6 and 8 are addresses. For self it is the address of the variable, not its
    // current value.
    a.op(op_accelparam, {imm(2), a.ref("classMeta")});
    a.op(op_accelparam, {imm(6), a.ref("self")});
    a.op(op_accelparam, {imm(8), a.ref("cpv")});
    a.op(op_accelfunc, {imm(1), a.ref("Z__Region")});
    a.op(op_accelfunc, {imm(2), a.ref("CP__Tab")});
    a.op(op_accelfunc, {imm(6), a.ref("RV__Pr")});
    a.label("loop");
    a.op(gop::copy, {zero(), local(4)});
    a.label("objectLoop");
    a.op(gop::aload, {a.ref("objects"), local(4), local(16)});
    a.op(gop::copy, {zero(), local(8)});
    a.label("readLoop");
    a.op(gop::aload, {a.ref("reads"), local(8), local(20)});
    a.op(gop::callfii, {a.ref("RV__Pr"), local(16), local(20), local(20)});
    // One iteration adds 131,808, so the 32-bit sum wraps beyond 32,585 iterations. It wraps alike
    // in both variants, and the comparison still holds.
    a.op(gop::add, {local(12), local(20), local(12)});
    a.op(gop::add, {local(8), imm(1), local(8)});
    a.op(gop::jlt, {local(8), imm(kReads), a.to("readLoop")});
    a.op(gop::add, {local(4), imm(1), local(4)});
    a.op(gop::jlt, {local(4), imm(kObjects), a.to("objectLoop")});
    a.op(gop::add, {local(0), imm(1), local(0)});
    a.op(gop::jlt, {local(0), a.memAt("iterations"), a.to("loop")});
    a.op(gop::copy, {local(12), a.memAt("sum")});
    a.op(gop::return_, {zero()});
}

void addObjects(GlulxAsm &a) {
    a.label("accelerate");
    a.word32(0);
    a.label("iterations");
    a.word32(0);
    a.label("sum");
    a.word32(0);
    a.label("self");
    a.word32(0);
    a.label("cpv");
    for (uint32_t i = 0; i < kIndivStart; i++) a.word32(1000 + i);
    a.label("reads");
    for (uint16_t id : kReadProps) a.word32(id);
    a.label("objects");
    for (int o = 0; o < kObjects; o++) a.word32("obj" + std::to_string(o));
    a.label("classMeta");
    // 24 bytes, the same size as an object's header below, with the same type byte.
    a.byte(0x70);
    for (int i = 1; i < 24; i++) a.byte(0);
    for (int o = 0; o < kObjects; o++) {
        std::string name = "obj" + std::to_string(o);
        a.label(name);
        a.byte(0x70);
        // Pads the header to 16 bytes so that the table pointer lands at word 4 and the class word
        // at word 5.
        for (int i = 1; i < 16; i++) a.byte(0);
        a.word32(name + "props");
        a.word32(0); // class word: not a class
        a.label(name + "props");
        a.word32(uint32_t(std::size(kOwnProps)));
        for (size_t p = 0; p < std::size(kOwnProps); p++) {
            // An entry is id, length in words, data address and flags: 2 + 2 + 4 + 2 = 10 bytes,
            // the stride CP__Tab searches with.
            a.word16(kOwnProps[p]);
            a.word16(1);
            a.word32(name + "data" + std::to_string(p));
            a.word16(0);
        }
        for (size_t p = 0; p < std::size(kOwnProps); p++) {
            a.label(name + "data" + std::to_string(p));
            // Ids stay below 100, so each object and property pair has its own value: property 7
            // of obj3 holds 307.
            a.word32(uint32_t(o * 100 + kOwnProps[p]));
        }
    }
}

GlulxAsm makeGame() {
    GlulxAsm a;
    addZRegion(a);
    addCpTab(a);
    addRvPr(a);
    addMain(a);
    a.startRam();
    // Must come straight after startRam and before the objects, since Z__Region returns 0 for an
    // object below this label.
    a.label("ramStart");
    addObjects(a);
    return a;
}

struct Run {
    double seconds;
    uint32_t sum;
};

// Takes the image by value, so the patched words stay out of the caller's copy. The clock covers
// startProgram alone, and sum is read before shutdownMemory ends the game's memory.
Run runGame(std::vector<unsigned char> image, const GlulxAsm &layout, bool accelerate,
            uint32_t iterations) {
    putBE32(image, layout.addressOf("accelerate"), accelerate ? 1 : 0);
    putBE32(image, layout.addressOf("iterations"), iterations);
    initMemory(image.data(), uint32_t(image.size()));
    init_accel();
    auto start = std::chrono::steady_clock::now();
    startProgram(0x40000, 0);
    auto end = std::chrono::steady_clock::now();
    uint32_t sum = memRead32(layout.addressOf("sum"));
    shutdownMemory();
    init_accel();
    return {std::chrono::duration<double>(end - start).count(), sum};
}

} // namespace

int main(int argc, char **argv) {
    uint32_t iterations = argc > 1 ? uint32_t(strtoul(argv[1], nullptr, 10)) : 20000;
    const char *only = argc > 2 ? argv[2] : nullptr;
    if (only != nullptr && strcmp(only, "game") != 0 && strcmp(only, "accelerated") != 0) {
        fprintf(stderr, "usage: bench_accel [iterations [game|accelerated]]\n");
        return 2;
    }
    GlulxAsm layout = makeGame();
    std::vector<unsigned char> image = layout.build();

    const double lookups = double(iterations) * kObjects * kReads;
    if (only != nullptr) {
        Run r = runGame(image, layout, strcmp(only, "accelerated") == 0, iterations);
        printf("property lookups (%s): %.0f, checksum %u, %.3f s\n", only, lookups, r.sum,
               r.seconds);
        return 0;
    }
    double best[2] = {1e30, 1e30};
    uint32_t sums[2] = {0, 0};
    for (int round = 0; round < 3; round++) {
        for (int accelerated = 0; accelerated < 2; accelerated++) {
            Run r = runGame(image, layout, accelerated != 0, iterations);
            best[accelerated] = std::min(best[accelerated], r.seconds);
            sums[accelerated] = r.sum;
        }
    }
    if (sums[0] != sums[1]) {
        fprintf(stderr, "bench_accel: sums differ: %u in Glulx, %u accelerated\n", sums[0],
                sums[1]);
        return 1;
    }
    printf("property lookups: %.0f per run, checksum %u\n", lookups, sums[0]);
    printf("game code:   %8.3f s  %8.2f M lookups/s\n", best[0], lookups / best[0] / 1e6);
    printf("accelerated: %8.3f s  %8.2f M lookups/s\n", best[1], lookups / best[1] / 1e6);
    printf("speed-up:    %8.2fx\n", best[0] / best[1]);
    return 0;
}
