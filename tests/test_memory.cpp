// test_memory.cpp: the memory map in-process: the accessors' bounds at their edges (the
// fatal ones as death tests), RAM construction, resizing, the reset for restart and the
// checksum test of verify.

#include <gtest/gtest.h>

#include "execution.h"
#include "memory.h"

namespace {

const char *const kOutOfBounds = "Out-of-bounds memory access";

// ROM up to 0x100, initialised RAM from 0x100 to 0x200, zeroed RAM up to 0x400. Every
// image byte from 36 on is a pattern so that misplaced copies show.
class MemoryTest : public ::testing::Test {
protected:
    void SetUp() override { load(0x100, 0x200, 0x400); }
    void TearDown() override { shutdownMemory(); }

    void load(uint32_t ram, uint32_t ext, uint32_t end, uint32_t extra = 0) {
        image = memoryImage(ram, ext, end, pattern, ext + extra);
        loadImage(image);
    }
    static uint8_t pattern(uint32_t a) { return uint8_t(a * 7 + 3); }
    glui32 romWord(uint32_t a) const { return getBE32(image, a); }

    std::vector<unsigned char> image; // the loaded image; must outlive the memory map
};

TEST_F(MemoryTest, InitCopiesInitialisedRamAndZeroesTheRest) {
    EXPECT_EQ(gRamStart, 0x100u);
    EXPECT_EQ(gExtStart, 0x200u);
    EXPECT_EQ(gEndMem, 0x400u);
    EXPECT_EQ(gOriginalEndMem, 0x400u);
    for (glui32 a = 0x100 - 8; a < 0x200; a++) ASSERT_EQ(memRead8(a), pattern(a)) << a;
    for (glui32 a = 0x200; a < 0x400; a++) ASSERT_EQ(memRead8(a), 0u) << a;
}

TEST_F(MemoryTest, ReadsAcrossTheRomRamBoundaryAgree) {
    // At RAMSTART - 4 the word comes from ROM; one byte later it comes from RAM.
    EXPECT_EQ(memRead32(0xFC), romWord(0xFC));
    EXPECT_EQ(memRead32(0xFD), getBE32(image, 0xFD));
    EXPECT_EQ(memRead16(0xFF), (glui32(pattern(0xFF)) << 8) | pattern(0x100));
    // A write just above RAMSTART shows in reads that start below it; ROM is untouched.
    memWrite8(0x100, 0xAB);
    EXPECT_EQ(memRead32(0xFD), (getBE32(image, 0xFD) & 0xFFFFFF00u) | 0xAB);
    EXPECT_EQ(image[0x100], pattern(0x100));
}

TEST_F(MemoryTest, WritesAreBigEndianAndTruncated) {
    memWrite32(0x300, 0x12345678);
    EXPECT_EQ(memRead8(0x300), 0x12u);
    EXPECT_EQ(memRead16(0x302), 0x5678u);
    memWrite16(0x304, 0xFFFFABCD);
    EXPECT_EQ(memRead32(0x304), 0xABCD0000u);
    memWrite8(0x3FF, 0x1FF);
    EXPECT_EQ(memRead8(0x3FF), 0xFFu);
}

TEST_F(MemoryTest, AccessesInsideTheirBoundsSucceed) {
    const glui32 end = 0x400;
    EXPECT_EQ(memRead8(0), 0x47u); // the 'G' of the magic number
    EXPECT_EQ(memRead8(end - 1), 0u);
    EXPECT_EQ(memRead16(end - 2), 0u);
    EXPECT_EQ(memRead32(end - 4), 0u);
    memWrite8(0x100, 1);
    memWrite8(end - 1, 2);
    memWrite16(end - 2, 0x0304);
    memWrite32(end - 4, 0x05060708);
    EXPECT_EQ(memRead32(end - 4), 0x05060708u);
    EXPECT_EQ(memRead8(0x100), 1u);
}

using Access = void (*)(glui32);
struct BoundCase {
    const char *name;
    Access access;
    glui32 address;
};

TEST_F(MemoryTest, AccessesOutsideTheirBoundsAreFatal) {
    const BoundCase cases[] = {
        {"read8 at end", [](glui32 a) { memRead8(a); }, 0x400},
        {"read16 at end-1", [](glui32 a) { memRead16(a); }, 0x3FF},
        {"read32 at end-3", [](glui32 a) { memRead32(a); }, 0x3FD},
        {"read32 at top", [](glui32 a) { memRead32(a); }, 0xFFFFFFFF},
        {"read8 at top", [](glui32 a) { memRead8(a); }, 0xFFFFFFFF},
        {"write8 at ramstart-1", [](glui32 a) { memWrite8(a, 0); }, 0xFF},
        {"write8 at 0", [](glui32 a) { memWrite8(a, 0); }, 0},
        {"write16 at ramstart-1", [](glui32 a) { memWrite16(a, 0); }, 0xFF},
        {"write32 at ramstart-2", [](glui32 a) { memWrite32(a, 0); }, 0xFE},
        {"write8 at end", [](glui32 a) { memWrite8(a, 0); }, 0x400},
        {"write16 at end-1", [](glui32 a) { memWrite16(a, 0); }, 0x3FF},
        {"write32 at end-3", [](glui32 a) { memWrite32(a, 0); }, 0x3FD},
        {"write32 at top-1", [](glui32 a) { memWrite32(a, 0); }, 0xFFFFFFFE},
    };
    for (const auto &c : cases)
        EXPECT_EXIT(c.access(c.address), ::testing::ExitedWithCode(1), kOutOfBounds) << c.name;
}

TEST_F(MemoryTest, RamMayBeJustTheEightCopiedBytes) {
    load(0x100, 0x100, 0x100);
    EXPECT_EQ(memRead8(0xFF), pattern(0xFF));
    EXPECT_EQ(memRead32(0xFC), romWord(0xFC));
    EXPECT_EXIT(memRead8(0x100), ::testing::ExitedWithCode(1), kOutOfBounds);
    EXPECT_EXIT(memRead32(0xFD), ::testing::ExitedWithCode(1), kOutOfBounds);
    EXPECT_EXIT(memWrite8(0x100, 0), ::testing::ExitedWithCode(1), kOutOfBounds);
}

TEST_F(MemoryTest, ResizeGrowsWithZerosAndShrinksNoLowerThanTheStart) {
    EXPECT_EQ(resizeMemory(0x400, 0), 0); // the current end: nothing happens
    EXPECT_EQ(resizeMemory(0x800, 0), 0);
    EXPECT_EQ(gEndMem, 0x800u);
    EXPECT_EQ(memRead32(0x7FC), 0u);
    memWrite32(0x600, 0xDEADBEEF);
    // Shrinking to a value between the original and the current end is allowed; bytes
    // that come back later are zero again.
    EXPECT_EQ(resizeMemory(0x500, 1), 0);
    EXPECT_EQ(gEndMem, 0x500u);
    EXPECT_EXIT(memRead8(0x500), ::testing::ExitedWithCode(1), kOutOfBounds);
    EXPECT_EQ(resizeMemory(0x800, 0), 0);
    EXPECT_EQ(memRead32(0x600), 0u);
    // Contents below the old end survive the moves.
    EXPECT_EQ(memRead8(0x1FF), pattern(0x1FF));
    EXPECT_EQ(gOriginalEndMem, 0x400u);
}

TEST_F(MemoryTest, ResizeRefusesBadEnds) {
    EXPECT_EXIT(resizeMemory(0x300, 0), ::testing::ExitedWithCode(1),
                "Cannot resize Glulx memory space smaller than it started\\.");
    EXPECT_EXIT(resizeMemory(0x480, 1), ::testing::ExitedWithCode(1),
                "Can only resize Glulx memory space to a 256-byte boundary\\.");
    EXPECT_EXIT(resizeMemory(0x3FF, 0), ::testing::ExitedWithCode(1),
                "Cannot resize Glulx memory space smaller than it started\\.");
}

TEST_F(MemoryTest, ResetRestoresRamButKeepsTheProtectedRange) {
    ASSERT_EQ(resizeMemory(0x800, 0), 0);
    for (glui32 a = 0x100; a < 0x800; a++) memWrite8(a, 0x5A);
    // The range straddles EXTSTART, so it protects copied and zeroed bytes alike.
    resetMemory(0x1F0, 0x20);
    EXPECT_EQ(gEndMem, 0x400u);
    for (glui32 a = 0x100; a < 0x400; a++) {
        const glui32 want = (a >= 0x1F0 && a < 0x210) ? 0x5A : a < 0x200 ? pattern(a) : 0;
        ASSERT_EQ(memRead8(a), want) << std::hex << a;
    }
    // The bytes below RAMSTART are not RAM and stay as they were.
    EXPECT_EQ(memRead8(0xFF), pattern(0xFF));
}

TEST_F(MemoryTest, ResetProtectionRunningPastTheTopOfMemory) {
    for (glui32 a = 0x100; a < 0x400; a++) memWrite8(a, 0x5A);
    resetMemory(0x180, 0xFFFFFFFF); // the end wraps in 32 bits; nothing below 0x180 is kept
    for (glui32 a = 0x100; a < 0x400; a++)
        ASSERT_EQ(memRead8(a), a >= 0x180 ? 0x5Au : pattern(a)) << std::hex << a;
    resetMemory(0, 0);
    for (glui32 a = 0x100; a < 0x400; a++)
        ASSERT_EQ(memRead8(a), a < 0x200 ? pattern(a) : 0u) << std::hex << a;
}

TEST_F(MemoryTest, VerifyChecksTheRomBelowExtStart) {
    EXPECT_EQ(verifyMemory(), 0);
    memWrite32(0x100, 0xFFFFFFFF); // RAM changes do not matter
    EXPECT_EQ(verifyMemory(), 0);

    // A byte changed anywhere below EXTSTART, in ROM or initialised RAM, is caught.
    for (size_t at : {size_t(0x24), size_t(0xFF), size_t(0x100), size_t(0x1FF)}) {
        std::vector<unsigned char> bad = image;
        bad[at]++;
        shutdownMemory();
        initMemory(bad.data(), glui32(bad.size()));
        EXPECT_EQ(verifyMemory(), 1) << at;
        shutdownMemory();
    }
    // Bytes of the file beyond EXTSTART are not summed.
    load(0x100, 0x200, 0x400, 0x40);
    std::vector<unsigned char> longer = image;
    longer[0x210]++;
    shutdownMemory();
    initMemory(longer.data(), glui32(longer.size()));
    EXPECT_EQ(verifyMemory(), 0);
    image = longer;
}

TEST_F(MemoryTest, ShutdownClearsTheState) {
    shutdownMemory();
    EXPECT_EQ(gRam, nullptr);
    EXPECT_EQ(gRom, nullptr);
    EXPECT_EQ(gRamStart | gExtStart | gEndMem | gOriginalEndMem, 0u);
}

} // namespace
