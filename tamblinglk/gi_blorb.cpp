// gi_blorb.cpp: the Blorb resource layer. It walks a container's chunk list and resource
// index into a map, answers lookups of chunks and resources, and loads chunk data into
// memory or reports where it lies. All reading goes through the Glk stream calls; the map
// borrows its stream and owns its arrays and the loaded data.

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

// Walks the chunk list of a container whose total length (header included) is total, in a
// stream that ends at end. On success the caller owns *chunks.
static giblorb_err_t readChunks(strid_t file, unsigned long long total, unsigned long long end,
                                giblorb_chunkdesc_t **chunks, int *numchunks) {
    int count = 0, room = 8;
    giblorb_chunkdesc_t *list = (giblorb_chunkdesc_t *)malloc(sizeof(*list) * size_t(room));
    if (!list) return giblorb_err_Alloc;
    unsigned long long pos = 12;
    while (pos < total) {
        unsigned char header[8];
        if (!readAt(file, pos, header, 8)) {
            free(list);
            return giblorb_err_Read;
        }
        if (count == room) {
            room *= 2;
            giblorb_chunkdesc_t *grown =
                (giblorb_chunkdesc_t *)realloc(list, sizeof(*list) * size_t(room));
            if (!grown) {
                free(list);
                return giblorb_err_Alloc;
            }
            list = grown;
        }
        giblorb_chunkdesc_t &chunk = list[count++];
        const glui32 type = load32(header);
        const glui32 len = load32(header + 4);
        chunk.type = type;
        chunk.startpos = glui32(pos);
        chunk.ptr = nullptr;
        chunk.auxdatnum = -1;
        if (type == giblorb_ID_FORM) {
            // A nested FORM (an embedded file) is handed out together with its header.
            chunk.datpos = glui32(pos);
            chunk.len = len + 8;
        } else {
            chunk.datpos = glui32(pos + 8);
            chunk.len = len;
        }
        pos += 8ULL + len;
        // A length word that runs past the stream's real end, not only past the container's
        // (whose own length word may lie too), is damage: no read could deliver the data.
        const bool pastEnd = pos > end;
        if (pos & 1) pos++;
        if (pos > total || pastEnd) {
            free(list);
            return giblorb_err_Format;
        }
    }
    *chunks = list;
    *numchunks = count;
    return giblorb_err_None;
}

// Reads the one resource index, if the container has one, into the map.
static giblorb_err_t readResourceIndex(giblorb_map_t *map) {
    bool seen = false;
    for (int ix = 0; ix < map->numchunks; ix++) {
        if (map->chunks[ix].type != giblorb_ID_RIdx) continue;
        if (seen) return giblorb_err_Format;
        seen = true;

        giblorb_result_t res;
        giblorb_err_t err = giblorb_load_chunk_by_number(map, giblorb_method_Memory, &res, ix);
        if (err) return err;
        const unsigned char *data = (const unsigned char *)res.data.ptr;
        // The count word must be there before it can be read.
        if (res.length < 4) {
            giblorb_unload_chunk(map, ix);
            return giblorb_err_Format;
        }
        const glui32 n = load32(data);
        if (n == 0) {
            giblorb_unload_chunk(map, ix);
            continue;
        }
        if (res.length != 4 + 12ULL * n) {
            giblorb_unload_chunk(map, ix);
            return giblorb_err_Format;
        }
        giblorb_resdesc_t *resources = (giblorb_resdesc_t *)malloc(sizeof(*resources) * n);
        giblorb_resdesc_t **sorted = (giblorb_resdesc_t **)malloc(sizeof(*sorted) * n);
        if (!resources || !sorted) {
            free(resources);
            free(sorted);
            giblorb_unload_chunk(map, ix);
            return giblorb_err_Alloc;
        }
        // The entries name chunks in file order, so one cursor that only moves forward
        // finds every chunk.
        int cursor = 0;
        for (glui32 e = 0; e < n; e++) {
            const unsigned char *entry = data + 4 + 12 * size_t(e);
            const glui32 wanted = load32(entry + 8);
            while (cursor < map->numchunks && map->chunks[cursor].startpos < wanted) cursor++;
            if (cursor >= map->numchunks || map->chunks[cursor].startpos != wanted) {
                free(resources);
                free(sorted);
                giblorb_unload_chunk(map, ix);
                return giblorb_err_Format;
            }
            resources[e].usage = load32(entry);
            resources[e].resnum = load32(entry + 4);
            resources[e].chunknum = glui32(cursor);
            sorted[e] = &resources[e];
        }
        std::sort(sorted, sorted + n, resourceBefore);
        map->numresources = int(n);
        map->resources = resources;
        map->ressorted = sorted;
        giblorb_unload_chunk(map, ix);
    }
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

    giblorb_chunkdesc_t *chunks = nullptr;
    int numchunks = 0;
    giblorb_err_t err = readChunks(file, total, end, &chunks, &numchunks);
    if (err) return err;

    giblorb_map_t *map = (giblorb_map_t *)malloc(sizeof(giblorb_map_t));
    if (!map) {
        free(chunks);
        return giblorb_err_Alloc;
    }
    map->inited = giblorb_Inited_Magic;
    map->file = file;
    map->numchunks = numchunks;
    map->chunks = chunks;
    map->numresources = 0;
    map->resources = nullptr;
    map->ressorted = nullptr;

    err = readResourceIndex(map);
    if (err) {
        giblorb_destroy_map(map);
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
