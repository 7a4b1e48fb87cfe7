// tbblorb.cpp: the one resource map registered with the library, which resource streams
// read from.

#include "gi_blorb.h"

static giblorb_map_t *blorbmap = nullptr; // the registered map, or null when none

giblorb_err_t giblorb_set_resource_map(strid_t file) {
    // giblorb_create_map clears blorbmap first, so a failure leaves no map registered.
    return giblorb_create_map(file, &blorbmap);
}

giblorb_map_t *giblorb_get_resource_map(void) { return blorbmap; }
