// test_loadfuzz.cpp: robustness of the loader and the Blorb layer on random and mutated
// game files. The loader may refuse a file (exit status 1) or run it (0), but it must
// never die of a signal; the Blorb layer must refuse or accept any bytes without reading
// outside its buffers (the sanitizer build checks that). The inputs come from fixed seeds.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <random>

#include "gi_blorb.h"
#include "glulxasm.h"
#include "iff.h"
#include "run.h"
#include "zorv.h"

namespace {

// Each child of the sanitizer build runs a leak check when it exits, which costs far more
// than the load itself; it gets fewer cases.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kChildCases = 500;
#else
constexpr size_t kChildCases = 3000;
#endif

class Mutator {
public:
    explicit Mutator(unsigned seed) : rng(seed) {}

    uint32_t below(uint32_t n) { return n ? uint32_t(rng() % n) : 0; }

    // A value likely to sit on an edge of some check.
    uint32_t interesting(size_t length) {
        const uint32_t values[] = {0,          1,          3,          4,          8,
                                   12,         35,         36,         0xFF,       0x100,
                                   0x101,      0x200,      0x7FFFFFFF, 0x80000000, 0xFFFFFF00,
                                   0xFFFFFFF8, 0xFFFFFFFC, 0xFFFFFFFF, uint32_t(length),
                                   uint32_t(length) + 1,   uint32_t(length) - 1,   0x00030102,
                                   0x00010000, 0x476C756C, uint32_t(rng())};
        return values[below(sizeof values / sizeof values[0])];
    }

    std::string mutate(std::string s) {
        const uint32_t steps = 1 + below(6);
        for (uint32_t i = 0; i < steps; i++) {
            switch (below(6)) {
            case 0: // a random byte
                if (!s.empty()) s[below(uint32_t(s.size()))] = char(rng());
                break;
            case 1: // an interesting word, most often in the headers
            case 2: {
                const uint32_t span = uint32_t(s.size() < 64 ? s.size() : 64);
                const uint32_t at = below(3) ? below(span / 4 + 1) * 4 : below(uint32_t(s.size()) + 1);
                putWord(s, at, interesting(s.size()));
                break;
            }
            case 3: // truncate
                s.resize(below(uint32_t(s.size()) + 1));
                break;
            case 4: // extend
                for (uint32_t n = below(64); n > 0; n--) s.push_back(char(rng()));
                break;
            default: // duplicate a slice elsewhere
                if (s.size() > 8) {
                    const uint32_t from = below(uint32_t(s.size()) - 8);
                    s.insert(below(uint32_t(s.size())), s.substr(from, 8));
                }
                break;
            }
        }
        return s;
    }

    std::string randomBytes() {
        std::string s;
        const uint32_t length = below(80);
        for (uint32_t i = 0; i < length; i++) s.push_back(char(rng()));
        switch (below(3)) {
        case 0: return "FORM" + s;
        case 1: return "Glul" + s;
        default: return s;
        }
    }

    std::mt19937 rng;
};

// The seeds that mutation starts from: bare images and Blorb containers.
std::vector<std::string> seedFiles() {
    const std::string game = makeMinimalGame();
    GlulxAsm h;
    h.ramStart = 0x100;
    h.extStart = 0x200;
    h.endMem = 0x1000;
    const std::string bigger = makeMinimalGame(h);
    BlorbBuilder b;
    b.addResource("Pict", 3, "PNG ", "odd");
    b.addResource("Exec", 0, "GLUL", bigger);
    b.addResource("Data", 1, "FORM", "IFZS" + iffChunk("IFhd", "header"));
    b.addChunk("AUTH", "x");
    return {game, bigger, makeGlulxBlorb(game), b.build()};
}

std::vector<std::string> makeCases(unsigned seed, size_t count) {
    Mutator m(seed);
    const std::vector<std::string> seeds = seedFiles();
    std::vector<std::string> cases;
    for (size_t i = 0; i < count; i++) {
        if (m.below(10) == 0) cases.push_back(m.randomBytes());
        else cases.push_back(m.mutate(seeds[m.below(uint32_t(seeds.size()))]));
    }
    return cases;
}

std::string hexPrefix(const std::string &s) {
    std::string out;
    char buf[4];
    for (size_t i = 0; i < s.size() && i < 64; i++) {
        snprintf(buf, sizeof buf, "%02x", (unsigned char)s[i]);
        out += buf;
    }
    return out + (s.size() > 64 ? "..." : "") + " (" + std::to_string(s.size()) + " bytes)";
}

// Loads bytes through zorv() in a child whose standard output and error are /dev/null and
// whose standard input is empty. A game that is still running after two seconds is stopped
// (timedOut): a Glulx game may loop for ever, so that is not counted as a crash.
RunResult loadInChild(const std::string &bytes) {
    return runInChild(
        [&] {
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            zorv((const unsigned char *)bytes.data(), glui32(bytes.size()), kDefaultCacheSize,
                 kDefaultUndoSize);
        },
        "", 2.0);
}

TEST(LoadFuzz, TheLoaderNeverDiesOfASignal) {
    int ran = 0, refused = 0, stopped = 0;
    for (const std::string &bytes : makeCases(1234, kChildCases)) {
        const RunResult r = loadInChild(bytes);
        if (r.timedOut) {
            stopped++;
            continue;
        }
        ASSERT_GE(r.status, 0) << "signal " << r.signal << " on " << hexPrefix(bytes);
        ASSERT_LE(r.status, 1) << hexPrefix(bytes);
        (r.status == 0 ? ran : refused)++;
    }
    // Both outcomes occur, so the mutations reach past the first checks.
    EXPECT_GT(ran, 0);
    EXPECT_GT(refused, 0);
    RecordProperty("ran", ran);
    RecordProperty("refused", refused);
    RecordProperty("stopped", stopped);
}

TEST(LoadFuzz, TheBinaryNeverDiesOfASignal) {
    const TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string path = dir.file("fuzz");
    for (const std::string &bytes : makeCases(99, 150)) {
        writeFile(path, bytes);
        RunResult r = runZorv({"-q", path}, "", 5.0);
        if (r.timedOut) continue;
        EXPECT_EQ(r.signal, 0) << hexPrefix(bytes);
        EXPECT_TRUE(r.status == 0 || r.status == 1) << hexPrefix(bytes);
        if (r.status == 1) {
            EXPECT_EQ(r.err.rfind("*** fatal error: ", 0), 0u) << r.err;
        }
    }
}

TEST(LoadFuzz, TheBlorbLayerTakesAnyBytes) {
    int maps = 0;
    for (const std::string &c : makeCases(4321, 20000)) {
        std::string bytes = c;
        strid_t stream =
            glk_stream_open_memory(bytes.data(), glui32(bytes.size()), filemode_Read, 0);
        ASSERT_NE(stream, nullptr);
        giblorb_map_t *map = nullptr;
        if (giblorb_create_map(stream, &map) == giblorb_err_None) {
            maps++;
            ASSERT_NE(map, nullptr);
            giblorb_result_t res;
            for (int i = 0; i < map->numchunks; i++) {
                if (giblorb_load_chunk_by_number(map, giblorb_method_Memory, &res, glui32(i)) ==
                    giblorb_err_None) {
                    // Touch every byte so that the sanitizer sees a short buffer.
                    unsigned sum = 0;
                    for (glui32 k = 0; k < res.length; k++) sum += ((unsigned char *)res.data.ptr)[k];
                    (void)sum;
                    EXPECT_EQ(giblorb_unload_chunk(map, glui32(i)), giblorb_err_None);
                }
            }
            for (int i = 0; i < map->numresources; i++) {
                const giblorb_resdesc_t *r = map->ressorted[i];
                EXPECT_LT(r->chunknum, glui32(map->numchunks));
                EXPECT_EQ(giblorb_load_resource(map, giblorb_method_FilePos, &res, r->usage,
                                                r->resnum),
                          giblorb_err_None);
            }
            glui32 num;
            giblorb_count_resources(map, giblorb_ID_Exec, &num, nullptr, nullptr);
            EXPECT_EQ(giblorb_destroy_map(map), giblorb_err_None);
        } else {
            EXPECT_EQ(map, nullptr);
        }
        glk_stream_close(stream, nullptr);
    }
    EXPECT_GT(maps, 0);
}

} // namespace
