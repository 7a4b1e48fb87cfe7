// test_strings.cpp: printing under the three I/O systems: streamchar, streamunichar,
// streamnum and streamstr on byte, Unicode and compressed strings, every node type of the
// decoding table, strings and functions embedded in strings, filter functions called for
// each character, resumption from printing stubs, and the fatal errors of malformed strings.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "execution.h"
#include "glktest.h"
#include "glulxasm.h"
#include "memory.h"
#include "run.h"
#include "tamblinglk.h"

namespace {

// The output opcodes and the I/O systems.
enum : uint32_t { opStreamchar = 0x70, opStreamnum = 0x71, opStreamstr = 0x72, opStreamunichar = 0x73 };
enum : uint32_t { ioNull = 0, ioFilter = 1, ioGlk = 2 };
// Glk function numbers the programs call directly.
enum : uint32_t { glkPutChar = 0x80, glkPutCharUni = 0x128 };

std::string utf8(const std::u32string &text) {
    std::string out;
    for (char32_t c : text) {
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// What the test filter (emitFilter) prints for text handed to it character by character.
std::string filtered(const std::u32string &text) {
    std::string out;
    for (char32_t c : text) out += "[" + utf8(std::u32string(1, c)) + "]";
    return out;
}

// Prints one character straight through the glk opcode, whatever the I/O system.
void glkPut(GlulxAsm &a, AsmOperand ch) {
    a.op(gop::copy, {ch, stack()});
    a.op(gop::glk, {k(glkPutCharUni), k(1), discard()});
}

// The filter function: prints its character between brackets through the glk opcode and
// returns a value that must not be printed.
void emitFilter(GlulxAsm &a) {
    a.function("filter", 0xC1, 1);
    glkPut(a, k('['));
    glkPut(a, local(0));
    glkPut(a, k(']'));
    a.op(gop::return_, {k(99)});
}
void useFilter(GlulxAsm &a) { a.op(gop::setiosys, {k(ioFilter), a.ref("filter")}); }

// String objects in memory.
void byteString(GlulxAsm &a, const std::string &name, const std::string &text) {
    a.label(name);
    a.byte(0xE0);
    for (char c : text) a.byte(uint8_t(c));
    a.byte(0);
}
void uniString(GlulxAsm &a, const std::string &name, const std::u32string &text) {
    a.label(name);
    a.bytes({0xE2, 0, 0, 0});
    for (char32_t c : text) a.word32(uint32_t(c));
    a.word32(0u);
}
void compressedString(GlulxAsm &a, const std::string &name, const std::vector<uint8_t> &bits) {
    a.label(name);
    a.byte(0xE1);
    a.bytes(bits);
}

// A string-decoding table for a test: the leaves it adds, under a balanced tree of branch
// nodes, and the bit codes that reach them.
class DecodingTable {
public:
    using Emit = std::function<void(GlulxAsm &)>;
    // Adds a leaf (emit writes the node, type byte included); returns its number.
    int leaf(Emit emit) {
        leaves_.push_back(std::move(emit));
        return int(leaves_.size()) - 1;
    }
    // Writes the table at label name: length, node count, root address, then the nodes.
    void emit(GlulxAsm &a, const std::string &name) const {
        a.label(name);
        a.word32(0u);
        a.word32(uint32_t(2 * leaves_.size() - 1));
        a.word32(name + ".n");
        emitNode(a, name + ".n", 0, int(leaves_.size()));
    }
    // The bytes of a compressed string (after its type byte) for the leaves in order, bits
    // from the least significant end of each byte.
    std::vector<uint8_t> encode(const std::vector<int> &sequence) const {
        std::vector<uint8_t> out;
        int bit = 0;
        for (int leaf : sequence) {
            for (int b : code(leaf)) {
                if (bit == 0) out.push_back(0);
                if (b) out.back() |= uint8_t(1 << bit);
                bit = (bit + 1) % 8;
            }
        }
        return out;
    }

private:
    std::vector<Emit> leaves_;
    void emitNode(GlulxAsm &a, const std::string &label, int lo, int hi) const {
        a.label(label);
        if (hi - lo == 1) {
            leaves_[lo](a);
            return;
        }
        int mid = (lo + hi) / 2;
        a.byte(0);
        a.word32(label + "0");
        a.word32(label + "1");
        emitNode(a, label + "0", lo, mid);
        emitNode(a, label + "1", mid, hi);
    }
    std::vector<int> code(int leaf) const {
        std::vector<int> path;
        for (int lo = 0, hi = int(leaves_.size()); hi - lo > 1;) {
            int mid = (lo + hi) / 2;
            path.push_back(leaf >= mid);
            (leaf >= mid ? lo : hi) = mid;
        }
        return path;
    }
};

// Leaves of every node type.
DecodingTable::Emit endNode() {
    return [](GlulxAsm &a) { a.byte(1); };
}
DecodingTable::Emit charNode(uint8_t c) {
    return [c](GlulxAsm &a) { a.bytes({2, c}); };
}
DecodingTable::Emit cStringNode(const std::string &text) {
    return [text](GlulxAsm &a) {
        a.byte(3);
        for (char c : text) a.byte(uint8_t(c));
        a.byte(0);
    };
}
DecodingTable::Emit uniCharNode(char32_t c) {
    return [c](GlulxAsm &a) {
        a.byte(4);
        a.word32(uint32_t(c));
    };
}
DecodingTable::Emit uniStringNode(const std::u32string &text) {
    return [text](GlulxAsm &a) {
        a.byte(5);
        for (char32_t c : text) a.word32(uint32_t(c));
        a.word32(0u);
    };
}
// Types 8 and 9 (target is the object or the word holding its address), 10 and 11 with args.
DecodingTable::Emit objectNode(uint8_t type, const std::string &target,
                               const std::vector<uint32_t> &args = {}) {
    return [=](GlulxAsm &a) {
        a.byte(type);
        a.word32(target);
        if (type >= 10) {
            a.word32(uint32_t(args.size()));
            for (uint32_t v : args) a.word32(v);
        }
    };
}
DecodingTable::Emit rawNode(const std::vector<uint8_t> &bytes) {
    return [bytes](GlulxAsm &a) { a.bytes(bytes); };
}

// Runs programs in-process with a text window as the current Glk stream (UTF-8 output) and
// returns what they printed.
class Strings : public ::testing::Test {
protected:
    std::vector<unsigned char> image;
    void SetUp() override { resetGlkLibrary(); }
    void TearDown() override {
        unloadImage();
        resetGlkLibrary();
    }
    std::string run(GlulxAsm &a, uint32_t ioSystem = ioGlk) {
        image = a.build();
        gli_utf8output = 1;
        glk_set_window(glk_window_open(nullptr, 0, 0, wintype_TextBuffer, 0));
        return captureStdout([&] { runImage(image, ioSystem); });
    }
};

using StringsDeath = Strings;

// ---- Numbers and single characters ----

TEST_F(Strings, NumbersUnderGlk) {
    const std::vector<std::pair<uint32_t, std::string>> cases = {
        {0, "0"}, {7, "7"}, {10, "10"}, {0xFFFFFFFB, "-5"}, {1000000000, "1000000000"},
        {0x7FFFFFFF, "2147483647"}, {0x80000000, "-2147483648"}, {0xFFFFFFFF, "-1"},
    };
    GlulxAsm a;
    a.function("main", 0xC1, 0);
    std::string expected;
    for (auto &[value, text] : cases) {
        a.op(opStreamnum, {k(value)});
        a.op(opStreamchar, {k(' ')});
        expected += text + " ";
    }
    a.op(gop::return_, {zero()});
    EXPECT_EQ(run(a), expected);
}

TEST_F(Strings, NumbersUnderFilterCallTheFilterPerFigureThenContinue) {
    GlulxAsm a;
    a.function("main", 0xC1, 0);
    useFilter(a);
    a.op(opStreamnum, {k(0xFFFFFFF4)}); // -12
    a.op(opStreamnum, {k(0)});
    a.op(opStreamnum, {k(0x80000000)});
    a.op(gop::setiosys, {k(ioGlk), zero()});
    a.op(opStreamchar, {k('!')});
    a.op(gop::return_, {zero()});
    emitFilter(a);
    EXPECT_EQ(run(a), filtered(U"-12") + filtered(U"0") + filtered(U"-2147483648") + "!");
}

TEST_F(Strings, CharactersUnderGlkAndFilter) {
    for (uint32_t io : {ioGlk, ioFilter}) {
        SCOPED_TRACE(io);
        GlulxAsm a;
        a.function("main", 0xC1, 0);
        if (io == ioFilter) useFilter(a);
        a.op(opStreamchar, {k(0x141)});     // the low 8 bits: A
        a.op(opStreamchar, {k(0xE9)});      // Latin-1 e acute
        a.op(opStreamunichar, {k(0x152)});  // the full value
        a.op(opStreamunichar, {k(0x1F600)});
        a.op(gop::setiosys, {k(ioGlk), zero()});
        a.op(opStreamchar, {k('.')});
        a.op(gop::return_, {zero()});
        emitFilter(a);
        const std::u32string text = U"A\u00E9\u0152\U0001F600";
        EXPECT_EQ(run(a), (io == ioGlk ? utf8(text) : filtered(text)) + ".");
        unloadImage();
        resetGlkLibrary();
    }
}

TEST_F(Strings, LatinOneOutputWithoutUtf8) {
    GlulxAsm a;
    a.function("main", 0xC1, 0);
    a.op(opStreamchar, {k(0xE9)});
    a.op(opStreamunichar, {k(0xE9)});
    a.op(opStreamunichar, {k(0x152)});
    a.op(opStreamstr, {a.ref("s")});
    a.op(gop::return_, {zero()});
    byteString(a, "s", "\xE9!");
    image = a.build();
    glk_set_window(glk_window_open(nullptr, 0, 0, wintype_TextBuffer, 0));
    EXPECT_EQ(captureStdout([&] { runImage(image, ioGlk); }), "\xE9\xE9?\xE9!");
}

// ---- Byte and Unicode strings ----

TEST_F(Strings, ByteAndUnicodeStringsUnderGlkAndFilter) {
    for (uint32_t io : {ioGlk, ioFilter}) {
        SCOPED_TRACE(io);
        GlulxAsm a;
        a.function("main", 0xC1, 0);
        if (io == ioFilter) useFilter(a);
        for (const char *s : {"hello", "empty", "latin", "uni", "uniempty"})
            a.op(opStreamstr, {a.ref(s)});
        a.op(gop::setiosys, {k(ioGlk), zero()});
        a.op(opStreamchar, {k('.')});
        a.op(gop::return_, {zero()});
        emitFilter(a);
        byteString(a, "hello", "Hello, world");
        byteString(a, "empty", "");
        byteString(a, "latin", "\xE9t\xE9");
        uniString(a, "uni", U"\u0152\u03B1\U0001F600z");
        uniString(a, "uniempty", U"");
        const std::u32string text = U"Hello, world\u00E9t\u00E9\u0152\u03B1\U0001F600z";
        EXPECT_EQ(run(a), (io == ioGlk ? utf8(text) : filtered(text)) + ".");
        unloadImage();
        resetGlkLibrary();
    }
}

TEST_F(Strings, NullSystemPrintsNothingAndContinues) {
    GlulxAsm a;
    a.stringTableLabel = "table";
    a.function("main", 0xC1, 0);
    a.op(opStreamchar, {k('x')});
    a.op(opStreamunichar, {k('x')});
    a.op(opStreamnum, {k(0xFFFFFFF4)});
    a.op(opStreamstr, {a.ref("bytes")});
    a.op(opStreamstr, {a.ref("uni")});
    a.op(opStreamstr, {a.ref("packed")});
    a.op(gop::setiosys, {k(ioGlk), zero()});
    a.op(opStreamchar, {k('.')});
    a.op(gop::return_, {zero()});
    // Embedded functions are called even though nothing is printed; f prints through glk.
    a.function("f", 0xC1, 0);
    a.op(opStreamchar, {k('x')});
    glkPut(a, k('F'));
    a.op(gop::return_, {k(1)});
    DecodingTable t;
    int end = t.leaf(endNode()), c = t.leaf(charNode('c')), s = t.leaf(cStringNode("str")),
        u = t.leaf(uniStringNode(U"uu")), f = t.leaf(objectNode(8, "f")),
        e = t.leaf(objectNode(8, "bytes"));
    t.emit(a, "table");
    byteString(a, "bytes", "abc");
    uniString(a, "uni", U"abc");
    compressedString(a, "packed", t.encode({c, s, f, u, e, f, end}));
    EXPECT_EQ(run(a, ioNull), "FF.");
}

// ---- Compressed strings ----

// A table with a leaf of every node type. The embedded functions print through the stream
// opcodes, so under the filter system their output is filtered too; f0 also counts its calls
// in RAM word 0.
struct EveryNode {
    GlulxAsm a;
    DecodingTable t;
    std::vector<int> sequence;
    std::u32string text; // what the sequence prints

    EveryNode() {
        a.stringTableLabel = "table";
        struct Leaf {
            DecodingTable::Emit emit;
            std::u32string text;
        };
        const std::vector<Leaf> leaves = {
            {endNode(), U""},
            {charNode('a'), U"a"},
            {charNode(0xE9), U"\u00E9"},
            {cStringNode("str"), U"str"},
            {cStringNode(""), U""},
            {uniCharNode(0x152), U"\u0152"},
            {uniStringNode(U"\u03B1\u03B2"), U"\u03B1\u03B2"},
            {objectNode(8, "bytes"), U"<e0>"},
            {objectNode(8, "inner"), U"\u0152a"},
            {objectNode(8, "uni"), U"\U0001F600"},
            {objectNode(8, "f0"), U"(f0)"},
            {objectNode(9, "ptrBytes"), U"<ind>"},
            {objectNode(9, "ptrF0"), U"(f0)"},
            {objectNode(10, "f2", {3, 4}), U"(3,4)"},
            {objectNode(10, "bytes", {9, 9}), U"<e0>"},
            {objectNode(11, "ptrF2", {0xFFFFFFFB, 6}), U"(-5,6)"},
            {objectNode(10, "fs", {1, 2, 3}), U"3:1,2,3"},
            {objectNode(11, "ptrInner", {}), U"\u0152a"},
        };
        for (const Leaf &leaf : leaves) t.leaf(leaf.emit);
        // Every leaf at least twice, in an order that puts codes across byte boundaries.
        for (int round = 0; round < 2; round++) {
            for (size_t i = 1; i < leaves.size(); i++) {
                size_t leaf = 1 + (i * 7 + size_t(round) * 5) % (leaves.size() - 1);
                sequence.push_back(int(leaf));
                text += leaves[leaf].text;
            }
        }
        sequence.push_back(0);
    }

    void emitRest() {
        a.function("f0", 0xC1, 0);
        a.op(gop::add, {ram(0), k(1), ram(0)});
        a.op(opStreamstr, {a.ref("f0text")});
        a.op(gop::return_, {k(77)});
        a.function("f2", 0xC1, 2);
        a.op(opStreamchar, {k('(')});
        a.op(opStreamnum, {local(0)});
        a.op(opStreamchar, {k(',')});
        a.op(opStreamnum, {local(4)});
        a.op(opStreamchar, {k(')')});
        a.op(gop::return_, {k(78)});
        // Stack arguments: the count on top, the first argument beneath it.
        a.function("fs", 0xC0, 0);
        a.op(opStreamnum, {stack()});
        a.op(opStreamchar, {k(':')});
        a.op(opStreamnum, {stack()});
        a.op(opStreamchar, {k(',')});
        a.op(opStreamnum, {stack()});
        a.op(opStreamchar, {k(',')});
        a.op(opStreamnum, {stack()});
        a.op(gop::return_, {k(79)});
        emitFilter(a);
        t.emit(a, "table");
        byteString(a, "f0text", "(f0)");
        byteString(a, "bytes", "<e0>");
        byteString(a, "indirect", "<ind>");
        uniString(a, "uni", U"\U0001F600");
        compressedString(a, "inner", t.encode({5, 1, 0}));
    }
};

TEST_F(Strings, EveryNodeTypeUnderEachSystem) {
    for (uint32_t io : {ioGlk, ioFilter, ioNull}) {
        SCOPED_TRACE(io);
        EveryNode p;
        GlulxAsm &a = p.a;
        a.function("main", 0xC1, 0);
        if (io == ioFilter) useFilter(a);
        if (io == ioNull) a.op(gop::setiosys, {k(ioNull), zero()});
        a.op(opStreamstr, {a.ref("packed")});
        a.op(gop::setiosys, {k(ioGlk), zero()});
        a.op(opStreamchar, {k('.')});
        a.op(gop::return_, {zero()});
        p.emitRest();
        compressedString(a, "packed", p.t.encode(p.sequence));
        a.startRam();
        a.word32(0u); // f0's call count
        a.label("ptrBytes");
        a.word32("indirect");
        a.label("ptrF0");
        a.word32("f0");
        a.label("ptrF2");
        a.word32("f2");
        a.label("ptrInner");
        a.word32("inner");
        const std::string expected =
            io == ioGlk ? utf8(p.text) : io == ioFilter ? filtered(p.text) : "";
        EXPECT_EQ(run(a, ioGlk), expected + ".");
        EXPECT_EQ(ramWord(0), 4u); // f0 directly and through a pointer, twice each
        unloadImage();
        resetGlkLibrary();
    }
}

TEST_F(Strings, CodesAcrossByteBoundaries) {
    // Five leaves have codes of two and three bits: the prefixes of a long sequence end at
    // every bit position of a byte, including codes that end exactly on bit 7.
    DecodingTable t;
    int end = t.leaf(endNode());
    const std::vector<int> letters = {t.leaf(charNode('a')), t.leaf(charNode('b')),
                                      t.leaf(charNode('c')), t.leaf(charNode('d'))};
    std::vector<int> sequence;
    std::string text;
    for (int i = 0; i < 24; i++) {
        sequence.push_back(letters[size_t(i * 3 + i / 4) % 4]);
        text += char('a' + (i * 3 + i / 4) % 4);
    }
    GlulxAsm a;
    a.stringTableLabel = "table";
    a.function("main", 0xC1, 0);
    std::string expected;
    for (size_t n = 0; n <= sequence.size(); n++) {
        a.op(opStreamstr, {a.ref("s" + std::to_string(n))});
        a.op(opStreamchar, {k('|')});
        expected += text.substr(0, n) + "|";
    }
    a.op(gop::return_, {zero()});
    t.emit(a, "table");
    for (size_t n = 0; n <= sequence.size(); n++) {
        std::vector<int> prefix(sequence.begin(), sequence.begin() + long(n));
        prefix.push_back(end);
        compressedString(a, "s" + std::to_string(n), t.encode(prefix));
    }
    EXPECT_EQ(run(a), expected);
}

TEST_F(Strings, TableChangeTakesEffectAtTheNextCharacter) {
    // Two tables of the same shape: a function embedded in the string switches to the second,
    // whose leaves print other characters for the same codes.
    DecodingTable first, second;
    int end = first.leaf(endNode());
    int x = first.leaf(charNode('a'));
    int sw = first.leaf(objectNode(8, "switch"));
    second.leaf(endNode());
    second.leaf(charNode('B'));
    second.leaf(objectNode(8, "switch"));
    GlulxAsm a;
    a.stringTableLabel = "first";
    a.function("main", 0xC1, 0);
    a.op(opStreamstr, {a.ref("s")});
    a.op(gop::getstringtbl, {ram(0)});
    a.op(gop::return_, {zero()});
    a.function("switch", 0xC1, 0);
    a.op(gop::setstringtbl, {a.ref("second")});
    a.op(gop::return_, {zero()});
    first.emit(a, "first");
    second.emit(a, "second");
    compressedString(a, "s", first.encode({x, x, sw, x, x, end}));
    a.startRam();
    a.word32(0u);
    EXPECT_EQ(run(a), "aaBB");
    EXPECT_EQ(ramWord(0), a.addressOf("second"));
}

TEST_F(Strings, FunctionsCalledFromStringsPrintAndNest) {
    // An embedded function prints a compressed string that embeds another function; under
    // the filter system every character, at every depth, goes through the filter.
    for (uint32_t io : {ioGlk, ioFilter}) {
        SCOPED_TRACE(io);
        DecodingTable t;
        int end = t.leaf(endNode()), l = t.leaf(charNode('<')), r = t.leaf(charNode('>')),
            f = t.leaf(objectNode(8, "f")), g = t.leaf(objectNode(10, "g", {0xFFFFFF85}));
        GlulxAsm a;
        a.stringTableLabel = "table";
        a.function("main", 0xC1, 0);
        if (io == ioFilter) useFilter(a);
        a.op(opStreamstr, {a.ref("outer")});
        a.op(gop::return_, {zero()});
        a.function("f", 0xC1, 0);
        a.op(opStreamstr, {a.ref("inner")});
        a.op(gop::return_, {k(1234)});
        a.function("g", 0xC1, 1);
        a.op(opStreamnum, {local(0)});
        a.op(gop::return_, {k(5678)});
        emitFilter(a);
        t.emit(a, "table");
        compressedString(a, "outer", t.encode({l, f, r, f, end}));
        compressedString(a, "inner", t.encode({l, g, r, end}));
        const std::u32string text = U"<<-123>><-123>";
        EXPECT_EQ(run(a), io == ioGlk ? utf8(text) : filtered(text));
        unloadImage();
        resetGlkLibrary();
    }
}

TEST_F(Strings, FilterMayChangeTheSystemMidString) {
    // After the first character the filter switches to Glk: the rest of each string and number
    // is printed directly, the program continuing after each opcode.
    GlulxAsm a;
    a.function("main", 0xC1, 0);
    for (const char *s : {"bytes", "uni"}) {
        useFilter(a);
        a.op(opStreamstr, {a.ref(s)});
    }
    useFilter(a);
    a.op(opStreamnum, {k(0xFFFFFF85)});
    a.op(opStreamchar, {k('.')});
    a.op(gop::return_, {zero()});
    a.function("filter", 0xC1, 1);
    glkPut(a, k('['));
    glkPut(a, local(0));
    glkPut(a, k(']'));
    a.op(gop::setiosys, {k(ioGlk), zero()});
    a.op(gop::return_, {zero()});
    byteString(a, "bytes", "abc");
    uniString(a, "uni", U"xyz");
    EXPECT_EQ(run(a), "[a]bc[x]yz[-]123.");
}

// Pushes the four words of a call stub for main's frame (at the stack base) and leaves them
// on main's value stack.
void pushStub(GlulxAsm &a, uint32_t type, uint32_t destAddr, AsmOperand pc) {
    a.op(gop::copy, {k(type), stack()});
    a.op(gop::copy, {k(destAddr), stack()});
    a.op(gop::copy, {pc, stack()});
    a.op(gop::copy, {zero(), stack()});
}

// A program whose main (no locals, so its frame is 12 bytes) builds the stack a saved game
// would carry in the middle of printing: a type-11 stub resuming at "after", then the given
// printing stub; a throw to the token just above them pops the printing stub, as a return
// does, and "after" prints a full stop.
GlulxAsm resumeProgram(uint32_t type, uint32_t destAddr, const std::function<AsmOperand(GlulxAsm &)> &pc) {
    GlulxAsm a;
    a.stringTableLabel = "table";
    a.function("main", 0xC1, 0);
    pushStub(a, 11, 0, a.ref("after"));
    pushStub(a, type, destAddr, pc(a));
    a.op(gop::throw_, {zero(), k(12 + 32)});
    a.label("after");
    a.op(opStreamchar, {k('.')});
    a.op(gop::return_, {zero()});
    return a;
}

struct Resumable {
    DecodingTable t;
    int end, x, y;
    Resumable() : end(t.leaf(endNode())), x(t.leaf(charNode('x'))), y(t.leaf(charNode('y'))) {}
    void emit(GlulxAsm &a) {
        t.emit(a, "table");
        byteString(a, "bytes", "abc");
        uniString(a, "uni", U"\u03B1\u03B2\u03B3");
        // Codes: end 0, x 1 0, y 1 1; the string is 13 bits long.
        compressedString(a, "packed", t.encode({x, y, x, y, x, y, end}));
    }
};

TEST_F(Strings, PrintingResumesFromEachStubType) {
    struct Case {
        const char *name;
        uint32_t type, destAddr;
        std::function<AsmOperand(GlulxAsm &)> pc;
        std::string expected;
    };
    const Case cases[] = {
        {"number, two figures done", 12, 2, [](GlulxAsm &) { return k(0xFFFFFF85); }, "23."},
        {"number, all done", 12, 4, [](GlulxAsm &) { return k(0xFFFFFF85); }, "."},
        {"number, count past the end", 12, 0xFFFFFFFF, [](GlulxAsm &) { return k(5); }, "."},
        {"byte string", 13, 0, [](GlulxAsm &a) { return a.ref("bytes", 2); }, "bc."},
        {"unicode string", 14, 0, [](GlulxAsm &a) { return a.ref("uni", 8); },
         utf8(U"\u03B2\u03B3.")},
        {"compressed, bit 4 of the first byte", 10, 4,
         [](GlulxAsm &a) { return a.ref("packed", 1); }, "xyxy."},
        {"compressed, bit 2 of the second byte", 10, 2,
         [](GlulxAsm &a) { return a.ref("packed", 2); }, "y."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GlulxAsm a = resumeProgram(c.type, c.destAddr, c.pc);
        Resumable r;
        r.emit(a);
        EXPECT_EQ(run(a), c.expected);
        unloadImage();
        resetGlkLibrary();
    }
}

// ---- Fatal errors ----

TEST_F(StringsDeath, MalformedStringsAndTables) {
    struct Case {
        const char *message;
        uint32_t io;
        // Emits the program's data: the table at "table" and the string at "s".
        std::function<void(GlulxAsm &)> data;
    };
    // A table whose root branches to the end node and to the leaf given.
    auto tableWith = [](DecodingTable::Emit leaf) {
        return [leaf](GlulxAsm &a) {
            DecodingTable t;
            int end = t.leaf(endNode()), bad = t.leaf(leaf);
            t.emit(a, "table");
            compressedString(a, "s", t.encode({bad, end}));
        };
    };
    // A table whose root is the leaf given.
    auto rootIs = [](DecodingTable::Emit leaf) {
        return [leaf](GlulxAsm &a) {
            a.label("table");
            a.word32(0u);
            a.word32(1u);
            a.word32("root");
            a.label("root");
            leaf(a);
            compressedString(a, "s", {0});
        };
    };
    const std::string unknown = "Unknown string table node type";
    const std::string infinite = "String table prints infinite strings!";
    const std::string embedded = "Embedded object in string has unknown type";
    const std::string outside = "Out-of-bounds memory access";
    const Case cases[] = {
        {"Value used in streamstr was not a string", ioGlk,
         [](GlulxAsm &a) {
             a.label("table");
             a.label("s");
             a.bytes({0xC1, 0, 0});
         }},
        {"Value used in streamstr was not a string", ioNull,
         [](GlulxAsm &a) {
             a.label("table");
             a.label("s");
             a.bytes({0xE3, 0});
         }},
        {unknown.c_str(), ioGlk, tableWith(rawNode({6}))},
        {unknown.c_str(), ioGlk, tableWith(rawNode({7}))},
        {unknown.c_str(), ioNull, tableWith(rawNode({12}))},
        {unknown.c_str(), ioGlk, tableWith(rawNode({0xFF}))},
        {unknown.c_str(), ioGlk, rootIs(rawNode({7}))},
        {infinite.c_str(), ioGlk, rootIs(charNode('a'))},
        {infinite.c_str(), ioNull, rootIs(charNode('a'))},
        {infinite.c_str(), ioGlk, rootIs(cStringNode("abc"))},
        {infinite.c_str(), ioNull, rootIs(cStringNode(""))},
        {embedded.c_str(), ioGlk, tableWith(objectNode(8, "obj"))},
        {embedded.c_str(), ioNull, tableWith(objectNode(11, "ptr", {1}))},
        {outside.c_str(), ioGlk, tableWith(rawNode({0, 0xFF, 0xFF, 0xFF, 0x00, 0, 0, 0, 0}))},
        {outside.c_str(), ioGlk, tableWith(objectNode(9, "far"))},
        // A string that embeds itself pushes a stub per level until the stack is full.
        {"Stack overflow", ioGlk,
         [](GlulxAsm &a) {
             DecodingTable t;
             int end = t.leaf(endNode()), self = t.leaf(objectNode(8, "s"));
             t.emit(a, "table");
             compressedString(a, "s", t.encode({self, end}));
         }},
        // Arguments for a node cannot outnumber the stack's words.
        {"Stack overflow", ioGlk, tableWith(rawNode({10, 0, 0, 0, 0, 0x40, 0, 0, 0}))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        GlulxAsm a;
        a.stringTableLabel = "table";
        a.function("main", 0xC1, 0);
        a.op(gop::setiosys, {k(c.io), zero()});
        a.op(opStreamstr, {a.ref("s")});
        a.op(gop::return_, {zero()});
        c.data(a);
        a.label("obj");
        a.bytes({0xE3, 0, 0, 0});
        a.label("ptr");
        a.word32("obj");
        a.label("far");
        a.word32(0xFFFFFF00u);
        image = a.build();
        EXPECT_FATAL(image, ioGlk, c.message);
    }
}

TEST_F(StringsDeath, StringsRunningOffTheEndOfMemory) {
    // The string object is written at run time into the last bytes of memory, so that its
    // characters (or bits) lie beyond the end.
    struct Case {
        uint32_t type, back; // type byte, and how far below the end of memory it is written
        uint32_t io;
    };
    const Case cases[] = {
        {0xE0, 1, ioGlk}, {0xE0, 1, ioFilter}, {0xE2, 4, ioGlk}, {0xE2, 4, ioNull},
        {0xE1, 1, ioGlk}, {0xE1, 1, ioNull},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        DecodingTable t;
        t.leaf(endNode());
        t.leaf(charNode('a'));
        GlulxAsm a;
        a.stringTableLabel = "table";
        a.function("main", 0xC1, 1);
        a.op(gop::getmemsize, {local(0)});
        a.op(gop::sub, {local(0), k(c.back), local(0)});
        a.op(gop::astoreb, {local(0), zero(), k(c.type)});
        a.op(gop::setiosys, {k(c.io), a.ref("filter")});
        a.op(opStreamstr, {local(0)});
        a.op(gop::return_, {zero()});
        emitFilter(a);
        t.emit(a, "table");
        image = a.build();
        EXPECT_FATAL(image, ioGlk, "Out-of-bounds memory access");
    }
}

TEST_F(StringsDeath, BadFilterAndBadStubs) {
    {
        // The filter rock must be a function.
        GlulxAsm a;
        a.function("main", 0xC1, 0);
        a.op(gop::setiosys, {k(ioFilter), a.ref("s")});
        a.op(opStreamchar, {k('a')});
        a.op(gop::return_, {zero()});
        byteString(a, "s", "x");
        image = a.build();
        EXPECT_FATAL(image, ioGlk, "Not a function");
    }
    {
        // A compressed-string stub whose bit number does not exist (a corrupt saved stack).
        GlulxAsm a = resumeProgram(10, 8, [](GlulxAsm &b) { return b.ref("packed", 1); });
        Resumable r;
        r.emit(a);
        image = a.build();
        EXPECT_FATAL(image, ioGlk, "Bad call stub");
    }
    {
        // With no current Glk stream output is dropped, but a table of 0 still fails.
        GlulxAsm a;
        a.stringTable = 0;
        a.function("main", 0xC1, 0);
        a.op(opStreamstr, {a.ref("s")});
        a.op(gop::return_, {zero()});
        compressedString(a, "s", {0, 0, 0, 0});
        image = a.build();
        EXPECT_EXIT(runImage(image, ioGlk), ::testing::ExitedWithCode(1),
                    "\\*\\*\\* fatal error: .* \\*\\*\\*\n");
    }
}

// ---- Through the binary ----

TEST(StringsBinary, GameOpensItsWindowAndPrints) {
    DecodingTable t;
    int end = t.leaf(endNode()), h = t.leaf(charNode('H')), i = t.leaf(charNode('i')),
        sp = t.leaf(cStringNode(", ")), n = t.leaf(objectNode(8, "num"));
    GlulxAsm a;
    a.stringTableLabel = "table";
    a.function("main", 0xC1, 1);
    a.openWindow(local(0));
    a.op(gop::setiosys, {k(ioGlk), zero()});
    a.op(opStreamstr, {a.ref("s")});
    a.op(opStreamchar, {k('\n')});
    a.op(gop::return_, {zero()});
    a.function("num", 0xC1, 0);
    a.op(opStreamnum, {k(0x80000000)});
    a.op(gop::return_, {k(1)});
    t.emit(a, "table");
    compressedString(a, "s", t.encode({h, i, sp, n, end}));
    std::vector<unsigned char> image = a.build();

    RunResult r = runGame(image);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Hi, -2147483648\n");
    EXPECT_EQ(r.err, "");

    // The same game with a string that is not one.
    putBE32(image, a.addressOf("s"), 0xC1000000);
    r = runGame(image);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "*** fatal error: Value used in streamstr was not a string ***\n");
}

} // namespace
