// bigcode.cpp: the generated big-code game and the checksum it prints.

#include "bigcode.h"

#include <string>

#include "glulxasm.h"

namespace {

// Builds a Glulx game image whose main routine calls a table of generated routines round after
// round, and computes the same result natively. The arithmetic exists twice: line emits it as
// instructions and runLine performs it in C++, both drawing their numbers from constant, so a
// change to one must be made in the other. A single running sum passes through the routines in
// table order.
enum : uint32_t {
    opAdd = 0x10, opSub = 0x11, opMul = 0x12, opBitxor = 0x1A, opShiftl = 0x1C,
    opUshiftr = 0x1E, opJlt = 0x26, opReturn = 0x31, opCopy = 0x40, opAload = 0x48,
    opStreamchar = 0x70, opStreamnum = 0x71, opGlk = 0x130, opSetiosys = 0x149, opCallfii = 0x162,
};
// Read by the emitter and the checksum alike. Being a multiple of four, it gives each routine
// three lines of each kind, wherever (r + j) % 4 starts.
constexpr uint32_t kLines = 12;

// The constants of line j of routine r: a fixed pseudo-random sequence.
uint32_t constant(uint32_t r, uint32_t j, uint32_t k) {
    uint32_t x = r * 0x9E3779B1u + j * 0x85EBCA77u + k * 0xC2B2AE3Du + 1;
    x ^= x >> 15;
    x *= 0x2C1B3C6Du;
    return x ^ (x >> 12);
}

// One line of routine r: three instructions over the locals x (argument 0), y (argument 1)
// and t, of four kinds in turn; `run` applies it to the values as the game does.
void line(GlulxAsm &a, uint32_t r, uint32_t j) {
    const uint32_t k1 = constant(r, j, 1), k2 = constant(r, j, 2);
    const AsmOperand x = local(0), y = local(4), t = local(8);
    switch ((r + j) % 4) {
    case 0:
        a.op(opMul, {x, imm32(k1 | 1), t});
        a.op(opAdd, {t, imm32(k2), t});
        a.op(opBitxor, {t, y, x});
        break;
    case 1:
        a.op(opAdd, {x, imm32(k1), t});
        a.op(opSub, {t, y, t});
        a.op(opBitxor, {t, imm32(k2), x});
        break;
    case 2:
        // The shift is 1 to 7: when k1 % 7 is 2, x is shifted by 3 and the line yields 8x + k2 -
        // x, that is 7x + k2.
        a.op(opShiftl, {x, imm32(k1 % 7 + 1), t});
        a.op(opAdd, {t, imm32(k2), t});
        a.op(opSub, {t, x, x});
        break;
    default:
        a.op(opUshiftr, {x, imm32(k1 % 5 + 1), t});
        a.op(opBitxor, {t, imm32(k2), t});
        a.op(opAdd, {t, x, x});
        break;
    }
}

// Returns the new x. t is not carried over, because each kind of line sets it before reading it.
uint32_t runLine(uint32_t x, uint32_t y, uint32_t r, uint32_t j) {
    const uint32_t k1 = constant(r, j, 1), k2 = constant(r, j, 2);
    uint32_t t;
    switch ((r + j) % 4) {
    case 0:
        t = x * (k1 | 1) + k2;
        return t ^ y;
    case 1:
        t = x + k1 - y;
        return t ^ k2;
    case 2:
        t = (x << (k1 % 7 + 1)) + k2;
        return t - x;
    default:
        t = (x >> (k1 % 5 + 1)) ^ k2;
        return t + x;
    }
}

} // namespace

std::vector<unsigned char> makeBigCodeGame(uint32_t routines, uint32_t rounds, bool print,
                                           uint32_t *codeBytes) {
    constexpr uint32_t kWindowOpen = 0x23, kSetWindow = 0x2F;
    GlulxAsm a;
    // main(round, index, sum, routine, window)
    a.function("main", 0xC1, 5);
    const AsmOperand round = local(0), index = local(4), sum = local(8), routine = local(12);
    if (print) {
        a.op(opSetiosys, {imm(2), imm(0)});
        // Glk takes its first argument from the top of the stack, so they are pushed in reverse:
        // rock 0, window type 3 (text buffer), then size, method and split window.
        for (uint32_t v : {0u, 3u, 0u, 0u, 0u}) a.op(opCopy, {imm(v), stack()});
        a.op(opGlk, {imm(kWindowOpen), imm(5), local(16)});
        a.op(opCopy, {local(16), stack()});
        a.op(opGlk, {imm(kSetWindow), imm(1), discard()});
    }
    a.label("round");
    // Only index is reset; round and sum rely on Glulx starting locals at zero, and sum must
    // survive from round to round.
    a.op(opCopy, {zero(), index});
    a.label("call");
    a.op(opAload, {a.ref("table"), index, routine});
    a.op(opCallfii, {routine, sum, round, sum});
    a.op(opAdd, {index, imm(1), index});
    // Both loops test at the bottom, so routines and rounds must be at least 1 for the game to
    // match bigCodeChecksum.
    a.op(opJlt, {index, imm32(routines), a.to("call")});
    a.op(opAdd, {round, imm(1), round});
    a.op(opJlt, {round, imm32(rounds), a.to("round")});
    a.op(opCopy, {sum, ram(0)});
    if (print) {
        a.op(opStreamnum, {sum});
        a.op(opStreamchar, {imm('\n')});
    }
    a.op(opReturn, {zero()});

    for (uint32_t r = 0; r < routines; r++) {
        a.function("r" + std::to_string(r), 0xC1, 3);
        for (uint32_t j = 0; j < kLines; j++) line(a, r, j);
        a.op(opReturn, {local(0)});
    }
    a.align(4);
    a.label("table");
    for (uint32_t r = 0; r < routines; r++) a.word32("r" + std::to_string(r));
    a.startRam();
    a.word32(0);
    std::vector<unsigned char> image = a.build();
    if (codeBytes != nullptr) *codeBytes = a.addressOf("table") - a.addressOf("main");
    return image;
}

uint32_t bigCodeChecksum(uint32_t routines, uint32_t rounds) {
    uint32_t sum = 0;
    for (uint32_t round = 0; round < rounds; round++) {
        for (uint32_t r = 0; r < routines; r++) {
            // The round number stands in for y, as main passes it as the second argument.
            for (uint32_t j = 0; j < kLines; j++) sum = runLine(sum, round, r, j);
        }
    }
    return sum;
}
