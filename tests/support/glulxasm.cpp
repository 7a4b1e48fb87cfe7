// glulxasm.cpp: the test assembler: operand encodings, label fixups and the image layout
// with its header and checksum.

#include "glulxasm.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

// The mode and the width are set separately and op() does not compare them, so callers pass a
// width that matches the mode: 0 for modes 0 and 8, which carry no operand data.
static AsmOperand makeOperand(int mode, uint32_t value, int width) {
    AsmOperand o;
    o.mode = mode;
    o.value = value;
    o.width = width;
    return o;
}

// The width a value needs as an unsigned operand: 1, 2 or 4 bytes.
static int unsignedWidth(uint32_t v) { return v <= 0xFF ? 1 : v <= 0xFFFF ? 2 : 4; }
// Mode offset of a width: 1 byte +0, 2 bytes +1, 4 bytes +2.
static int widthStep(int width) { return width == 1 ? 0 : width == 2 ? 1 : 2; }

// Constants of one or two bytes are sign-extended when the machine reads them, so the ranges are
// signed: 127 takes one byte, but 128 needs two, since 0x80 alone would read as -128.
AsmOperand imm(int64_t value) {
    if (value == 0) return zero();
    if (value >= -128 && value <= 127) return imm8(int32_t(value));
    if (value >= -32768 && value <= 32767) return imm16(int32_t(value));
    return imm32(uint32_t(value));
}
AsmOperand imm8(int32_t value) { return makeOperand(1, uint32_t(value) & 0xFF, 1); }
AsmOperand imm16(int32_t value) { return makeOperand(2, uint32_t(value) & 0xFFFF, 2); }
AsmOperand imm32(uint32_t value) { return makeOperand(3, value, 4); }
AsmOperand zero() { return makeOperand(0, 0, 0); }
AsmOperand stack() { return makeOperand(8, 0, 0); }
// Encoded exactly like zero(): mode 0 is the constant 0 where an operand is read and throws the
// result away where it is stored.
AsmOperand discard() { return makeOperand(0, 0, 0); }

// Addresses and offsets are read unsigned, unlike constants, so 0xFF still fits one byte here. The
// same holds for mem() and ram().
AsmOperand local(uint32_t off) { int w = unsignedWidth(off); return makeOperand(9 + widthStep(w), off, w); }
AsmOperand local8(uint32_t off) { return makeOperand(9, off, 1); }
AsmOperand local16(uint32_t off) { return makeOperand(10, off, 2); }
AsmOperand local32(uint32_t off) { return makeOperand(11, off, 4); }
AsmOperand mem(uint32_t a) { int w = unsignedWidth(a); return makeOperand(5 + widthStep(w), a, w); }
AsmOperand mem8(uint32_t a) { return makeOperand(5, a, 1); }
AsmOperand mem16(uint32_t a) { return makeOperand(6, a, 2); }
AsmOperand mem32(uint32_t a) { return makeOperand(7, a, 4); }
AsmOperand ram(uint32_t off) { int w = unsignedWidth(off); return makeOperand(13 + widthStep(w), off, w); }
AsmOperand ram8(uint32_t off) { return makeOperand(13, off, 1); }
AsmOperand ram16(uint32_t off) { return makeOperand(14, off, 2); }
AsmOperand ram32(uint32_t off) { return makeOperand(15, off, 4); }
AsmOperand rawOperand(int mode, uint32_t value, int width) { return makeOperand(mode, value, width); }
// Going through int32_t lets large unsigned values use the short signed forms: 0xFFFFFFFF becomes
// -1 and takes one byte instead of four.
AsmOperand k(uint32_t value) { return imm(int64_t(int32_t(value))); }

void GlulxAsm::put(uint32_t value, int width) {
    for (int i = width - 1; i >= 0; i--) bytes_.push_back((unsigned char)(value >> (8 * i)));
}

// A duplicate keeps the first address and is only recorded here; build() reports it and aborts.
void GlulxAsm::label(const std::string &name) {
    if (!labels_.emplace(name, here()).second) errors_.push_back("duplicate label " + name);
}

void GlulxAsm::function(const std::string &name, int type, int locals) {
    std::vector<std::pair<int, int>> format;
    // A format pair holds its count in one byte, so longer lists are split: 300 locals become {4,
    // 255} and {4, 45}.
    for (; locals > 255; locals -= 255) format.push_back({4, 255});
    if (locals > 0) format.push_back({4, locals});
    functionFormat(name, type, format);
}

void GlulxAsm::functionFormat(const std::string &name, int type,
                              const std::vector<std::pair<int, int>> &format) {
    // The label names the type byte, which is the address that calls and the header's start
    // function use, not the first instruction.
    label(name);
    byte(uint8_t(type));
    for (auto [size, count] : format) {
        byte(uint8_t(size));
        byte(uint8_t(count));
    }
    // A pair of zeros ends the locals format, even when it is empty; the code follows directly.
    byte(0);
    byte(0);
}

uint32_t GlulxAsm::op(uint32_t opcode, std::initializer_list<AsmOperand> operands,
                      int opcodeBytes) {
    uint32_t start = here();
    // Zero picks the shortest form; another value forces a longer one. The top bits mark the
    // length, so 0x130 is written as 81 30.
    if (opcodeBytes == 0) opcodeBytes = opcode < 0x80 ? 1 : opcode < 0x4000 ? 2 : 4;
    if (opcodeBytes == 1) put(opcode, 1);
    else if (opcodeBytes == 2) put(0x8000 | opcode, 2);
    else put(0xC0000000 | opcode, 4);

    std::vector<AsmOperand> ops(operands);
    // All the mode bytes come before any operand data, two operands to a byte with the first in
    // the low half. Copying zero to the stack (modes 0 and 8) gives 0x80; an odd last operand
    // leaves the high half 0.
    for (size_t i = 0; i < ops.size(); i += 2) {
        int lo = ops[i].mode & 0xF;
        int hi = i + 1 < ops.size() ? ops[i + 1].mode & 0xF : 0;
        byte(uint8_t(lo | (hi << 4)));
    }
    std::vector<size_t> pending;
    for (size_t i = 0; i < ops.size(); i++) {
        if (ops[i].ref != AsmOperand::none) {
            fixups_.push_back({here(), ops[i].width, ops[i].ref, ops[i].label, ops[i].adjust, 0});
            pending.push_back(fixups_.size() - 1);
        }
        put(ops[i].value, ops[i].width);
    }
    // Branches count from the end of the instruction, known only once every operand is written.
    // Indices are kept rather than pointers because fixups_ may reallocate as it grows.
    for (size_t f : pending) fixups_[f].instructionEnd = here();
    return start;
}

void GlulxAsm::glk(uint32_t fn, const std::vector<AsmOperand> &args, AsmOperand store) {
    // Arguments are pushed last to first, so that the first one ends on top of the stack, where
    // the glk opcode looks for it.
    for (auto it = args.rbegin(); it != args.rend(); ++it) op(0x40, {*it, stack()}); // copy
    op(0x130, {k(fn), k(uint32_t(args.size())), store});
}

void GlulxAsm::openWindow(AsmOperand win) {
    constexpr uint32_t kWindowOpen = 0x23, kSetWindow = 0x2F, kTextBuffer = 3;
    glk(kWindowOpen, {zero(), zero(), zero(), k(kTextBuffer), zero()}, win);
    // win is the store operand of the first call and a source here, so it must be a place that
    // gives back what was stored in it.
    glk(kSetWindow, {win});
}

// The label may be defined later: op() writes four zero bytes and build() fills in the address.
// This operand is the address itself, while memAt() is the word stored there.
AsmOperand GlulxAsm::ref(const std::string &name, int64_t adjust) const {
    AsmOperand o = makeOperand(3, 0, 4);
    o.ref = AsmOperand::absolute;
    o.label = name;
    o.adjust = adjust;
    return o;
}
AsmOperand GlulxAsm::memAt(const std::string &name, int64_t adjust) const {
    AsmOperand o = makeOperand(7, 0, 4);
    o.ref = AsmOperand::absolute;
    o.label = name;
    o.adjust = adjust;
    return o;
}
AsmOperand GlulxAsm::to(const std::string &name, int width, int64_t adjust) const {
    AsmOperand o = makeOperand(1 + widthStep(width), 0, width);
    o.ref = AsmOperand::branch;
    o.label = name;
    o.adjust = adjust;
    return o;
}

void GlulxAsm::byte(uint8_t b) { bytes_.push_back(b); }
void GlulxAsm::bytes(const std::vector<uint8_t> &b) { bytes_.insert(bytes_.end(), b.begin(), b.end()); }
void GlulxAsm::word16(uint16_t w) { put(w, 2); }
void GlulxAsm::word32(uint32_t w) { put(w, 4); }
void GlulxAsm::word32(const std::string &name) {
    // The instruction end stays 0 because build() reads it only for branches.
    fixups_.push_back({here(), 4, AsmOperand::absolute, name, 0, 0});
    put(0, 4);
}
void GlulxAsm::align(uint32_t boundary) {
    while (here() % boundary != 0) byte(0);
}
void GlulxAsm::startRam() {
    // RAMSTART must be a multiple of 256. build() uses this mark unless ramStart is set.
    align(256);
    ramMark_ = here();
}

uint32_t GlulxAsm::addressOf(const std::string &name) const {
    auto it = labels_.find(name);
    if (it == labels_.end()) {
        fprintf(stderr, "glulxasm: unknown label %s\n", name.c_str());
        abort();
    }
    return it->second;
}

std::vector<unsigned char> GlulxAsm::build() {
    for (const std::string &e : errors_) fprintf(stderr, "glulxasm: %s\n", e.c_str());
    if (!errors_.empty()) abort();
    // Patching a copy leaves the assembler's own bytes untouched, so it can be built again.
    std::vector<unsigned char> image = bytes_;
    for (const Fixup &f : fixups_) {
        uint32_t target = uint32_t(addressOf(f.label) + f.adjust);
        uint32_t value = target;
        if (f.ref == AsmOperand::branch) {
            // The machine jumps to the instruction's end plus the offset minus 2, hence the added
            // 2. From an instruction ending at 0x40 to a label at 0x30 the offset is -14, stored
            // in one byte as 0xF2.
            int64_t offset = int64_t(target) - int64_t(f.instructionEnd) + 2;
            int64_t limit = f.width == 1 ? 128 : f.width == 2 ? 32768 : int64_t(1) << 31;
            if (offset < -limit || offset >= limit) {
                fprintf(stderr, "glulxasm: branch to %s does not fit\n", f.label.c_str());
                abort();
            }
            value = uint32_t(offset);
        }
        for (int i = 0; i < f.width; i++)
            image[f.position + i] = (unsigned char)(value >> (8 * (f.width - 1 - i)));
    }
    // Explicit values win, then the startRam() mark, then the image's end rounded up to 256. With
    // 700 bytes and a mark at 512, RAMSTART is 512 and EXTSTART 768, and the image is padded with
    // zeros to 768.
    uint32_t rs = ramStart ? *ramStart : ramMark_ ? *ramMark_ : (uint32_t(image.size()) + 255) / 256 * 256;
    uint32_t es = extStart ? *extStart : (std::max(uint32_t(image.size()), rs) + 255) / 256 * 256;
    uint32_t em = endMem ? *endMem : es + extraMem;
    if (image.size() < es) image.resize(es, 0);
    uint32_t start = startFunction ? *startFunction : labels_.count(startLabel) ? addressOf(startLabel) : 0;
    uint32_t table = stringTable ? *stringTable : stringTableLabel.empty() ? 0 : addressOf(stringTableLabel);
    putBE32(image, 0, 0x476C756C);
    putBE32(image, 4, version);
    putBE32(image, 8, rs);
    putBE32(image, 12, es);
    putBE32(image, 16, em);
    putBE32(image, 20, stackSize);
    putBE32(image, 24, start);
    putBE32(image, 28, table);
    // The checksum is defined with its own field taken as zero, so the field is cleared before the
    // sum, which wraps at 32 bits. It is computed last, over the patched code and the finished
    // header.
    putBE32(image, 32, 0);
    uint32_t sum = 0;
    for (uint32_t p = 0; p + 4 <= es && p + 4 <= image.size(); p += 4) sum += getBE32(image, p);
    putBE32(image, 32, checksum ? *checksum : sum);
    return image;
}

// Overwrites in place and never grows the image: position + 3 must already lie inside it.
void putBE32(std::vector<unsigned char> &image, uint32_t position, uint32_t value) {
    for (int i = 0; i < 4; i++) image[position + i] = (unsigned char)(value >> (24 - 8 * i));
}
uint32_t getBE32(const std::vector<unsigned char> &image, uint32_t position) {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) v = (v << 8) | image[position + i];
    return v;
}

std::string asFile(const std::vector<unsigned char> &image) {
    // Built from a range, so zero bytes in the image do not end the string.
    return std::string(image.begin(), image.end());
}

// The header is taken by value, so the caller's assembler is not changed. It must not already
// define "main", or build() aborts on the duplicate label.
std::string makeMinimalGame(GlulxAsm header) {
    header.function("main", 0xC1, 0);
    header.op(0x31, {zero()}); // return 0
    return asFile(header.build());
}
