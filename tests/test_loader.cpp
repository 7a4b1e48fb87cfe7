// test_loader.cpp: loading game files through the zorv binary: every message of a damaged
// image or Blorb container, the format versions accepted, and bare and Blorb forms of one
// game loading alike.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "execution.h"
#include "glulxasm.h"
#include "iff.h"
#include "run.h"
#include "zorv.h"

namespace {

std::string fatal(const std::string &msg) { return "*** fatal error: " + msg + " ***\n"; }

const std::string kCorrupted = "Can't read the Blorb file because it seems to be corrupted.";
const std::string kBlorbRead = "Can't read data from the Blorb file.";
const std::string kNoExec = "This Blorb file does not contain an executable Glulx chunk.";
const std::string kNotGlulx =
    "This Blorb file contains an executable chunk, but it is not a Glulx file.";
const std::string kNewer =
    "Can't run this game, because it uses a newer version of the gamefile format than Zorv "
    "understands. You should check whether a newer version of Zorv is available.";

class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir.path.empty()); }

    RunResult load(const std::string &bytes) {
        const std::string path = dir.file("game");
        writeFile(path, bytes);
        return runZorv({"-q", path});
    }

    TempDir dir;
};

// An empty program whose header has the given memory layout.
GlulxAsm header(uint32_t ram, uint32_t ext, uint32_t end) {
    GlulxAsm h;
    h.ramStart = ram;
    h.extStart = ext;
    h.endMem = end;
    return h;
}

// A file of length bytes: a header with the given layout and the start function at 0x24,
// then zeros.
std::string headerFile(uint32_t ram, uint32_t ext, uint32_t end, size_t length) {
    GlulxAsm h = header(ram, ext, end);
    h.startFunction = 0x24;
    std::string file = asFile(h.build());
    file.resize(length);
    return file;
}

struct DamagedCase {
    const char *name;
    std::string bytes;
    std::string message;
};

TEST_F(LoaderTest, DamagedImagesEndWithTheirMessage) {
    std::string badMagic = makeMinimalGame();
    badMagic[0] = 'g';
    const std::vector<DamagedCase> cases = {
        {"empty file", "", "can't read from game file stream"},
        {"three bytes", "Glu", "can't read from game file stream"},
        {"35 bytes", makeMinimalGame().substr(0, 35), "This file is too small to be a valid glulx gamefile"},
        {"bad magic", badMagic, "This is not a glulx game file"},
        {"RamStart 35", headerFile(35, 0x100, 0x200, 0x100),
         "Bad header (RamStart is too low)"},
        {"RamStart 0", headerFile(0, 0x100, 0x200, 0x100),
         "Bad header (RamStart is too low)"},
        {"RamStart past the file", headerFile(0x200, 0x200, 0x200, 0x100),
         "Bad header (RamStart is bigger than the entire gamefile)"},
        {"RamStart at 0xFFFFFF00", headerFile(0xFFFFFF00, 0x100, 0x200, 0x100),
         "Bad header (RamStart is bigger than the entire gamefile)"},
        {"ExtStart past the file", headerFile(0x100, 0x200, 0x200, 0x100),
         "Bad header (ExtStart is bigger than the entire gamefile)"},
        {"ExtStart below RamStart", headerFile(0x200, 0x100, 0x200, 0x200),
         "Bad header (ExtStart is lower than RamStart)"},
        {"EndMem below ExtStart", headerFile(0x100, 0x200, 0x100, 0x200),
         "Bad header (EndMem is lower than ExtStart)"},
        {"EndMem 0", headerFile(0x100, 0x100, 0, 0x100),
         "Bad header (EndMem is lower than ExtStart)"},
        {"RamStart unaligned", headerFile(0x80, 0x100, 0x200, 0x100),
         "Bad header (RamStart is not a multiple of 256)"},
        {"ExtStart unaligned", headerFile(0x100, 0x180, 0x200, 0x180),
         "Bad header (ExtStart is not a multiple of 256)"},
        {"EndMem unaligned", headerFile(0x100, 0x100, 0x201, 0x100),
         "Bad header (EndMem is not a multiple of 256)"},
        {"EndMem 0xFFFFFFFF", headerFile(0x100, 0x100, 0xFFFFFFFF, 0x100),
         "Bad header (EndMem is not a multiple of 256)"},
    };
    for (const auto &c : cases) {
        RunResult r = load(c.bytes);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.err, fatal(c.message)) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
    }
}

TEST_F(LoaderTest, RamStartEqualToExtStartAndEndMemIsAccepted) {
    RunResult r = load(makeMinimalGame(header(0x100, 0x100, 0x100)));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

TEST_F(LoaderTest, TheChecksumIsNotTestedAtLoad) {
    std::string game = makeMinimalGame();
    putWord(game, 32, getWord(game, 32) + 1);
    RunResult r = load(game);
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(LoaderTest, AHugeEndMemIsAnAllocationFailure) {
    // 4 GiB of RAM is refused on every host, whatever its overcommit policy would allow.
    RunResult r = load(makeMinimalGame(header(0x100, 0x100, 0xFFFFFF00)));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.err, fatal("Failed to allocate game RAM"));
}

TEST_F(LoaderTest, FormatVersions) {
    struct Case {
        uint32_t version;
        bool runs;
    };
    const std::vector<Case> cases = {
        {0x00010000, true},  {0x00020000, true},  {0x00030000, true},  {0x00030100, true},
        {0x00030102, true},  {0x000301FF, true},  {0x00000000, false}, {0x00000100, false},
        {0x00010001, false}, {0x00020001, false}, {0x00030200, false}, {0x00040000, false},
        {0xFFFFFFFF, false},
    };
    for (const auto &c : cases) {
        GlulxAsm h;
        h.version = c.version;
        RunResult r = load(makeMinimalGame(h));
        EXPECT_EQ(r.status, c.runs ? 0 : 1) << std::hex << c.version;
        EXPECT_EQ(r.err, c.runs ? "" : fatal(kNewer)) << std::hex << c.version;
    }
}

// The version chooses the I/O system the game starts in: a game that opens its window and
// prints one character without choosing a system shows it only under the Glk system.
TEST_F(LoaderTest, TheVersionChoosesTheInitialIoSystem) {
    struct Case {
        uint32_t version;
        std::string out;
    };
    const std::vector<Case> cases = {
        {0x00010000, "A"}, {0x00020000, ""}, {0x00030000, ""}, {0x000301FF, ""}};
    for (const Case &c : cases) {
        GlulxAsm a;
        a.version = c.version;
        a.function("main", 0xC1, 1);
        a.openWindow(local(0));
        a.op(gop::streamchar, {imm('A')});
        a.op(gop::return_, {zero()});
        const std::vector<unsigned char> image = a.build();
        RunResult r = load(asFile(image));
        EXPECT_EQ(r.status, 0) << std::hex << c.version;
        EXPECT_EQ(r.out, c.out) << std::hex << c.version;
        EXPECT_EQ(r.err, "") << std::hex << c.version;
    }
}

TEST_F(LoaderTest, BareAndBlorbFormsLoadAlike) {
    const std::string game = makeMinimalGame();
    RunResult bare = load(game);
    EXPECT_EQ(bare.status, 0) << bare.err;
    EXPECT_EQ(bare.err, "");

    BlorbBuilder b;
    b.addResource("Pict", 1, "PNG ", "pict");
    b.addChunk("AUTH", "someone"); // odd length: a pad byte follows
    b.addResource("Exec", 0, "GLUL", game);
    b.addResource("Data", 2, "BINA", "xyz");
    for (const std::string &blorb : {makeGlulxBlorb(game), b.build()}) {
        RunResult r = load(blorb);
        EXPECT_EQ(r.status, bare.status) << r.err;
        EXPECT_EQ(r.out, bare.out);
        EXPECT_EQ(r.err, bare.err);
    }
}

TEST_F(LoaderTest, ADamagedImageInsideABlorbHasTheImageMessage) {
    std::string game = makeMinimalGame();
    game[0] = 'X';
    RunResult r = load(makeGlulxBlorb(game));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, fatal("This is not a glulx game file"));
    r = load(makeGlulxBlorb(""));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, fatal("This file is too small to be a valid glulx gamefile"));
}

TEST_F(LoaderTest, DamagedBlorbFilesEndWithTheirMessage) {
    const std::string game = makeMinimalGame();
    const std::string good = makeGlulxBlorb(game);
    std::vector<DamagedCase> cases;

    cases.push_back({"just FORM", "FORM", kBlorbRead});
    cases.push_back({"short header", std::string("FORM\0\0\0\4IFR", 11), kBlorbRead});
    {
        std::string s = good;
        s.replace(8, 4, "IFZS");
        cases.push_back({"not IFRS", s, kCorrupted});
    }
    {
        // The chunk list runs past the container's length word.
        std::string s = good;
        putWord(s, 4, getWord(s, 4) - 2);
        cases.push_back({"container shorter than its chunks", s, kCorrupted});
    }
    {
        // The GLUL chunk (header at 36, after the one-entry index) claims more than the file.
        std::string s = good;
        putWord(s, 40, getWord(s, 40) + 100);
        cases.push_back({"image chunk runs past the file", s, kCorrupted});
    }
    {
        std::string s = good;
        putWord(s, 16, 0xFFFFFFF8); // RIdx length that wraps a 32-bit position
        cases.push_back({"chunk length near 2^32", s, kCorrupted});
    }
    {
        // The GLUL chunk's data ends before the file does, though not before the container's
        // length word says: no read could deliver it.
        std::string s = good.substr(0, good.size() - 10);
        cases.push_back({"truncated image", s, kCorrupted});
    }
    {
        // 23 bytes whose index chunk claims almost 4 GiB, within the container's length word.
        cases.push_back({"index longer than the file",
                         "FORM" + word(0xFFFFFFF8) + "IFRS" + "RIdx" + word(0xFFFFFFE0) + "abc",
                         kCorrupted});
    }
    {
        BlorbBuilder b;
        b.withIndex = false;
        b.addChunk("GLUL", game);
        cases.push_back({"no index", b.build(), kNoExec});
    }
    {
        BlorbBuilder b;
        b.addResource("Exec", 1, "GLUL", game);
        b.addResource("Pict", 0, "GLUL", game);
        cases.push_back({"no Exec 0", b.build(), kNoExec});
    }
    {
        BlorbBuilder b;
        b.addResource("Exec", 0, "ZCOD", game);
        cases.push_back({"Exec 0 not GLUL", b.build(), kNotGlulx});
    }
    {
        BlorbBuilder b;
        b.addResource("Pict", 1, "PNG ", "a");
        b.addResource("Exec", 0, "GLUL", game);
        std::swap(b.resources[0], b.resources[1]);
        cases.push_back({"index out of file order", b.build(), kCorrupted});
    }
    {
        std::string s = good;
        putWord(s, 32, getWord(s, 32) + 2); // the entry names no chunk start
        cases.push_back({"index names no chunk", s, kCorrupted});
    }
    {
        std::string s = good;
        putWord(s, 20, 2); // two entries claimed, one present
        cases.push_back({"index count too large", s, kCorrupted});
    }
    {
        std::string body = iffChunk("RIdx", "") + iffChunk("GLUL", game);
        cases.push_back({"index without a count", iffForm("IFRS", body), kCorrupted});
    }
    {
        std::string index = word(1) + word(fourcc("Exec")) + word(0) + word(12 + 24);
        std::string body = iffChunk("RIdx", index) + iffChunk("RIdx", word(0)) +
                           iffChunk("GLUL", game);
        cases.push_back({"two indexes", iffForm("IFRS", body), kCorrupted});
    }
    {
        std::string s = good;
        s.resize(18); // the index chunk's data is cut off
        putWord(s, 4, 100);
        cases.push_back({"index data cut off", s, kBlorbRead});
    }

    for (const auto &c : cases) {
        RunResult r = load(c.bytes);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.err, fatal(c.message)) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
    }
}

// A game that prints "A" in its window and ends.
std::string printingGame() {
    GlulxAsm a;
    a.function("main", 0xC1, 1);
    a.op(gop::setiosys, {imm(2), zero()});
    a.openWindow(local(0));
    a.op(gop::streamchar, {imm('A')});
    a.op(gop::return_, {zero()});
    return asFile(a.build());
}

// A file that cannot seek is read to its end and played; what it holds is judged as in a file.
TEST_F(LoaderTest, GameFilesThatCannotSeekArePlayed) {
    const std::string game = printingGame();
    std::string cut = makeGlulxBlorb(game);
    cut.resize(cut.size() - 10);
    std::string badMagic = game;
    badMagic[0] = 'g';
    struct Case {
        const char *name;
        std::string bytes;
        int status;
        std::string out, err;
    };
    const std::vector<Case> cases = {
        {"bare image", game, 0, "A", ""},
        {"Blorb", makeGlulxBlorb(game), 0, "A", ""},
        {"three bytes", "Glu", 1, "", fatal("can't read from game file stream")},
        {"35 bytes", game.substr(0, 35), 1, "",
         fatal("This file is too small to be a valid glulx gamefile")},
        {"bad magic", badMagic, 1, "", fatal("This is not a glulx game file")},
        {"Blorb cut short", cut, 1, "", fatal(kCorrupted)},
        {"index longer than the file",
         "FORM" + word(0xFFFFFFF8) + "IFRS" + "RIdx" + word(0xFFFFFFE0) + "abc", 1, "",
         fatal(kCorrupted)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RunResult r = runZorv({"-q", "/dev/stdin"}, c.bytes);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }

    // A FIFO, its bytes written by a child.
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fflush(nullptr);
    const pid_t writer = fork();
    if (writer == 0) {
        const int fd = open(fifo.c_str(), O_WRONLY);
        const bool done = fd >= 0 && write(fd, game.data(), game.size()) == ssize_t(game.size());
        _exit(done ? 0 : 1);
    }
    RunResult r = runZorv({"-q", fifo});
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "A");

    // A device whose bytes never end is refused at its header.
    r = runZorv({"-q", "/dev/zero"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, fatal("This is not a glulx game file"));
}

// Sparse files: large on paper, cheap on disk.
void makeSparse(const std::string &path, const std::string &start, off_t size) {
    writeFile(path, start);
    ASSERT_EQ(truncate(path.c_str(), size), 0);
}

// Runs zorv -q on path in a shell, which first runs the command before (a limit), or feeds
// zorv the file followed by pipe's bytes through a pipe when pipe is set.
RunResult runLimited(const std::string &path, const std::string &before = "",
                     const char *pipe = nullptr) {
    const std::string run = pipe ? "cat \"$1\" " + std::string(pipe) +
                                       " 2>/dev/null | \"$0\" -q /dev/stdin"
                                 : "exec \"$0\" -q \"$1\"";
    return runProgram("/bin/sh", {"-c", before + run, ZORV_BINARY, path});
}

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer needs more address space than the limit allows.
const std::string kMemoryLimit = "";
#else
const std::string kMemoryLimit = "ulimit -v 262144; ";
#endif

// Only the bytes the game has are read: as many as its header's EXTSTART says, and of a
// Blorb the chunks up to the image. Whatever follows, in a file however large (here sparse,
// up to and beyond 4 GiB) or in a pipe that never ends, is left unread: the game plays at
// once, in memory far below the file's size.
TEST_F(LoaderTest, OnlyTheGamesOwnBytesAreRead) {
    const off_t k4GiB = off_t(1) << 32;
    const std::string game = printingGame();
    const std::string blorb = makeGlulxBlorb(game);
    std::string promising = blorb; // its length word promises chunks the file does not hold
    putWord(promising, 4, getWord(promising, 4) + 100);
    std::string farPromising = blorb;
    putWord(farPromising, 4, 0xFFFFFFFF);
    struct Case {
        const char *name;
        std::string start;
        off_t size;
        std::string err; // empty: the game plays
    };
    const Case cases[] = {
        {"a game followed by zeros to 4 GiB - 1", game, k4GiB - 1, ""},
        {"a game followed by 4 GiB", game, k4GiB + off_t(game.size()), ""},
        {"a Blorb followed by 4 GiB", blorb, k4GiB + 144640, ""},
        {"a Blorb promising more chunks", promising, off_t(promising.size()), ""},
        {"a Blorb promising almost 4 GiB", farPromising, off_t(farPromising.size()), ""},
        {"4 GiB of zeros", "", k4GiB, fatal("This is not a glulx game file")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("big");
        makeSparse(path, c.start, c.size);
        RunResult r = runLimited(path, kMemoryLimit);
        EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
        EXPECT_EQ(r.out, c.err.empty() ? "A" : "");
        EXPECT_EQ(r.err, c.err);
        unlink(path.c_str());
    }

    // Through a pipe, followed by bytes without end.
    for (const std::string &bytes : {game, blorb, promising}) {
        const std::string path = dir.file("piped");
        writeFile(path, bytes);
        RunResult r = runLimited(path, kMemoryLimit, "/dev/zero");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "A");
        EXPECT_EQ(r.err, "");
    }
}

// A Blorb container of nothing but empty chunks (here 2 GiB of zeros after its header) has
// no index, so nothing of it is walked: it is refused at once, in little memory.
TEST_F(LoaderTest, ABlorbOfEmptyChunksIsRefusedAtOnce) {
    const std::string path = dir.file("empty");
    const off_t size = off_t(1) << 31;
    makeSparse(path, "FORM" + word(uint32_t(size - 8)) + "IFRS", size);
    RunResult r = runLimited(path, kMemoryLimit);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, fatal(kNoExec));
    // An index that names a chunk after 256 MiB of empty chunks: the walk to it keeps only
    // what it names.
    const std::string index = word(1) + word(fourcc("Exec")) + word(0) + word((256 << 20) + 36);
    const std::string glul = iffChunk("GLUL", printingGame());
    const off_t at = (256 << 20) + 36;
    makeSparse(path, "FORM" + word(uint32_t(at + glul.size() - 8)) + "IFRS" + iffChunk("RIdx", index),
               at);
    {
        FILE *f = fopen(path.c_str(), "ab");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fwrite(glul.data(), 1, glul.size(), f), glul.size());
        fclose(f);
    }
    r = runLimited(path, kMemoryLimit);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "A");
}

// The header is judged before a file is read whole: under a limit far below the file's size,
// a 2 GB file that is no game, bare or as a Blorb's image chunk, gets the header's message.
TEST_F(LoaderTest, ALargeFileThatIsNoGameIsRefusedBeforeItIsRead) {
    const off_t k2GB = 2000000000;
    BlorbBuilder b;
    b.addResource("Exec", 0, "GLUL", "X");
    std::string blorb = b.build();
    const uint32_t glul = b.chunkPosition(0);
    putWord(blorb, glul + 4, uint32_t(k2GB));
    putWord(blorb, 4, uint32_t(k2GB) + glul);
    struct Case {
        const char *name;
        std::string start;
        off_t size;
    };
    const Case cases[] = {
        {"bare", "", k2GB},
        {"Blorb", blorb.substr(0, glul + 8) + "Xlul", off_t(glul) + 8 + k2GB},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("large");
        makeSparse(path, c.start, c.size);
        RunResult r = runLimited(path, kMemoryLimit);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, fatal("This is not a glulx game file"));
        unlink(path.c_str());
    }
}

// A chunk's data that starts beyond the reach of a signed stream position cannot be sought.
TEST_F(LoaderTest, AnImageChunkBeyondTwoGiBCannotBeRead) {
    const std::string game = printingGame();
    // The index (one entry), a filler chunk, then the image chunk's header just below 2^31.
    const uint32_t glul = 0x7FFFFFFC;
    const std::string index = word(1) + word(fourcc("Exec")) + word(0) + word(glul);
    std::string head = "FORM" + word(glul + 8 + uint32_t(game.size()) - 8) + "IFRS" +
                       iffChunk("RIdx", index);
    head += "Fill" + word(glul - uint32_t(head.size()) - 8);
    const std::string path = dir.file("far");
    makeSparse(path, head, glul);
    {
        FILE *f = fopen(path.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fseeko(f, glul, SEEK_SET), 0);
        const std::string chunk = iffChunk("GLUL", game);
        ASSERT_EQ(fwrite(chunk.data(), 1, chunk.size(), f), chunk.size());
        fclose(f);
    }
    RunResult r = runZorv({"-q", path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, fatal(kBlorbRead));
}

// The in-memory entry point, for embedding: the same checks on a buffer instead of a file.
void loadFromMemory(const std::string &bytes) {
    zorv((const unsigned char *)bytes.data(), glui32(bytes.size()), kDefaultCacheSize,
         kDefaultUndoSize);
    exit(0);
}

TEST(LoaderFromMemory, BareAndBlorbBuffersLoad) {
    const std::string game = makeMinimalGame();
    EXPECT_EXIT(loadFromMemory(game), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(loadFromMemory(makeGlulxBlorb(game)), ::testing::ExitedWithCode(0), "");
    std::string bad = game;
    putWord(bad, 8, 0x80);
    EXPECT_EXIT(loadFromMemory(makeGlulxBlorb(bad)), ::testing::ExitedWithCode(1),
                "RamStart is not a multiple of 256");
    EXPECT_EXIT(loadFromMemory("FO"), ::testing::ExitedWithCode(1),
                "This file is too small to be a valid glulx gamefile");
}

TEST(LoaderFromMemory, AnImageChunkRunningPastTheBufferIsCorrupted) {
    // The container's length word covers the whole image, the buffer does not: the chunk
    // must not be taken from beyond the buffer's end.
    const std::string blorb = makeGlulxBlorb(makeMinimalGame());
    EXPECT_EXIT(loadFromMemory(blorb.substr(0, blorb.size() - 10)), ::testing::ExitedWithCode(1),
                "Can't read the Blorb file because it seems to be corrupted\\.");
    EXPECT_EXIT(loadFromMemory("FORMxxxx"), ::testing::ExitedWithCode(1),
                "Can't read data from the Blorb file\\.");
}

} // namespace
