// test_blorb.cpp: the Blorb resource layer in-process over memory streams: the chunk walk,
// the resource index and its sorted lookup, the load methods, unloading, counting and
// destruction, the damaged containers that must be refused, and the registered map outliving
// the stream it reads through (in-process and from a game through the Glk bridge).

#include <gtest/gtest.h>

#include <cstring>

#include "execution.h"
#include "gi_blorb.h"
#include "glktest.h"
#include "glulxasm.h"
#include "iff.h"
#include "run.h"

namespace {

// A container in a buffer that outlives the memory stream and the map reading it.
class BlorbTest : public ::testing::Test {
protected:
    // close() leaves both handles null, so running it again here does no harm after a test that
    // has already closed them itself.
    void TearDown() override { close(); }

    // The earlier map and stream go first, because both read from buffer, which is then
    // overwritten. The stream is opened over buffer's own storage, not over the argument, so bytes
    // may be a temporary. The result is that of giblorb_create_map; on success map belongs to the
    // fixture and close() destroys it.
    giblorb_err_t open(const std::string &bytes) {
        close();
        buffer = bytes;
        stream = glk_stream_open_memory(buffer.data(), glui32(buffer.size()), filemode_Read, 0);
        return giblorb_create_map(stream, &map);
    }
    // The map goes before the stream, since it reads through that stream. The result of the
    // destruction is checked as well, so a test that leaves a map in the fixture also tests
    // giblorb_destroy_map. Setting both pointers to null lets open(), a test and TearDown call
    // this in turn.
    void close() {
        if (map) {
            EXPECT_EQ(giblorb_destroy_map(map), giblorb_err_None);
        }
        map = nullptr;
        if (stream) glk_stream_close(stream, nullptr);
        stream = nullptr;
    }

    std::string buffer;
    strid_t stream = nullptr;
    giblorb_map_t *map = nullptr;
};

// The map holds the index and the chunks it names, in file order; the walk steps over pad
// bytes and over the chunks nobody names.
TEST_F(BlorbTest, ChunksAreWalkedWithPadBytes) {
    BlorbBuilder b;
    b.addResource("Data", 1, "AUTH", "abc"); // odd: one pad byte follows
    b.addChunk("ANNO", "not named");
    b.addResource("Data", 2, "TEXT", "");
    b.addResource("Data", 3, "BINA", "12345");
    ASSERT_EQ(open(b.build()), giblorb_err_None);
    ASSERT_EQ(map->numchunks, 4);
    EXPECT_EQ(map->numresources, 3);
    EXPECT_EQ(map->chunks[0].type, fourcc("RIdx"));
    EXPECT_EQ(map->chunks[0].startpos, 12u);
    const uint32_t types[] = {fourcc("AUTH"), fourcc("TEXT"), fourcc("BINA")};
    const uint32_t lens[] = {3, 0, 5};
    const size_t built[] = {0, 2, 3}; // the builder's numbers of the named chunks
    for (int i = 0; i < 3; i++) {
        const giblorb_chunkdesc_t &chunk = map->chunks[i + 1];
        EXPECT_EQ(chunk.type, types[i]);
        EXPECT_EQ(chunk.len, lens[i]);
        EXPECT_EQ(chunk.startpos, b.chunkPosition(built[i]));
        EXPECT_EQ(chunk.datpos, b.chunkPosition(built[i]) + 8);
        EXPECT_EQ(chunk.ptr, nullptr);
        EXPECT_EQ(chunk.auxdatnum, -1);
    }
    EXPECT_EQ(b.chunkPosition(1), b.chunkPosition(0) + 8 + 4);
}

TEST_F(BlorbTest, ManyChunksAndResources) {
    // More chunks than the chunk array first has room for, each named in the index.
    BlorbBuilder b;
    // The numbers run down from 100 to 61, so the index lists them in the reverse of the sorted
    // order and the lookup depends on the sort. The lengths cycle through 0 to 4, which mixes
    // empty, odd and even chunks.
    for (uint32_t i = 0; i < 40; i++)
        b.addResource("Pict", 100 - i, "PNG ", std::string(i % 5, char('a' + i % 26)));
    ASSERT_EQ(open(b.build()), giblorb_err_None);
    // Forty resource chunks and the index itself, which is a chunk too.
    ASSERT_EQ(map->numchunks, 41);
    ASSERT_EQ(map->numresources, 40);
    for (uint32_t i = 0; i < 40; i++) {
        giblorb_result_t res;
        ASSERT_EQ(giblorb_load_resource(map, giblorb_method_FilePos, &res, giblorb_ID_Pict,
                                        100 - i),
                  giblorb_err_None);
        // The index is chunk 0 of the map, so the builder's chunk i has number i + 1, while
        // b.chunkPosition() still counts from the builder's first chunk.
        EXPECT_EQ(res.chunknum, i + 1);
        EXPECT_EQ(res.data.startpos, b.chunkPosition(i) + 8);
        EXPECT_EQ(res.length, i % 5);
    }
}

// The resources are added in neither usage nor number order, so finding them relies on the sorted
// array. Number 0xFFFFFFFF is there for the comparison: taken as signed it would be -1 and sort
// before 2 instead of after 7.
TEST_F(BlorbTest, ResourcesAreFoundByUsageAndNumber) {
    const std::string game = makeMinimalGame();
    BlorbBuilder b;
    b.addResource("Pict", 7, "PNG ", "seven");
    b.addResource("Snd ", 1, "OGGV", "sound");
    b.addResource("Pict", 2, "PNG ", "two");
    b.addResource("Exec", 0, "GLUL", game);
    b.addResource("Data", 3, "TEXT", "text");
    b.addResource("Pict", 0xFFFFFFFF, "PNG ", "last");
    ASSERT_EQ(open(b.build()), giblorb_err_None);
    ASSERT_EQ(map->numresources, 6);
    EXPECT_EQ(map->chunks[0].type, fourcc("RIdx"));

    // The sorted array is in (usage, number) order, both unsigned.
    for (int i = 1; i < map->numresources; i++) {
        const giblorb_resdesc_t *p = map->ressorted[i - 1], *q = map->ressorted[i];
        // The comparison is strict, so a repeated pair of usage and number would fail as well as a
        // wrong order.
        EXPECT_TRUE(p->usage < q->usage || (p->usage == q->usage && p->resnum < q->resnum));
    }

    giblorb_result_t res;
    ASSERT_EQ(giblorb_load_resource(map, giblorb_method_FilePos, &res, giblorb_ID_Exec, 0),
              giblorb_err_None);
    EXPECT_EQ(res.data.startpos, b.chunkPosition(3) + 8);
    EXPECT_EQ(res.length, game.size());
    EXPECT_EQ(res.chunktype, giblorb_ID_GLUL);
    EXPECT_EQ(res.chunknum, 4u); // the index is chunk 0
    // Cutting the game out of the buffer by the returned position and length shows that the
    // position is that of the data, past the chunk header, and that it counts from the start of
    // the container.
    EXPECT_EQ(buffer.substr(res.data.startpos, res.length), game);

    ASSERT_EQ(giblorb_load_resource(map, giblorb_method_Memory, &res, fourcc("Pict"), 2),
              giblorb_err_None);
    EXPECT_EQ(std::string((const char *)res.data.ptr, res.length), "two");
    ASSERT_EQ(giblorb_load_resource(map, giblorb_method_Memory, &res, fourcc("Pict"),
                                    0xFFFFFFFF),
              giblorb_err_None);
    EXPECT_EQ(std::string((const char *)res.data.ptr, res.length), "last");

    // Three kinds of miss: a number that falls between two present ones (2 and 7), a wrong number
    // for a usage that exists, and a usage that sorts after all those present.
    EXPECT_EQ(giblorb_load_resource(map, giblorb_method_Memory, &res, fourcc("Pict"), 3),
              giblorb_err_NotFound);
    EXPECT_EQ(giblorb_load_resource(map, giblorb_method_Memory, &res, fourcc("Exec"), 1),
              giblorb_err_NotFound);
    EXPECT_EQ(giblorb_load_resource(map, giblorb_method_Memory, &res, fourcc("Zzzz"), 0),
              giblorb_err_NotFound);
}

// The largest number has its top bit set. Compared as signed values, 0x80000000 would come out as
// the minimum and 9 as the maximum.
TEST_F(BlorbTest, CountResources) {
    BlorbBuilder b;
    b.addResource("Pict", 9, "PNG ", "a");
    b.addResource("Pict", 4, "PNG ", "b");
    b.addResource("Snd ", 2, "OGGV", "c");
    b.addResource("Pict", 0x80000000, "PNG ", "d");
    ASSERT_EQ(open(b.build()), giblorb_err_None);
    // The results start at 1 so that the zeros expected for a usage with no resources must have
    // been written by the call.
    glui32 num = 1, min = 1, max = 1;
    ASSERT_EQ(giblorb_count_resources(map, giblorb_ID_Pict, &num, &min, &max), giblorb_err_None);
    EXPECT_EQ(num, 3u);
    EXPECT_EQ(min, 4u);
    EXPECT_EQ(max, 0x80000000u);
    ASSERT_EQ(giblorb_count_resources(map, giblorb_ID_Exec, &num, &min, &max), giblorb_err_None);
    // The OR is zero just when all three values are zero.
    EXPECT_EQ(num | min | max, 0u);
    // The minimum and maximum may be left out by passing null pointers.
    EXPECT_EQ(giblorb_count_resources(map, giblorb_ID_Snd, &num, nullptr, nullptr),
              giblorb_err_None);
    EXPECT_EQ(num, 1u);
}

TEST_F(BlorbTest, LoadMethodsAndUnloading) {
    // Chunks 1 to 3 of the map; chunk 0 is the index.
    BlorbBuilder b;
    b.addResource("Data", 1, "TEXT", "first");
    b.addResource("Data", 2, "BINA", "binary");
    b.addResource("Data", 3, "TEXT", "second");
    ASSERT_EQ(open(b.build()), giblorb_err_None);

    giblorb_result_t res;
    res.data.ptr = nullptr;
    ASSERT_EQ(giblorb_load_chunk_by_number(map, giblorb_method_DontLoad, &res, 2),
              giblorb_err_None);
    EXPECT_EQ(res.chunknum, 2u);
    EXPECT_EQ(res.length, 6u);
    EXPECT_EQ(res.chunktype, giblorb_ID_BINA);
    EXPECT_EQ(res.data.ptr, nullptr);
    EXPECT_EQ(map->chunks[2].ptr, nullptr);

    ASSERT_EQ(giblorb_load_chunk_by_type(map, giblorb_method_FilePos, &res, giblorb_ID_TEXT, 1),
              giblorb_err_None);
    EXPECT_EQ(res.chunknum, 3u);
    EXPECT_EQ(res.data.startpos, b.chunkPosition(2) + 8);
    EXPECT_EQ(giblorb_load_chunk_by_type(map, giblorb_method_FilePos, &res, giblorb_ID_TEXT, 2),
              giblorb_err_NotFound);
    EXPECT_EQ(giblorb_load_chunk_by_number(map, giblorb_method_Memory, &res, 4),
              giblorb_err_NotFound);
    EXPECT_EQ(giblorb_unload_chunk(map, 4), giblorb_err_NotFound);

    // The memory method keeps the data: a second load returns the same memory and does
    // not read the stream again; after unloading, the stream is read afresh.
    ASSERT_EQ(giblorb_load_chunk_by_type(map, giblorb_method_Memory, &res, giblorb_ID_TEXT, 0),
              giblorb_err_None);
    void *first = res.data.ptr;
    EXPECT_EQ(std::string((const char *)first, res.length), "first");
    buffer[b.chunkPosition(0) + 8] = 'F';
    ASSERT_EQ(giblorb_load_chunk_by_number(map, giblorb_method_Memory, &res, 1), giblorb_err_None);
    EXPECT_EQ(res.data.ptr, first);
    EXPECT_EQ(std::string((const char *)res.data.ptr, res.length), "first");
    EXPECT_EQ(giblorb_unload_chunk(map, 1), giblorb_err_None);
    EXPECT_EQ(map->chunks[1].ptr, nullptr);
    ASSERT_EQ(giblorb_load_chunk_by_number(map, giblorb_method_Memory, &res, 1), giblorb_err_None);
    EXPECT_EQ(std::string((const char *)res.data.ptr, res.length), "First");
}

// For other chunks the data begins after the header, but a FORM inside the container is a file
// format of its own that needs its header to be readable. Its descriptor therefore starts the data
// at the chunk itself and counts the 8 header bytes in len.
TEST_F(BlorbTest, ANestedFormIsHandedOutWithItsHeader) {
    const std::string save = iffForm("IFZS", iffChunk("IFhd", "0123456789abc"));
    BlorbBuilder b;
    b.addResource("Data", 1, "FORM", save.substr(8)); // builder adds FORM and the length
    b.addResource("Data", 2, "BINA", "after");
    ASSERT_EQ(open(b.build()), giblorb_err_None);
    const giblorb_chunkdesc_t &form = map->chunks[1];
    EXPECT_EQ(form.type, giblorb_ID_FORM);
    EXPECT_EQ(form.datpos, form.startpos);
    EXPECT_EQ(form.len, save.size());
    // The length word of a FORM leaves out the type and the length word itself, which are the 8
    // bytes added here.
    EXPECT_EQ(form.len, getWord(save, 4) + 8);

    giblorb_result_t res;
    ASSERT_EQ(giblorb_load_resource(map, giblorb_method_Memory, &res, giblorb_ID_Data, 1),
              giblorb_err_None);
    EXPECT_EQ(std::string((const char *)res.data.ptr, res.length), save);
    // The chunk after it is found where the walk put it.
    ASSERT_EQ(giblorb_load_resource(map, giblorb_method_Memory, &res, giblorb_ID_Data, 2),
              giblorb_err_None);
    EXPECT_EQ(std::string((const char *)res.data.ptr, res.length), "after");
}

TEST_F(BlorbTest, EmptyIndexGivesNoResources) {
    // The container is put together by hand: an index whose count is 0, with no entries, and a
    // chunk that no entry names.
    const std::string body = iffChunk("RIdx", word(0)) + iffChunk("GLUL", "x");
    ASSERT_EQ(open(iffForm("IFRS", body)), giblorb_err_None);
    EXPECT_EQ(map->numresources, 0);
    EXPECT_EQ(map->chunks[0].ptr, nullptr); // the index is unloaded again
    giblorb_result_t res;
    EXPECT_EQ(giblorb_load_resource(map, giblorb_method_FilePos, &res, giblorb_ID_Exec, 0),
              giblorb_err_NotFound);
}

TEST_F(BlorbTest, SeveralEntriesMayNameOneChunk) {
    BlorbBuilder b;
    const size_t c = b.addResource("Pict", 1, "PNG ", "shared");
    // The second entry reuses the chunk index that addResource returned, so Pict 1 and Pict 2
    // share one chunk and Pict 3 has its own. The entries' start positions then rise without being
    // strictly increasing.
    b.resources.push_back({"Pict", 2, c});
    b.addResource("Pict", 3, "PNG ", "own");
    ASSERT_EQ(open(b.build()), giblorb_err_None);
    giblorb_result_t one, two;
    ASSERT_EQ(giblorb_load_resource(map, giblorb_method_FilePos, &one, giblorb_ID_Pict, 1), 0u);
    ASSERT_EQ(giblorb_load_resource(map, giblorb_method_FilePos, &two, giblorb_ID_Pict, 2), 0u);
    EXPECT_EQ(one.chunknum, two.chunknum);
}

// A container, the error that giblorb_create_map must return for it, and the name shown when the
// check fails.
struct BadCase {
    const char *name;
    std::string bytes;
    giblorb_err_t err;
};

TEST_F(BlorbTest, DamagedContainersAreRefused) {
    BlorbBuilder twoRes;
    twoRes.addResource("Pict", 1, "PNG ", "a");
    twoRes.addResource("Exec", 0, "GLUL", "bb");
    const std::string good = twoRes.build();
    BlorbBuilder swapped = twoRes;
    std::swap(swapped.resources[0], swapped.resources[1]);

    std::vector<BadCase> cases = {
        {"empty", "", giblorb_err_Read},
        {"eleven bytes", good.substr(0, 11), giblorb_err_Read},
        {"not FORM", "FROM" + good.substr(4), giblorb_err_Format},
        {"not IFRS", good.substr(0, 8) + "IFZS" + good.substr(12), giblorb_err_Format},
        {"index out of file order", swapped.build(), giblorb_err_Format},
    };
    {
        std::string s = good;
        putWord(s, 4, getWord(s, 4) - 1); // the last chunk now ends past the container
        cases.push_back({"chunks past the total length", s, giblorb_err_Format});
        // An entry names a chunk whose header the data does not hold.
        s = iffForm("IFRS", iffChunk("RIdx", word(1) + word(0) + word(0) + word(12 + 24)));
        putWord(s, 4, getWord(s, 4) + 8);
        cases.push_back({"chunk header missing", s, giblorb_err_Read});
    }
    {
        std::string s = good;
        putWord(s, 16, 0xFFFFFFFC); // 12 + 8 + len wraps to a small 32-bit position
        cases.push_back({"index length near 2^32", s, giblorb_err_Format});
        putWord(s, 4, 0xFFFFFFFF);
        cases.push_back({"and a total near 2^32", s, giblorb_err_Format});
    }
    {
        std::string s = iffForm("IFRS", iffChunk("RIdx", word(1) + word(0) + word(0) +
                                                               word(12) + "xx"));
        cases.push_back({"index length not 4 + 12n", s, giblorb_err_Format});
        s = iffForm("IFRS", iffChunk("RIdx", word(0x15555556))); // 4 + 12n wraps in 32 bits
        cases.push_back({"index count that wraps", s, giblorb_err_Format});
        s = iffForm("IFRS", iffChunk("RIdx", "ab"));
        cases.push_back({"index shorter than its count", s, giblorb_err_Format});
        s = iffForm("IFRS", iffChunk("RIdx", word(1) + word(0) + word(0) + word(12 + 24 + 12)) +
                                iffChunk("RIdx", word(0)) + iffChunk("TEXT", "t"));
        cases.push_back({"two indexes", s, giblorb_err_Format});
        s = iffForm("IFRS", iffChunk("RIdx", word(1) + word(0) + word(0) + word(13)) +
                                iffChunk("TEXT", "t"));
        cases.push_back({"entry between chunk starts", s, giblorb_err_Format});
        s = iffForm("IFRS", iffChunk("RIdx", word(1) + word(0) + word(0) + word(0x7FFFFFF0)));
        cases.push_back({"entry past the last chunk", s, giblorb_err_Format});
    }
    {
        // The index's data runs past the end of the buffer (not of the container): refused
        // as the chunk list is walked, before any of it is loaded.
        std::string s = good.substr(0, 20);
        putWord(s, 4, getWord(s, 16) + 12);
        cases.push_back({"index data cut off", s, giblorb_err_Format});
        s = good.substr(0, good.size() - 1);
        cases.push_back({"last chunk cut off", s, giblorb_err_Format});
    }
    for (const auto &c : cases) {
        giblorb_map_t *sentinel = reinterpret_cast<giblorb_map_t *>(&buffer);
        map = sentinel;
        buffer = c.bytes;
        stream = glk_stream_open_memory(buffer.data(), glui32(buffer.size()), filemode_Read, 0);
        EXPECT_EQ(giblorb_create_map(stream, &map), c.err) << c.name;
        EXPECT_EQ(map, nullptr) << c.name;
        map = nullptr;
        close();
    }
}

// What lies beyond the last chunk the index names is never read: damage there does not
// count, however much of it there is; and a container whose first chunk is no index (the
// Blorb format puts the index first) has no resources and nothing else is read.
TEST_F(BlorbTest, TheWalkEndsAtTheLastChunkTheIndexNames) {
    BlorbBuilder b;
    b.addResource("Data", 1, "TEXT", "named");
    const std::string good = b.build();
    struct Case {
        const char *name;
        std::string bytes;
        int numchunks;
    };
    std::vector<Case> cases;
    {
        std::string s = good;
        putWord(s, 4, 0xFFFFFFFF); // the container claims almost 4 GiB
        cases.push_back({"total near 2^32", s, 2});
        s = good;
        putWord(s, 4, getWord(s, 4) + 8); // one more chunk header promised, none there
        cases.push_back({"a header missing after it", s, 2});
        s = good + "Bad!" + word(0x7FFFFFFF);
        putWord(s, 4, getWord(s, 4) + 8);
        cases.push_back({"a chunk longer than the file after it", s, 2});
        s = good + iffChunk("RIdx", word(0));
        putWord(s, 4, getWord(s, 4) + 12);
        cases.push_back({"a second index after it", s, 2});
    }
    // A million empty chunks and no index.
    std::string zeros = "FORM" + word(8 << 20) + "IFRS" + std::string((8 << 20) - 4, '\0');
    cases.push_back({"empty chunks without an index", zeros, 0});
    BlorbBuilder late;
    late.withIndex = false;
    late.addChunk("TEXT", "x");
    late.addChunk("RIdx", word(0));
    cases.push_back({"an index that is not first", late.build(), 0});
    for (const Case &c : cases) {
        ASSERT_EQ(open(c.bytes), giblorb_err_None) << c.name;
        EXPECT_EQ(map->numchunks, c.numchunks) << c.name;
        EXPECT_EQ(map->numresources, c.numchunks ? 1 : 0) << c.name;
        giblorb_result_t res;
        if (c.numchunks) {
            ASSERT_EQ(giblorb_load_resource(map, giblorb_method_Memory, &res, giblorb_ID_Data, 1),
                      giblorb_err_None);
            EXPECT_EQ(std::string((const char *)res.data.ptr, res.length), "named") << c.name;
        }
    }
}

TEST_F(BlorbTest, DestroyRefusesWhatIsNotAMap) {
    EXPECT_EQ(giblorb_destroy_map(nullptr), giblorb_err_NotAMap);
    // One condition is wrong at a time: first the chunk array is there and the magic is missing,
    // then the magic is right and the array is null. The map lives on the test's stack, so it has
    // to be refused before anything is freed.
    giblorb_chunkdesc_t chunk = {};
    giblorb_map_t fake = {};
    fake.chunks = &chunk;
    fake.numchunks = 1;
    EXPECT_EQ(giblorb_destroy_map(&fake), giblorb_err_NotAMap); // inited is not the magic
    fake.inited = giblorb_Inited_Magic;
    fake.chunks = nullptr;
    EXPECT_EQ(giblorb_destroy_map(&fake), giblorb_err_NotAMap); // no chunks
}

// giblorb_set_resource_map builds a map from the stream itself and registers it, so this test
// opens its streams by hand and leaves the fixture's map null until it takes over the registered
// one.
TEST_F(BlorbTest, TheRegisteredMap) {
    buffer = "FORM";
    stream = glk_stream_open_memory(buffer.data(), glui32(buffer.size()), filemode_Read, 0);
    EXPECT_EQ(giblorb_set_resource_map(stream), giblorb_err_Read);
    EXPECT_EQ(giblorb_get_resource_map(), nullptr);
    // The failed registration leaves the stream with the caller. It is closed here because the
    // pointer is reused for the next stream.
    glk_stream_close(stream, nullptr);

    buffer = makeGlulxBlorb(makeMinimalGame());
    stream = glk_stream_open_memory(buffer.data(), glui32(buffer.size()), filemode_Read, 0);
    ASSERT_EQ(giblorb_set_resource_map(stream), giblorb_err_None);
    giblorb_map_t *registered = giblorb_get_resource_map();
    ASSERT_NE(registered, nullptr);
    EXPECT_EQ(registered->file, stream);
    EXPECT_EQ(registered->inited, giblorb_Inited_Magic);
    // Handing the registered map to the fixture makes close() destroy it before its stream.
    map = registered;
    close();
    // A failed registration leaves no map registered, so nothing stale is left behind.
    buffer = "";
    stream = glk_stream_open_memory(buffer.data(), 0, filemode_Read, 0);
    EXPECT_EQ(giblorb_set_resource_map(stream), giblorb_err_Read);
    EXPECT_EQ(giblorb_get_resource_map(), nullptr);
}

// Closing the stream the registered map reads through leaves the map in place with what it
// has loaded, which open resource streams still read; anything not yet loaded can no longer
// be opened, and nothing is printed about it.
TEST_F(BlorbTest, ClosingTheRegisteredMapsStreamStopsItsReads) {
    BlorbBuilder b;
    b.addResource("Data", 1, "TEXT", "abc");
    b.addResource("Data", 2, "TEXT", "xyz");
    buffer = b.build();
    stream = glk_stream_open_memory(buffer.data(), glui32(buffer.size()), filemode_Read, 0);
    ASSERT_EQ(giblorb_set_resource_map(stream), giblorb_err_None);
    giblorb_map_t *registered = giblorb_get_resource_map();
    // Opening resource 1 before the stream is closed brings its data into memory. Resource 2 is
    // left unloaded on purpose for the comparison below.
    strid_t first = glk_stream_open_resource(1, 0);
    ASSERT_NE(first, nullptr);

    // The two start values are the opposite of what is expected, so both results must come from
    // the calls: null for the resource not yet loaded, a stream for the loaded one.
    strid_t second = reinterpret_cast<strid_t>(1), again = nullptr;
    EXPECT_EQ(captureStdout([&] {
                  glk_stream_close(stream, nullptr);
                  second = glk_stream_open_resource(2, 0);
                  again = glk_stream_open_resource_uni(1, 0);
              }),
              "");
    // The stream was closed inside the lambda; without this, close() would close it a second time.
    stream = nullptr;
    EXPECT_EQ(giblorb_get_resource_map(), registered);
    EXPECT_EQ(registered->file, nullptr);
    EXPECT_EQ(second, nullptr);
    giblorb_result_t res;
    // The error is Read and not NotFound: the index entry is still there, but the data can no
    // longer be fetched.
    EXPECT_EQ(giblorb_load_resource(registered, giblorb_method_Memory, &res, giblorb_ID_Data, 2),
              giblorb_err_Read);
    char got[8];
    // Eight characters are asked for and the resource ends after three.
    EXPECT_EQ(glk_get_buffer_stream(first, got, 8), 3u);
    EXPECT_EQ(std::string(got, 3), "abc");
    ASSERT_NE(again, nullptr); // already in memory
    EXPECT_EQ(glk_get_char_stream_uni(again), 'a');
    // Both resource streams read memory that the map holds, so they are closed before the map is
    // destroyed.
    glk_stream_close(first, nullptr);
    glk_stream_close(again, nullptr);

    // Destroying the registered map unregisters it.
    map = registered;
    close();
    EXPECT_EQ(giblorb_get_resource_map(), nullptr);
}

// A game closes the game file's stream by its id, then asks for resources: the one it opened
// before still reads, one never loaded is refused (a null stream), and the run ends normally.
TEST(BlorbGame, TheGameMayCloseTheGameFilesStream) {
    // Selectors of the Glk calls that the game makes by number through the glk opcode.
    constexpr uint32_t kStreamIterate = 0x0040, kStreamClose = 0x0044,
                       kStreamOpenResource = 0x0049, kGetCharStream = 0x0090, kPutChar = 0x0080;
    GlulxAsm a;
    // Four local words: offset 0 holds the id of the game file's stream, 4 the window, 8 the
    // stream of resource 1, and 12 first the result for resource 2 and then each character read.
    a.function("main", 0xC1, 4);
    // The only stream so far is the game file's.
    a.glk(kStreamIterate, {zero(), zero()}, local(0));
    // The window is opened after the iteration because a window brings a stream of its own, which
    // would otherwise be in the list too.
    a.openWindow(local(4));
    a.glk(kStreamOpenResource, {imm(1), zero()}, local(8));
    a.glk(kStreamClose, {local(0), zero()}, discard());
    a.glk(kStreamOpenResource, {imm(2), zero()}, local(12));
    a.op(gop::jz, {local(12), a.to("refused")});
    a.glk(kPutChar, {imm('Y')}, discard());
    a.op(gop::jump, {a.to("read")});
    a.label("refused");
    a.glk(kPutChar, {imm('N')}, discard());
    a.label("read");
    // At the end of the stream the call returns -1, which the signed jlt below takes as the signal
    // to stop.
    a.glk(kGetCharStream, {local(8)}, local(12));
    a.op(gop::jlt, {local(12), zero(), a.to("done")});
    a.glk(kPutChar, {local(12)}, discard());
    a.op(gop::jump, {a.to("read")});
    a.label("done");
    a.op(gop::return_, {zero()});
    const std::vector<unsigned char> image = a.build();

    BlorbBuilder b;
    b.addResource("Exec", 0, "GLUL", asFile(image));
    b.addResource("Data", 1, "TEXT", "abc");
    b.addResource("Data", 2, "TEXT", "xyz");
    const TempDir dir;
    writeFile(dir.file("game.gblorb"), b.build());
    const RunResult r = runZorv({"-q", "game.gblorb"}, "", 20.0, dir.path);
    // N shows that resource 2 was refused after the stream was closed, and abc that resource 1,
    // opened earlier, could still be read in full.
    EXPECT_EQ(r.out, "Nabc");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

} // namespace
