// tbblorb.cpp: the one resource map registered with the library, which resource streams
// read from.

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
