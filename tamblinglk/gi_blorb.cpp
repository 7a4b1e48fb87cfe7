// gi_blorb.cpp: the Blorb resource layer. It reads a container's resource index and walks its
// chunk list into a map of the chunks the index names, answers lookups of chunks and
// resources, and loads chunk data into memory or reports where it lies. All reading goes
// through the Glk stream calls; the map borrows its stream and owns its arrays and the loaded
// data.

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "gi_blorb.h"
#include "tamblinglk.h"

static int lib_inited = 0; // whether giblorb_initialize has run

// Reads len bytes at pos of the map's stream. A position beyond the reach of a signed
// stream position cannot be read, so it fails rather than seeking elsewhere; so does a map
// whose stream has been closed (file null).
static bool readAt(strid_t file, unsigned long long pos, void *buf, glui32 len) {
    if (!file || pos > 0x7FFFFFFF) return false;
    glk_stream_set_position(file, glsi32(pos), seekmode_Start);
    return glk_get_buffer_stream(file, (char *)buf, len) == len;
}

static glui32 load32(const unsigned char *p) {
    return (glui32(p[0]) << 24) | (glui32(p[1]) << 16) | (glui32(p[2]) << 8) | p[3];
}

static bool resourceBefore(const giblorb_resdesc_t *a, const giblorb_resdesc_t *b) {
    if (a->usage != b->usage) return a->usage < b->usage;
    return a->resnum < b->resnum;
}

// The chunk headers of a container, read in file order through one buffer, so that a walk
// over many small chunks asks the stream for a large block at a time rather than for each
// header. After a large chunk, whose bytes the walk steps over, a small block is read.
constexpr glui32 kSmallBlock = 4096;
constexpr glui32 kLargeBlock = 1 << 20;
struct HeaderReader {
    strid_t file;
    unsigned long long start; // the stream position of buf[0]
    glui32 length;            // the bytes in buf
    unsigned char *buf;       // kLargeBlock bytes
};

// The 8-byte header of the chunk at pos; false when the stream ends before it.
static bool readHeader(HeaderReader *r, unsigned long long pos, unsigned char *out) {
    if (pos < r->start || pos + 8 > r->start + r->length) {
        const bool onward = pos >= r->start && pos - r->start < r->length + kSmallBlock;
        r->start = pos;
        r->length = 0;
        if (!r->file || pos > 0x7FFFFFFF) return false;
        glk_stream_set_position(r->file, glsi32(pos), seekmode_Start);
        r->length = glk_get_buffer_stream(r->file, (char *)r->buf,
                                          onward ? kLargeBlock : kSmallBlock);
        if (r->length < 8) return false;
    }
    memcpy(out, r->buf + (pos - r->start), 8);
    return true;
}

// Reads the header of the chunk at *pos into chunk and moves *pos past the chunk and its pad
// byte, in a container whose total length (header included) is total, in a stream that ends
// at end.
static giblorb_err_t walkChunk(HeaderReader *r, unsigned long long *pos, unsigned long long total,
                               unsigned long long end, giblorb_chunkdesc_t *chunk) {
    unsigned char header[8];
    if (!readHeader(r, *pos, header)) return giblorb_err_Read;
    chunk->type = load32(header);
    const glui32 len = load32(header + 4);
    chunk->startpos = glui32(*pos);
    chunk->ptr = nullptr;
    chunk->auxdatnum = -1;
    if (chunk->type == giblorb_ID_FORM) {
        // A nested FORM (an embedded file) is handed out together with its header.
        chunk->datpos = glui32(*pos);
        chunk->len = len + 8;
    } else {
        chunk->datpos = glui32(*pos + 8);
        chunk->len = len;
    }
    *pos += 8ULL + len;
    // A length word that runs past the stream's real end, not only past the container's
    // (whose own length word may lie too), is damage: no read could deliver the data.
    const bool pastEnd = *pos > end;
    if (*pos & 1) (*pos)++;
    return *pos > total || pastEnd ? giblorb_err_Format : giblorb_err_None;
}

// One entry of the resource index as it is read: the resource and its chunk's position.
struct IndexEntry {
    glui32 usage, resnum, startpos;
};

// Reads the resource index, the container's first chunk (the Blorb format puts it there), and
// walks the chunks up to the last one it names, keeping only the index and those: whatever
// else a container holds costs neither memory nor, past the last of them, any reading. A
// container whose first chunk is no index has no resources. Fills the map's arrays.
static giblorb_err_t readMap(giblorb_map_t *map, unsigned long long total, unsigned long long end) {
    HeaderReader readerSpace = {map->file, 0, 0, (unsigned char *)malloc(kLargeBlock)};
    HeaderReader *reader = &readerSpace;
    if (!reader->buf) return giblorb_err_Alloc;
    giblorb_chunkdesc_t first;
    unsigned long long pos = 12;
    giblorb_err_t err = giblorb_err_None;
    if (pos < total) err = walkChunk(reader, &pos, total, end, &first);
    const bool indexed = err == giblorb_err_None && 12 < total && first.type == giblorb_ID_RIdx;

    // The index's entries; they must name chunks in file order, one walk finding them all.
    IndexEntry *entries = nullptr;
    glui32 n = 0;
    if (indexed) {
        unsigned char *data = (unsigned char *)malloc(first.len ? first.len : 1);
        if (!data) err = giblorb_err_Alloc;
        else if (!readAt(map->file, first.datpos, data, first.len)) err = giblorb_err_Read;
        else if (first.len < 4) err = giblorb_err_Format;
        else if ((n = load32(data)) != 0 && first.len != 4 + 12ULL * n) err = giblorb_err_Format;
        else if (n && !(entries = (IndexEntry *)malloc(sizeof(*entries) * n)))
            err = giblorb_err_Alloc;
        for (glui32 e = 0; err == giblorb_err_None && e < n; e++) {
            const unsigned char *at = data + 4 + 12 * size_t(e);
            entries[e] = {load32(at), load32(at + 4), load32(at + 8)};
            if (e > 0 && entries[e].startpos < entries[e - 1].startpos) err = giblorb_err_Format;
        }
        free(data);
    }

    // The kept chunks: the index, then each chunk an entry names, once.
    giblorb_chunkdesc_t *chunks =
        err ? nullptr : (giblorb_chunkdesc_t *)malloc(sizeof(*chunks) * (size_t(n) + 1));
    giblorb_resdesc_t *resources =
        err || !n ? nullptr : (giblorb_resdesc_t *)malloc(sizeof(*resources) * n);
    giblorb_resdesc_t **sorted =
        err || !n ? nullptr : (giblorb_resdesc_t **)malloc(sizeof(*sorted) * n);
    if (!err && (!chunks || (n && (!resources || !sorted)))) err = giblorb_err_Alloc;
    int count = 0;
    if (!err && indexed) chunks[count++] = first;
    for (glui32 e = 0; !err && e < n;) {
        if (entries[e].startpos == chunks[count - 1].startpos) {
            resources[e] = {entries[e].usage, entries[e].resnum, glui32(count - 1)};
            e++;
            continue;
        }
        // The entry must name the next chunk start the walk comes to.
        giblorb_chunkdesc_t chunk;
        if (pos >= total || entries[e].startpos < pos) err = giblorb_err_Format;
        else err = walkChunk(reader, &pos, total, end, &chunk);
        if (!err && chunk.type == giblorb_ID_RIdx) err = giblorb_err_Format; // a second index
        if (!err && chunk.startpos == entries[e].startpos) chunks[count++] = chunk;
    }
    free(entries);
    free(reader->buf);
    if (err) {
        free(chunks);
        free(resources);
        free(sorted);
        return err;
    }
    for (glui32 e = 0; e < n; e++) sorted[e] = &resources[e];
    std::sort(sorted, sorted + n, resourceBefore);
    map->numchunks = count;
    map->chunks = chunks;
    map->numresources = int(n);
    map->resources = resources;
    map->ressorted = sorted;
    return giblorb_err_None;
}

giblorb_err_t giblorb_initialize(void) { return giblorb_err_None; }

giblorb_err_t giblorb_create_map(strid_t file, giblorb_map_t **newmap) {
    *newmap = nullptr;
    if (!lib_inited) {
        giblorb_err_t err = giblorb_initialize();
        if (err) return err;
        lib_inited = 1;
    }

    unsigned char header[12];
    if (!readAt(file, 0, header, 12)) return giblorb_err_Read;
    if (load32(header) != giblorb_ID_FORM || load32(header + 8) != giblorb_ID_IFRS)
        return giblorb_err_Format;
    // Taken in 64 bits: a length word near 2^32 must not wrap to a short container.
    const unsigned long long total = load32(header + 4) + 8ULL;

    // Without a fixed length (a pipe) the reads themselves find the end.
    unsigned long long end = ~0ULL;
    gli_stream_get_size(file, &end);

    giblorb_map_t *map = (giblorb_map_t *)malloc(sizeof(giblorb_map_t));
    if (!map) return giblorb_err_Alloc;
    map->inited = giblorb_Inited_Magic;
    map->file = file;
    const giblorb_err_t err = readMap(map, total, end);
    if (err) {
        free(map);
        return err;
    }
    *newmap = map;
    return giblorb_err_None;
}

giblorb_err_t giblorb_destroy_map(giblorb_map_t *map) {
    if (!map || !map->chunks || map->inited != giblorb_Inited_Magic) return giblorb_err_NotAMap;
    gli_blorb_map_destroyed(map);
    for (int ix = 0; ix < map->numchunks; ix++) free(map->chunks[ix].ptr);
    free(map->chunks);
    map->chunks = nullptr;
    map->numchunks = 0;
    free(map->resources);
    map->resources = nullptr;
    free(map->ressorted);
    map->ressorted = nullptr;
    map->numresources = 0;
    map->file = nullptr;
    map->inited = 0;
    free(map);
    return giblorb_err_None;
}

giblorb_err_t giblorb_load_chunk_by_number(giblorb_map_t *map, glui32 method,
                                           giblorb_result_t *res, glui32 chunknum) {
    if (chunknum >= glui32(map->numchunks)) return giblorb_err_NotFound;
    giblorb_chunkdesc_t *chunk = &map->chunks[chunknum];
    switch (method) {
    case giblorb_method_Memory:
        if (!chunk->ptr) {
            // At least one byte, so that an empty chunk still gets its own memory.
            void *data = malloc(chunk->len ? chunk->len : 1);
            if (!data) return giblorb_err_Alloc;
            if (!readAt(map->file, chunk->datpos, data, chunk->len)) {
                free(data);
                return giblorb_err_Read;
            }
            chunk->ptr = data;
        }
        res->data.ptr = chunk->ptr;
        break;
    case giblorb_method_FilePos:
        res->data.startpos = chunk->datpos;
        break;
    default: // giblorb_method_DontLoad: no data
        break;
    }
    res->chunknum = chunknum;
    res->length = chunk->len;
    res->chunktype = chunk->type;
    return giblorb_err_None;
}

giblorb_err_t giblorb_load_chunk_by_type(giblorb_map_t *map, glui32 method,
                                         giblorb_result_t *res, glui32 chunktype, glui32 count) {
    for (int ix = 0; ix < map->numchunks; ix++) {
        if (map->chunks[ix].type != chunktype) continue;
        if (count == 0) return giblorb_load_chunk_by_number(map, method, res, glui32(ix));
        count--;
    }
    return giblorb_err_NotFound;
}

giblorb_err_t giblorb_unload_chunk(giblorb_map_t *map, glui32 chunknum) {
    if (chunknum >= glui32(map->numchunks)) return giblorb_err_NotFound;
    giblorb_chunkdesc_t *chunk = &map->chunks[chunknum];
    free(chunk->ptr);
    chunk->ptr = nullptr;
    return giblorb_err_None;
}

giblorb_err_t giblorb_load_resource(giblorb_map_t *map, glui32 method, giblorb_result_t *res,
                                    glui32 usage, glui32 resnum) {
    const giblorb_resdesc_t key = {usage, resnum, 0};
    giblorb_resdesc_t **begin = map->ressorted, **end = map->ressorted + map->numresources;
    giblorb_resdesc_t **found = std::lower_bound(begin, end, &key, resourceBefore);
    if (found == end || (*found)->usage != usage || (*found)->resnum != resnum)
        return giblorb_err_NotFound;
    return giblorb_load_chunk_by_number(map, method, res, (*found)->chunknum);
}

giblorb_err_t giblorb_count_resources(giblorb_map_t *map, glui32 usage, glui32 *num,
                                      glui32 *min, glui32 *max) {
    glui32 count = 0, lowest = 0, highest = 0;
    for (int ix = 0; ix < map->numresources; ix++) {
        const giblorb_resdesc_t &r = map->resources[ix];
        if (r.usage != usage) continue;
        if (count == 0 || r.resnum < lowest) lowest = r.resnum;
        if (count == 0 || r.resnum > highest) highest = r.resnum;
        count++;
    }
    if (num) *num = count;
    if (min) *min = lowest;
    if (max) *max = highest;
    return giblorb_err_None;
}
