// glulxasm.h: the tests' one builder of Glulx images, a small in-memory assembler. A test
// states its program in a few lines (functions, instructions with any operand mode and width,
// labels, raw bytes and data), and build() lays out the header and returns the image bytes.
// Every header field but the magic number may be forced, for images the loader must refuse.
//
//   GlulxAsm a;
//   a.function("main", 0xC1, 1);
//   a.label("loop");
//   a.op(0x10, {a.local(0), imm(1), a.local(0)});   // add
//   a.op(0x26, {a.local(0), imm(10), a.to("loop")}); // jlt
//   a.op(0x31, {imm(0)});                            // return
//   std::vector<unsigned char> image = a.build();

#ifndef ZORV_TEST_GLULXASM_H
#define ZORV_TEST_GLULXASM_H

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

// One operand of an instruction: its 4-bit mode and the bytes that follow the mode nibbles.
// A label reference is resolved by build(): as an absolute address (ref) or as a branch
// offset from the end of the instruction (branch).
struct AsmOperand {
    int mode = 0;
    uint32_t value = 0;
    int width = 0; // operand bytes: 0, 1, 2 or 4
    enum Ref { none, absolute, branch } ref = none;
    std::string label;
    int64_t adjust = 0; // added to the label's address
};

// Constants: imm picks the shortest form (mode 0 for 0, then 1, 2 or 4 signed bytes);
// imm8, imm16, imm32 force a width. zero() is mode 0.
AsmOperand imm(int64_t value);
AsmOperand imm8(int32_t value);
AsmOperand imm16(int32_t value);
AsmOperand imm32(uint32_t value);
AsmOperand zero();
// The stack (mode 8), for loads (pop) and stores (push).
AsmOperand stack();
// A store that discards its value (mode 0).
AsmOperand discard();
// Locals by byte offset, shortest (9, 10, 11) or forced width.
AsmOperand local(uint32_t byteOffset);
AsmOperand local8(uint32_t byteOffset);
AsmOperand local16(uint32_t byteOffset);
AsmOperand local32(uint32_t byteOffset);
// Memory at an absolute address, shortest (5, 6, 7) or forced width.
AsmOperand mem(uint32_t address);
AsmOperand mem8(uint32_t address);
AsmOperand mem16(uint32_t address);
AsmOperand mem32(uint32_t address);
// Memory at an offset from RAMSTART, shortest (13, 14, 15) or forced width.
AsmOperand ram(uint32_t offset);
AsmOperand ram8(uint32_t offset);
AsmOperand ram16(uint32_t offset);
AsmOperand ram32(uint32_t offset);
// Any mode with any operand bytes, for invalid encodings (modes 4 and 12) and odd widths.
AsmOperand rawOperand(int mode, uint32_t value, int width);
// A constant given as the 32-bit word the VM reads: the shortest form that sign-extends to it.
AsmOperand k(uint32_t value);

class GlulxAsm {
public:
    // Header fields; unset ones are computed by build(). ramStart, when unset, is the position
    // of startRam() (or the end of everything) rounded up to 256; extStart is the end of the
    // image rounded up to 256; endMem is extStart + extraMem.
    std::optional<uint32_t> ramStart, extStart, endMem, checksum;
    uint32_t version = 0x00030102;
    uint32_t stackSize = 0x1000;
    uint32_t extraMem = 0x100;
    std::optional<uint32_t> stringTable;     // 0 when unset and stringTableLabel is empty
    std::string stringTableLabel;            // or the label of the table
    std::optional<uint32_t> startFunction;   // or the label startLabel
    std::string startLabel = "main";

    // The address the next byte will have.
    uint32_t here() const { return uint32_t(bytes_.size()); }
    // Defines a label at here(). Redefinition is an error (reported by build()).
    void label(const std::string &name);
    // Defines name and writes a function header: type 0xC0 (stack arguments) or 0xC1 (locals
    // as arguments), then a locals format of `locals` 4-byte locals.
    void function(const std::string &name, int type, int locals);
    // The same with an explicit locals format: (size, count) pairs, the terminating 0, 0 added.
    void functionFormat(const std::string &name, int type,
                        const std::vector<std::pair<int, int>> &format);

    // An instruction: the opcode in its shortest encoding (or in opcodeBytes 1, 2 or 4 bytes),
    // mode nibbles, operand bytes. Returns the instruction's address.
    uint32_t op(uint32_t opcode, std::initializer_list<AsmOperand> operands = {},
                int opcodeBytes = 0);
    // A call of Glk function fn with args in the function's order: they are pushed last
    // first, so that the first ends on top, and @glk stores the result in store.
    void glk(uint32_t fn, const std::vector<AsmOperand> &args, AsmOperand store = discard());
    // Opens a text-buffer window (glk_window_open(0, 0, 0, 3, 0)), storing its id in win, and
    // makes it current (glk_set_window).
    void openWindow(AsmOperand win);

    // Operands that refer to labels: an absolute constant (mode 3), a memory operand at a
    // label (mode 7), and a branch offset to a label with 1, 2 or 4 bytes.
    // adjust is added to the label's address (a target inside an instruction, say).
    AsmOperand ref(const std::string &label, int64_t adjust = 0) const;
    AsmOperand memAt(const std::string &label, int64_t adjust = 0) const;
    AsmOperand to(const std::string &label, int width = 4, int64_t adjust = 0) const;

    // Raw bytes and data.
    void byte(uint8_t b);
    void bytes(const std::vector<uint8_t> &b);
    void word16(uint16_t w);
    void word32(uint32_t w);
    void word32(const std::string &label); // the label's address
    void align(uint32_t boundary);
    // Starts RAM here (after padding to 256); everything emitted afterwards is writable.
    void startRam();

    // Resolves labels and lays out the image (header at 0, ROM, RAM up to extStart).
    // Unknown or duplicate labels and branch offsets that do not fit end the test program
    // with a message.
    std::vector<unsigned char> build();
    // A label's address (valid at any time for labels already defined).
    uint32_t addressOf(const std::string &label) const;

private:
    struct Fixup {
        uint32_t position;     // first operand byte
        int width;
        AsmOperand::Ref ref;
        std::string label;
        int64_t adjust;
        uint32_t instructionEnd; // for branch offsets
    };
    std::vector<unsigned char> bytes_ = std::vector<unsigned char>(36, 0);
    std::map<std::string, uint32_t> labels_;
    std::vector<Fixup> fixups_;
    std::optional<uint32_t> ramMark_;
    std::vector<std::string> errors_;
    void put(uint32_t value, int width);
};

// Big-endian helpers for tests that patch images.
void putBE32(std::vector<unsigned char> &image, uint32_t position, uint32_t value);
uint32_t getBE32(const std::vector<unsigned char> &image, uint32_t position);

// An image as the bytes of a game file, for the tests that write it out or wrap it in Blorb.
std::string asFile(const std::vector<unsigned char> &image);

// The smallest game that runs and ends, as a file: its start function, at 36, returns at
// once. The header fields of header (into which nothing has been emitted) are kept, so the
// caller may choose the version and the memory layout; by default ROM runs to 0x100 and
// 0x100 bytes of zeroed RAM follow.
std::string makeMinimalGame(GlulxAsm header = GlulxAsm());

#endif
