// tbblorb.cpp: the one resource map registered with the library, which resource streams
// read from, and the sizes of the pictures in it.

#include <string.h>

#include "gi_blorb.h"
#include "tamblinglk.h"

static giblorb_map_t *blorbmap = nullptr; // the registered map, or null when none

giblorb_err_t giblorb_set_resource_map(strid_t file) {
    // giblorb_create_map clears blorbmap first, so a failure leaves no map registered.
    return giblorb_create_map(file, &blorbmap);
}

giblorb_map_t *giblorb_get_resource_map(void) { return blorbmap; }

// The map borrows its stream, and a game may close that stream by its id. The map then keeps
// what it has loaded (open resource streams read those bytes) but reads nothing more: a
// resource not yet in memory can no longer be opened, as with no map.
void gli_blorb_stream_closed(stream_t *str) {
    if (blorbmap && blorbmap->file == str) blorbmap->file = nullptr;
}

void gli_blorb_map_destroyed(giblorb_map_t *map) {
    if (blorbmap == map) blorbmap = nullptr;
}

// ---- Picture sizes ----

static glui32 bigEndian32(const unsigned char *p) {
    return (glui32(p[0]) << 24) | (glui32(p[1]) << 16) | (glui32(p[2]) << 8) | p[3];
}

static glui32 bigEndian16(const unsigned char *p) { return (glui32(p[0]) << 8) | p[1]; }

// A PNG image starts with its signature and the IHDR chunk, which gives the width and height.
static bool pngSize(const unsigned char *data, glui32 length, glui32 *width, glui32 *height) {
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (length < 24 || memcmp(data, kSignature, 8) != 0 || memcmp(data + 12, "IHDR", 4) != 0)
        return false;
    *width = bigEndian32(data + 16);
    *height = bigEndian32(data + 20);
    return true;
}

// A JPEG image gives its size in its first start-of-frame segment (markers C0 to CF but for
// C4, C8 and CC, which are not frames): a length, the precision, the height, the width.
static bool jpegSize(const unsigned char *data, glui32 length, glui32 *width, glui32 *height) {
    if (length < 4 || data[0] != 0xFF || data[1] != 0xD8) return false;
    glui32 pos = 2;
    while (pos + 4 <= length) {
        if (data[pos] != 0xFF) return false;
        const unsigned char marker = data[pos + 1];
        if (marker == 0xFF) { // fill byte
            pos++;
            continue;
        }
        const glui32 segment = bigEndian16(data + pos + 2);
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
            marker != 0xCC) {
            if (segment < 7 || pos + 9 > length) return false;
            *height = bigEndian16(data + pos + 5);
            *width = bigEndian16(data + pos + 7);
            return true;
        }
        if (segment < 2) return false;
        pos += 2 + segment;
    }
    return false;
}

int gli_image_info(glui32 image, glui32 *width, glui32 *height) {
    if (!blorbmap) return 0;
    giblorb_result_t res;
    if (giblorb_load_resource(blorbmap, giblorb_method_Memory, &res, giblorb_ID_Pict, image) !=
        giblorb_err_None)
        return 0;
    const unsigned char *data = static_cast<const unsigned char *>(res.data.ptr);
    if (!data) return 0;
    switch (res.chunktype) {
    case giblorb_make_id('P', 'N', 'G', ' '): return pngSize(data, res.length, width, height);
    case giblorb_make_id('J', 'P', 'E', 'G'): return jpegSize(data, res.length, width, height);
    case giblorb_make_id('R', 'e', 'c', 't'): // a placeholder of a given size
        if (res.length < 8) return 0;
        *width = bigEndian32(data);
        *height = bigEndian32(data + 4);
        return 1;
    default: return 0;
    }
}
