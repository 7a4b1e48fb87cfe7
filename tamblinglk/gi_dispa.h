// gi_dispa.h: the Glk dispatch layer: uniform argument slots, object and array rocks, the
// class, constant and function tables, the call switch and the registry hooks.

#ifndef TAMBLIN_GI_DISPA_H
#define TAMBLIN_GI_DISPA_H

#include "glk.h"

// One argument slot of gidispatch_call.
typedef union gluniversal_union {
    glui32 uint;
    glsi32 sint;
    void *opaqueref;
    unsigned char uch;
    signed char sch;
    char ch;
    char *charstr;
    glui32 *unicharstr;
    void *array;
    glui32 ptrflag;
} gluniversal_t;

// Object classes.
#define gidisp_Class_Window (0)
#define gidisp_Class_Stream (1)
#define gidisp_Class_Fileref (2)
#define gidisp_Class_Schannel (3)

// What a registry hook hands back for an object or an array; the library only stores it.
typedef union glk_objrock_union {
    glui32 num;
    void *ptr;
} gidispatch_rock_t;

typedef struct gidispatch_intconst_struct {
    const char *name;
    glui32 val;
} gidispatch_intconst_t;

typedef struct gidispatch_function_struct {
    glui32 id;
    void *fnptr;
    const char *name;
} gidispatch_function_t;

#ifdef __cplusplus
extern "C" {
#endif

void gidispatch_call(glui32 funcnum, glui32 numargs, gluniversal_t *arglist);
const char *gidispatch_prototype(glui32 funcnum);
glui32 gidispatch_count_classes(void);
gidispatch_intconst_t *gidispatch_get_class(glui32 index);
glui32 gidispatch_count_intconst(void);
gidispatch_intconst_t *gidispatch_get_intconst(glui32 index);
glui32 gidispatch_count_functions(void);
gidispatch_function_t *gidispatch_get_function(glui32 index);
gidispatch_function_t *gidispatch_get_function_by_id(glui32 id);

void gidispatch_set_object_registry(gidispatch_rock_t (*regi)(void *obj, glui32 objclass),
                                    void (*unregi)(void *obj, glui32 objclass,
                                                   gidispatch_rock_t objrock));
gidispatch_rock_t gidispatch_get_objrock(void *obj, glui32 objclass);
void gidispatch_set_retained_registry(
    gidispatch_rock_t (*regi)(void *array, glui32 len, const char *typecode),
    void (*unregi)(void *array, glui32 len, const char *typecode, gidispatch_rock_t objrock));
void gidispatch_set_autorestore_registry(
    long (*locatearr)(void *array, glui32 len, char *typecode, gidispatch_rock_t objrock,
                      int *elemsizeref),
    gidispatch_rock_t (*restorearr)(long bufkey, glui32 len, char *typecode, void **arrayref));

#ifdef __cplusplus
}
#endif

#endif
