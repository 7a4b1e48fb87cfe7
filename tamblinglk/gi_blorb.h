// gi_blorb.h: the Blorb resource layer: error codes, load methods, the resource map and the
// calls that build it over a Glk stream and load chunks and resources from it.

#ifndef TAMBLIN_GI_BLORB_H
#define TAMBLIN_GI_BLORB_H

#include "glk.h"

typedef glui32 giblorb_err_t;

#define giblorb_err_None (0)
#define giblorb_err_CompileTime (1)
#define giblorb_err_Alloc (2)
#define giblorb_err_Read (3)
#define giblorb_err_NotAMap (4)
#define giblorb_err_Format (5)
#define giblorb_err_NotFound (6)

#define giblorb_method_DontLoad (0)
#define giblorb_method_Memory (1)
#define giblorb_method_FilePos (2)

#define giblorb_make_id(c1, c2, c3, c4)                                                          \
    (((glui32)(unsigned char)(c1) << 24) | ((glui32)(unsigned char)(c2) << 16) |                 \
     ((glui32)(unsigned char)(c3) << 8) | (glui32)(unsigned char)(c4))

#define giblorb_ID_Exec (giblorb_make_id('E', 'x', 'e', 'c'))
#define giblorb_ID_Snd (giblorb_make_id('S', 'n', 'd', ' '))
#define giblorb_ID_Pict (giblorb_make_id('P', 'i', 'c', 't'))
#define giblorb_ID_Data (giblorb_make_id('D', 'a', 't', 'a'))
#define giblorb_ID_Copyright (giblorb_make_id('(', 'c', ')', ' '))
#define giblorb_ID_AUTH (giblorb_make_id('A', 'U', 'T', 'H'))
#define giblorb_ID_ANNO (giblorb_make_id('A', 'N', 'N', 'O'))
#define giblorb_ID_TEXT (giblorb_make_id('T', 'E', 'X', 'T'))
#define giblorb_ID_BINA (giblorb_make_id('B', 'I', 'N', 'A'))
#define giblorb_ID_FORM (giblorb_make_id('F', 'O', 'R', 'M'))
#define giblorb_ID_IFRS (giblorb_make_id('I', 'F', 'R', 'S'))
#define giblorb_ID_RIdx (giblorb_make_id('R', 'I', 'd', 'x'))
#define giblorb_ID_GLUL (giblorb_make_id('G', 'L', 'U', 'L'))

typedef struct giblorb_chunkdesc_struct {
    glui32 type;
    glui32 len;      // data length; a nested FORM counts its own 8-byte header
    glui32 startpos; // position of the chunk's 8-byte header
    glui32 datpos;   // position of the data (startpos itself for a nested FORM)
    void *ptr;       // the data once loaded with giblorb_method_Memory
    int auxdatnum;   // always -1 here
} giblorb_chunkdesc_t;

typedef struct giblorb_resdesc_struct {
    glui32 usage;
    glui32 resnum;
    glui32 chunknum;
} giblorb_resdesc_t;

typedef struct giblorb_map_struct {
    glui32 inited; // giblorb_Inited_Magic while valid
    strid_t file;  // borrowed: the map never closes it
    int numchunks;
    giblorb_chunkdesc_t *chunks;
    int numresources;
    giblorb_resdesc_t *resources;
    giblorb_resdesc_t **ressorted;
} giblorb_map_t;

#define giblorb_Inited_Magic (0xB7012BED)

typedef struct giblorb_result_struct {
    glui32 chunknum;
    union {
        void *ptr;
        glui32 startpos;
    } data;
    glui32 length;
    glui32 chunktype;
} giblorb_result_t;

#ifdef __cplusplus
extern "C" {
#endif

giblorb_err_t giblorb_create_map(strid_t file, giblorb_map_t **newmap);
giblorb_err_t giblorb_destroy_map(giblorb_map_t *map);
giblorb_err_t giblorb_load_chunk_by_type(giblorb_map_t *map, glui32 method,
                                         giblorb_result_t *res, glui32 chunktype, glui32 count);
giblorb_err_t giblorb_load_chunk_by_number(giblorb_map_t *map, glui32 method,
                                           giblorb_result_t *res, glui32 chunknum);
giblorb_err_t giblorb_unload_chunk(giblorb_map_t *map, glui32 chunknum);
giblorb_err_t giblorb_load_resource(giblorb_map_t *map, glui32 method, giblorb_result_t *res,
                                    glui32 usage, glui32 resnum);
giblorb_err_t giblorb_count_resources(giblorb_map_t *map, glui32 usage, glui32 *num,
                                      glui32 *min, glui32 *max);
giblorb_err_t giblorb_set_resource_map(strid_t file);
giblorb_map_t *giblorb_get_resource_map(void);
giblorb_err_t giblorb_initialize(void);

#ifdef __cplusplus
}
#endif

#endif
