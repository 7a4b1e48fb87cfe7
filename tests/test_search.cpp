// test_search.cpp: linearsearch, binarysearch and linkedsearch on tables in a small game
// image: key sizes and fetch, the three option bits, not-found values and the fatal direct
// key size; then the three opcodes in assembled games run by the interpreter.

#include <gtest/gtest.h>

#include <vector>

#include "execution.h"
#include "glulxasm.h"
#include "memory.h"
#include "search.h"

namespace {

constexpr glui32 kRamStart = 0x100;
constexpr glui32 kEndMem = 0x400;
constexpr glui32 kTable = 0x200; // tables are built in RAM from here

const glui32 kIndirect = kSearchKeyIndirect;
const glui32 kZeroEnds = kSearchZeroKeyTerminates;
const glui32 kIndex = kSearchReturnIndex;

class SearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // All of memory comes from the image (EXTSTART is ENDMEM); ROM bytes A0..A7 at 0x40
        // serve the searches that read below RAMSTART.
        image = memoryImage(kRamStart, kEndMem, kEndMem, [](glui32 a) -> uint8_t {
            return a >= 0x40 && a < 0x48 ? uint8_t(0xA0 + a - 0x40) : 0;
        });
        loadImage(image);
    }
    void TearDown() override { shutdownMemory(); }

    // Writes bytes into RAM from address a.
    void poke(glui32 a, std::initializer_list<int> bytes) {
        for (int b : bytes) memWrite8(a++, (glui32)b);
    }

    std::vector<unsigned char> image;
};

TEST_F(SearchTest, LinearFindsByDirectKeyOfEachSize) {
    // Structures of 6 bytes, key at offset 1; the keys are the bytes 1..4 of each.
    poke(kTable, {0, 0x11, 0x22, 0x33, 0x44, 0});
    poke(kTable + 6, {0, 0x12, 0x34, 0x56, 0x78, 0});
    poke(kTable + 12, {0, 0x99, 0x00, 0x00, 0x00, 0});
    EXPECT_EQ(zorv_linear_search(0x12345678, 4, kTable, 6, 3, 1, 0), kTable + 6);
    EXPECT_EQ(zorv_linear_search(0x12345678, 4, kTable, 6, 3, 1, kIndex), 1u);
    // A two-byte direct key 0x1234 is the bytes 0x12 0x34; the high bytes of the operand
    // do not take part.
    EXPECT_EQ(zorv_linear_search(0xFFFF1234, 2, kTable, 6, 3, 1, 0), kTable + 6);
    EXPECT_EQ(zorv_linear_search(0x99, 1, kTable, 6, 3, 1, kIndex), 2u);
    EXPECT_EQ(zorv_linear_search(0x1299, 1, kTable, 6, 3, 1, kIndex), 2u);
}

TEST_F(SearchTest, NotFoundValues) {
    poke(kTable, {1, 2, 3});
    EXPECT_EQ(zorv_linear_search(9, 1, kTable, 1, 3, 0, 0), 0u);
    EXPECT_EQ(zorv_linear_search(9, 1, kTable, 1, 3, 0, kIndex), 0xFFFFFFFFu);
    EXPECT_EQ(zorv_binary_search(9, 1, kTable, 1, 3, 0, 0), 0u);
    EXPECT_EQ(zorv_binary_search(9, 1, kTable, 1, 3, 0, kIndex), 0xFFFFFFFFu);
    // Only the first numStructs structures are looked at.
    EXPECT_EQ(zorv_linear_search(3, 1, kTable, 1, 2, 0, kIndex), 0xFFFFFFFFu);
}

TEST_F(SearchTest, LinearWithNoStructuresReadsNoStructure) {
    // The table address is outside memory: any read of it would be fatal.
    EXPECT_EQ(zorv_linear_search(1, 1, 0xFFFFFF00, 4, 0, 0, 0), 0u);
    EXPECT_EQ(zorv_linear_search(1, 1, 0xFFFFFF00, 4, 0, 0, kIndex), 0xFFFFFFFFu);
    EXPECT_EQ(zorv_binary_search(1, 1, 0xFFFFFF00, 4, 0, 0, kIndex), 0xFFFFFFFFu);
}

TEST_F(SearchTest, ZeroKeyTerminates) {
    poke(kTable, {5, 0, 0, 7, 7});
    // The all-zero structure at index 1 ends the search before 7 is reached...
    EXPECT_EQ(zorv_linear_search(7, 1, kTable, 1, 5, 0, kZeroEnds | kIndex), 0xFFFFFFFFu);
    EXPECT_EQ(zorv_linear_search(7, 1, kTable, 1, 5, 0, kIndex), 3u);
    // ...but a search for key 0 finds that structure rather than stopping before it.
    EXPECT_EQ(zorv_linear_search(0, 1, kTable, 1, 5, 0, kZeroEnds | kIndex), 1u);
    EXPECT_EQ(zorv_linear_search(0, 1, kTable, 1, 5, 0, kZeroEnds), kTable + 1);
    // Binary search ignores the bit.
    poke(kTable + 0x20, {0, 0, 0, 5});
    EXPECT_EQ(zorv_binary_search(5, 2, kTable + 0x20, 2, 2, 0, kZeroEnds | kIndex), 1u);
}

TEST_F(SearchTest, UnlimitedCountStopsAtZeroKey) {
    poke(kTable, {0, 4, 0, 9, 0, 0});
    EXPECT_EQ(zorv_linear_search(0x0200, 2, kTable, 2, 0xFFFFFFFF, 0, kZeroEnds), 0u);
    EXPECT_EQ(zorv_linear_search(9, 2, kTable, 2, 0xFFFFFFFF, 0, kZeroEnds), kTable + 2);
}

TEST_F(SearchTest, IndirectKeys) {
    // A three-byte indirect key is fine: only direct keys are limited to 1, 2 or 4 bytes.
    poke(0x300, {0xAB, 0xCD, 0xEF});
    poke(kTable, {0xAB, 0xCD, 0xEE, 0xAB, 0xCD, 0xEF});
    EXPECT_EQ(zorv_linear_search(0x300, 3, kTable, 3, 2, 0, kIndirect | kIndex), 1u);
    // A six-byte key is compared byte by byte against memory, here differing only in its
    // last byte.
    poke(0x310, {1, 2, 3, 4, 5, 6});
    poke(kTable + 0x10, {9, 1, 2, 3, 4, 5, 7, 9, 1, 2, 3, 4, 5, 6});
    EXPECT_EQ(zorv_linear_search(0x310, 6, kTable + 0x10, 7, 2, 1, kIndirect), kTable + 0x17);
    EXPECT_EQ(zorv_linear_search(0x310, 6, kTable + 0x10, 7, 1, 1, kIndirect | kIndex),
              0xFFFFFFFFu);
    // The key and the table may lie in ROM.
    EXPECT_EQ(zorv_linear_search(0x44, 1, 0x40, 1, 8, 0, kIndirect | kIndex), 4u);
    EXPECT_EQ(zorv_linear_search(0xA3A4, 2, 0x40, 1, 8, 0, kIndex), 3u);
}

TEST_F(SearchTest, LongKeyChangesAreSeenAtEachComparison) {
    // A key longer than four bytes is not copied: the search compares with memory.
    poke(0x310, {1, 2, 3, 4, 5});
    poke(kTable, {1, 2, 3, 4, 5});
    EXPECT_EQ(zorv_binary_search(0x310, 5, kTable, 5, 1, 0, kIndirect | kIndex), 0u);
    memWrite8(0x314, 6);
    EXPECT_EQ(zorv_binary_search(0x310, 5, kTable, 5, 1, 0, kIndirect | kIndex), 0xFFFFFFFFu);
}

TEST_F(SearchTest, BinaryOverSortedTable) {
    poke(kTable, {1, 3, 5});
    struct Case {
        glui32 key;
        glui32 expected;
    } cases[] = {{0, 0xFFFFFFFF}, {1, 0}, {2, 0xFFFFFFFF}, {3, 1},
                 {4, 0xFFFFFFFF}, {5, 2}, {6, 0xFFFFFFFF}};
    for (const Case &c : cases) {
        EXPECT_EQ(zorv_binary_search(c.key, 1, kTable, 1, 3, 0, kIndex), c.expected) << c.key;
    }
    EXPECT_EQ(zorv_binary_search(5, 1, kTable, 1, 3, 0, 0), kTable + 2);
}

TEST_F(SearchTest, BinaryComparesUnsignedMostSignificantFirst) {
    // Two-byte keys in ascending unsigned order; 0x8000 sorts above 0x7FFF and 0x00FF below
    // 0x0100.
    poke(kTable, {0x00, 0xFF, 0x01, 0x00, 0x7F, 0xFF, 0x80, 0x00, 0xFF, 0xFF});
    glui32 keys[] = {0x00FF, 0x0100, 0x7FFF, 0x8000, 0xFFFF};
    for (glui32 i = 0; i < 5; i++) {
        EXPECT_EQ(zorv_binary_search(keys[i], 2, kTable, 2, 5, 0, kIndex), i) << keys[i];
    }
}

TEST_F(SearchTest, BinaryWithHugeCountDoesNotWrapTheMidpoint) {
    // numStructs near 2^32 with zero-sized structures: every probe reads the same byte, and
    // a key above it drives low up to high through midpoints that must never wrap.
    poke(kTable, {5});
    EXPECT_EQ(zorv_binary_search(6, 1, kTable, 0, 0xFFFFFFFF, 0, kIndex), 0xFFFFFFFFu);
    EXPECT_EQ(zorv_binary_search(4, 1, kTable, 0, 0xFFFFFFFF, 0, kIndex), 0xFFFFFFFFu);
}

TEST_F(SearchTest, BinaryOverTablesAtTheEdgesOfMemory) {
    // Keys at offset 1 of 3-byte structures, straddling the end of ROM: the probes read ROM
    // and RAM bytes alike.
    poke(kRamStart, {0x00, 0x20, 0x00, 0x00, 0x30, 0x00});
    EXPECT_EQ(zorv_binary_search(0x20, 1, kRamStart - 3, 3, 3, 1, kIndex), 1u);
    EXPECT_EQ(zorv_binary_search(0x30, 1, kRamStart - 3, 3, 3, 1, 0), kRamStart + 3);
    // A table whose last structures lie past the end of memory: a key found before any probe
    // leaves memory is found, and a probe beyond memory is a memory error.
    poke(kEndMem - 4, {0x00, 0x10, 0x00, 0x20});
    EXPECT_EQ(zorv_binary_search(0x0010, 2, kEndMem - 4, 2, 3, 0, kIndex), 0u);
    EXPECT_EXIT(zorv_binary_search(0x0030, 2, kEndMem - 4, 2, 3, 0, kIndex),
                ::testing::ExitedWithCode(1), "Out-of-bounds memory access");
    // A four-byte key that ends exactly at the end of memory.
    memWrite32(kEndMem - 4, 0x89ABCDEF);
    EXPECT_EQ(zorv_binary_search(0x89ABCDEF, 4, kEndMem - 4, 4, 1, 0, 0), kEndMem - 4);
    // A key that differs in its first byte decides before the unreadable bytes after it.
    EXPECT_EQ(zorv_binary_search(0x0100, 2, kEndMem - 1, 2, 1, 0, kIndex), 0xFFFFFFFFu);
}

// binarysearch as written out step by step: the midpoints (low + high) / 2 and a byte-wise
// comparison of the key with each probed structure.
glui32 referenceBinarySearch(const std::vector<unsigned char> &key, glui32 start, glui32 size,
                             glui32 count, glui32 offset, glui32 options) {
    uint64_t low = 0, high = count;
    while (low < high) {
        const uint64_t mid = (low + high) / 2;
        const glui32 at = start + glui32(mid) * size + offset;
        int cmp = 0;
        for (glui32 i = 0; i < key.size() && cmp == 0; i++) {
            const glui32 b = memRead8(at + i);
            if (b != key[i]) cmp = b < key[i] ? -1 : 1;
        }
        if (cmp == 0) return (options & kIndex) ? glui32(mid) : start + glui32(mid) * size;
        if (cmp < 0) low = mid + 1;
        else high = mid;
    }
    return (options & kIndex) ? 0xFFFFFFFF : 0;
}

// Random sorted tables with repeated keys, in ROM, in RAM and across RAMSTART, for every key
// size and both key kinds: the search finds the structure the step-by-step search finds; the
// property tables' two-byte search too.
TEST_F(SearchTest, BinaryFindsWhatTheStepByStepSearchFinds) {
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245 + 12345, seed >> 16; };
    for (int round = 0; round < 3000; round++) {
        const glui32 keySize = 1 + next() % 4, offset = next() % 3;
        const glui32 size = keySize + offset + next() % 4, count = next() % 24;
        const glui32 place = next() % 3; // ROM, RAM, across RAMSTART
        const glui32 start = place == 0   ? 0x60
                             : place == 1 ? kTable
                                          : kRamStart - size * (count / 2);
        if (place == 0 && start + size * count > kRamStart) continue;
        // Ascending keys, often equal, written where the table lies (ROM bytes in the image).
        glui32 value = 0;
        for (glui32 i = 0; i < count; i++) {
            value += next() % 3 == 0 ? 0 : next() % (keySize == 1 ? 11 : 40); // stays in range
            for (glui32 b = 0; b < keySize; b++) {
                const glui32 at = start + i * size + offset + b;
                const unsigned char byte = (unsigned char)(value >> (8 * (keySize - 1 - b)));
                if (at >= kRamStart) memWrite8(at, byte);
                else image[at] = byte;
            }
        }
        if (place != 1) { // the image changed: load it again, keeping RAM's bytes
            std::vector<unsigned char> ram(kEndMem - kRamStart);
            for (glui32 a = kRamStart; a < kEndMem; a++)
                ram[a - kRamStart] = (unsigned char)memRead8(a);
            shutdownMemory();
            initMemory(image.data(), (glui32)image.size());
            for (glui32 a = kRamStart; a < kEndMem; a++) memWrite8(a, ram[a - kRamStart]);
        }
        const glui32 wanted = next() % 3 == 0 ? next() % (value + 2) : value / 2;
        std::vector<unsigned char> key(keySize);
        for (glui32 b = 0; b < keySize; b++)
            key[b] = (unsigned char)(wanted >> (8 * (keySize - 1 - b)));
        const glui32 keyAt = kTable + 0x100;
        for (glui32 b = 0; b < keySize; b++) memWrite8(keyAt + b, key[b]);
        SCOPED_TRACE(testing::Message() << "round " << round << " key size " << keySize
                                        << " table at " << start);
        for (glui32 options : {0u, kIndex}) {
            const glui32 expected = referenceBinarySearch(key, start, size, count, offset, options);
            EXPECT_EQ(zorv_binary_search(keyAt, keySize, start, size, count, offset,
                                         options | kIndirect),
                      expected);
            if (keySize != 3) {
                const glui32 direct = keySize == 4 ? wanted : wanted & ((1u << (8 * keySize)) - 1);
                EXPECT_EQ(zorv_binary_search(direct, keySize, start, size, count, offset, options),
                          expected);
            }
        }
        if (keySize == 2 && offset == 0) {
            EXPECT_EQ(searchTwoByteKeys(wanted, start, size, count),
                      referenceBinarySearch(key, start, size, count, 0, 0));
        }
    }
}

// A key of no bytes (an indirect key of size 0) equals every structure's: the first probe
// finds it, wherever the table lies, without reading a byte of it.
TEST_F(SearchTest, BinaryWithAnEmptyKeyFindsTheFirstProbe) {
    const glui32 keyAt = kTable + 0x100;
    for (glui32 count : {1u, 2u, 3u, 7u}) {
        SCOPED_TRACE(count);
        EXPECT_EQ(zorv_binary_search(keyAt, 0, kTable, 4, count, 0, kIndex | kIndirect),
                  count / 2);
        // A table of one-byte structures ending at the end of memory.
        EXPECT_EQ(zorv_binary_search(keyAt, 0, kEndMem - count, 1, count, 0, kIndirect),
                  kEndMem - count + count / 2);
    }
}

TEST_F(SearchTest, LinkedFollowsLinks) {
    // Nodes: key word at offset 0, next link at offset 4.
    auto node = [](glui32 a, glui32 key, glui32 next) {
        memWrite32(a, key);
        memWrite32(a + 4, next);
    };
    node(0x200, 10, 0x220);
    node(0x220, 0, 0x210);
    node(0x210, 30, 0);
    EXPECT_EQ(zorv_linked_search(30, 4, 0x200, 0, 4, 0), 0x210u);
    EXPECT_EQ(zorv_linked_search(10, 4, 0x200, 0, 4, 0), 0x200u);
    EXPECT_EQ(zorv_linked_search(99, 4, 0x200, 0, 4, 0), 0u);
    // ReturnIndex is ignored; ZeroKeyTerminates stops at the zero node.
    EXPECT_EQ(zorv_linked_search(30, 4, 0x200, 0, 4, kIndex), 0x210u);
    EXPECT_EQ(zorv_linked_search(30, 4, 0x200, 0, 4, kZeroEnds), 0u);
    EXPECT_EQ(zorv_linked_search(0, 4, 0x200, 0, 4, kZeroEnds), 0x220u);
    // A list that starts at 0 is empty: nothing is read.
    EXPECT_EQ(zorv_linked_search(0, 4, 0, 0, 4, 0), 0u);
    // An indirect key.
    memWrite32(0x300, 30);
    EXPECT_EQ(zorv_linked_search(0x300, 4, 0x200, 0, 4, kIndirect), 0x210u);
}

using SearchDeathTest = SearchTest;

TEST_F(SearchDeathTest, DirectKeyOfBadSizeIsFatal) {
    const char *msg = "\\*\\*\\* fatal error: Direct search key must hold one, two, or four "
                      "bytes\\. \\*\\*\\*";
    for (glui32 size : {0u, 3u, 5u, 8u}) {
        EXPECT_EXIT(zorv_linear_search(1, size, kTable, 4, 1, 0, 0),
                    ::testing::ExitedWithCode(1), msg)
            << size;
    }
    // Even with no structure to look at, and for the other two searches.
    EXPECT_EXIT(zorv_linear_search(1, 3, kTable, 4, 0, 0, 0), ::testing::ExitedWithCode(1), msg);
    EXPECT_EXIT(zorv_binary_search(1, 3, kTable, 4, 1, 0, kIndex), ::testing::ExitedWithCode(1),
                msg);
    EXPECT_EXIT(zorv_linked_search(1, 3, kTable, 0, 4, 0), ::testing::ExitedWithCode(1), msg);
}

TEST_F(SearchDeathTest, ReadsPastMemoryAreMemoryErrors) {
    EXPECT_EXIT(zorv_linear_search(1, 1, kEndMem - 2, 1, 5, 0, 0), ::testing::ExitedWithCode(1),
                "Out-of-bounds memory access");
    memWrite32(0x200, 7);
    memWrite32(0x204, 0xFFFFFFF0);
    EXPECT_EXIT(zorv_linked_search(1, 4, 0x200, 0, 4, 0), ::testing::ExitedWithCode(1),
                "Out-of-bounds memory access");
}

// ---- The search opcodes in assembled games ----

enum : uint32_t { op_linearsearch = 0x150, op_binarysearch = 0x151, op_linkedsearch = 0x152 };

class SearchExecution : public ::testing::Test {
protected:
    void TearDown() override { unloadImage(); }

    // A game whose RAM starts with the results area (16 words), then a table of five 4-byte
    // structures (two-byte key at offset 2: 0x0010, 0x0020, 0x0030, 0x0040, 0x0000) and a
    // linked list of three nodes (next link at offset 0, one-byte key at offset 4).
    GlulxAsm game() {
        GlulxAsm a;
        a.function("main", 0xC1, 1);
        return a;
    }
    void layOutData(GlulxAsm &a) {
        a.startRam();
        a.label("results");
        for (int i = 0; i < 16; i++) a.word32(0);
        a.label("table");
        for (uint16_t key : {0x0010, 0x0020, 0x0030, 0x0040, 0x0000}) {
            a.word16(0xFFFF);
            a.word16(key);
        }
        a.label("node1");
        a.word32("node2");
        a.bytes({7, 0, 0, 0});
        a.label("node2");
        a.word32("node3");
        a.bytes({8, 0, 0, 0});
        a.label("node3");
        a.word32(0);
        a.bytes({9, 0, 0, 0});
        a.label("key");
        a.bytes({0x00, 0x30});
    }
    void run(GlulxAsm &a) {
        a.op(gop::return_, {zero()});
        layOutData(a);
        image = a.build();
        runImage(image);
    }
    std::vector<unsigned char> image;
};

TEST_F(SearchExecution, OpcodesStoreTheirResults) {
    GlulxAsm a = game();
    // Operands from the stack, locals, constants and memory alike.
    a.op(gop::copy, {imm(5), local(0)});
    a.op(gop::copy, {imm(4), stack()});
    a.op(op_linearsearch, {imm(0x30), imm(2), a.ref("table"), stack(), local(0), imm(2),
                           imm(kSearchReturnIndex), ram(0)});
    a.op(op_linearsearch, {imm(0x30), imm(2), a.ref("table"), imm(4), local(0), imm(2), zero(),
                           ram(4)});
    a.op(op_linearsearch, {imm(0x50), imm(2), a.ref("table"), imm(4), imm(-1), imm(2),
                           imm(kSearchZeroKeyTerminates | kSearchReturnIndex), ram(8)});
    a.op(op_binarysearch, {a.ref("key"), imm(2), a.ref("table"), imm(4), imm(4), imm(2),
                           imm(kSearchKeyIndirect), stack()});
    a.op(gop::copy, {stack(), ram(12)});
    a.op(op_binarysearch, {imm(0x40), imm(2), a.ref("table"), imm(4), imm(4), imm(2),
                           imm(kSearchReturnIndex), ram(16)});
    a.op(op_binarysearch, {imm(0x41), imm(2), a.ref("table"), imm(4), imm(4), imm(2),
                           imm(kSearchReturnIndex), ram(20)});
    a.op(op_linkedsearch, {imm(9), imm(1), a.ref("node1"), imm(4), zero(), zero(), local(0)});
    a.op(gop::copy, {local(0), ram(24)});
    a.op(op_linkedsearch, {imm(6), imm(1), a.ref("node1"), imm(4), zero(), zero(), ram(28)});
    // A discarded result.
    a.op(op_linkedsearch, {imm(8), imm(1), a.ref("node1"), imm(4), zero(), zero(), discard()});
    a.op(gop::stkcount, {ram(32)});
    run(a);
    const uint32_t table = a.addressOf("table");
    EXPECT_EQ(ramWord(0), 2u);
    EXPECT_EQ(ramWord(4), table + 8);
    EXPECT_EQ(ramWord(8), 0xFFFFFFFFu); // stopped at the zero key
    EXPECT_EQ(ramWord(12), table + 8);
    EXPECT_EQ(ramWord(16), 3u);
    EXPECT_EQ(ramWord(20), 0xFFFFFFFFu);
    EXPECT_EQ(ramWord(24), a.addressOf("node3"));
    EXPECT_EQ(ramWord(28), 0u);
    EXPECT_EQ(ramWord(32), 0u);
}

using SearchExecutionDeathTest = SearchExecution;

TEST_F(SearchExecutionDeathTest, ThreeByteDirectKeyStopsTheRun) {
    GlulxAsm a = game();
    a.op(op_linearsearch, {imm(0x30), imm(3), a.ref("table"), imm(4), imm(5), imm(2), zero(),
                           ram(0)});
    a.op(gop::return_, {zero()});
    layOutData(a);
    image = a.build();
    EXPECT_FATAL(image, 0, "Direct search key must hold one, two, or four bytes.");
}

} // namespace
