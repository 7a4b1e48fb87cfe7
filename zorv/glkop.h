// glkop.h: the VM side of the Glk bridge: game ids for the library's objects, the glk
// opcode's call through the dispatch layer, and the registry hooks the library reports to.

#ifndef ZORV_GLKOP_H
#define ZORV_GLKOP_H

#include "gi_dispa.h"
#include "glk.h"

// Builds the id tables and installs the four registry hooks; objects that already exist
// (the game file's stream) are registered at once. Returns 1 when ready, 0 when memory ran
// out; a second call returns 1 at once.
int zorv_init_dispatch();

// Performs Glk function funcnum with the numargs values of arglist in Glk order (arglist[0]
// is the first argument) and returns the opcode's result. The caller hands its stack pointer
// over in gStackPointer, with gStackValues and gStackEnd bounding it, and takes it back
// afterwards: references to the address 0xFFFFFFFF pop and push through it. The count
// argument of an array cut at the end of memory is stored back into arglist.
glui32 zorv_perform_glk(glui32 funcnum, glui32 numargs, glui32 *arglist);

// The stream with game id id, or null for 0 or an id that has no stream.
strid_t zorv_find_stream_by_id(glui32 id);

// The game id of an object, or 0 for a null object or one that has no id.
glui32 zorv_find_id_for_window(winid_t win);
glui32 zorv_find_id_for_stream(strid_t str);
glui32 zorv_find_id_for_fileref(frefid_t fref);
glui32 zorv_find_id_for_schannel(schanid_t chan);

// A function called with the event structure's game address before every glk_select; null
// (the default) calls nothing. The console start-up sets none: the hook is there for a
// start-up that must see each of the game's waits.
void set_library_select_hook(void (*func)(glui32));

// The registry hooks that zorv_init_dispatch installs: an object's id entry is its rock,
// and a retained array's entry is the array's rock.
gidispatch_rock_t vostrel_classtable_register(void *obj, glui32 objclass);
void vostrel_classtable_unregister(void *obj, glui32 objclass, gidispatch_rock_t objrock);
gidispatch_rock_t vostrel_retained_register(void *array, glui32 len, const char *typecode);
void vostrel_retained_unregister(void *array, glui32 len, const char *typecode,
                                 gidispatch_rock_t objrock);

// The autorestore registry's hooks that zorv_init_dispatch installs: a retained array's key
// is the game address it came from, with its element size; an array made again from a key
// is a retained copy of len elements (zeroed: the library fills it) that goes back to that
// address when the library lets it go. The restore hook refuses (a null array) a key whose
// elements would not lie inside memory.
long vostrel_locate_array(void *array, glui32 len, char *typecode, gidispatch_rock_t objrock,
                          int *elemsizeref);
gidispatch_rock_t vostrel_restore_array(long bufkey, glui32 len, char *typecode,
                                        void **arrayref);

// The game ids in an autosave: for each class, the next id to be handed out, the number of
// objects and their ids in the library's iteration order. zorv_ids_from_bytes gives the
// library's objects, made again in that order, those ids: false, with nothing changed, when
// the counts differ from the objects there are or the ids are not those a run hands out
// (positive, below the next id, each once).
struct gli_state_writer;
struct gli_state_reader;
void zorv_ids_bytes(gli_state_writer &out);
bool zorv_ids_from_bytes(gli_state_reader &in);

#endif
