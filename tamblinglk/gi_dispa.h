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
// The one reader of prototype text. A prototype is a decimal count N and N argument
// descriptions, each zero or more prefix characters and a type; gidispatch_read_count and
// gidispatch_read_arg read them, and every walk of a prototype goes through these two: the
// call switch (gi_dispa.cpp, at compile time, hence constexpr), the interpreter's marshalling
// of a glk call (zorv/glkop.cpp) and the Inform 6 header generator (tools/mkinfglk.cpp). They
// live in this header because the notation is the dispatch layer's, the library never
// includes interpreter headers, and the interpreter already includes this one. A new prefix
// or type character is added here and nowhere else; what a walk does with it stays the
// walk's own.

// One argument description.
typedef struct gidispatch_argdesc_struct {
    bool ref = false;      // "<", ">", "&" or ":": a flag slot comes first
    bool passin = false;   // ">" or "&": the referenced value is read in
    bool passout = false;  // "<", "&" or ":": the referenced value is written back
    bool nullok = true;    // cleared by "+" and by ":": the reference may not be null
    bool array = false;    // "#": an array, whose element count is the next argument
    bool retained = false; // "!": the library may keep the array after the call
    bool retval = false;   // ":": the return value, the last description
    char type = 0;         // 'I', 'C', 'Q', 'S', 'U' or '['
    char letter = 0;       // after 'I', 'C' and 'Q': the letter as written, unchecked
    glui32 members = 0;    // after '[': the structure's member count
    const char *body = nullptr; // after '[': its text from the member count to the "]"
} gidispatch_argdesc_t;

// The decimal count at p, advancing past it; 0 when p holds no digit.
constexpr glui32 gidispatch_read_count(const char *&p) {
    glui32 n = 0;
    while (*p >= '0' && *p <= '9') n = n * 10 + glui32(*p++ - '0');
    return n;
}

// Reads the description at p into d and advances past it (past the matching "]" of a
// structure, counting nested brackets). Returns false for text that is not a description: a
// type character other than the six, no letter after 'I', 'C' or 'Q', or a structure without
// its "]"; p is then left inside the text. Which letters a type takes, and whether the members
// of a structure agree with its count, are for the walk to check.
constexpr bool gidispatch_read_arg(const char *&p, gidispatch_argdesc_t &d) {
    d = gidispatch_argdesc_t{};
    for (;; p++) {
        switch (*p) {
        case '<': d.ref = d.passout = true; continue;
        case '>': d.ref = d.passin = true; continue;
        case '&': d.ref = d.passin = d.passout = true; continue;
        case '+': d.nullok = false; continue;
        case ':':
            d.ref = d.passout = d.retval = true;
            d.nullok = false;
            continue;
        case '#': d.array = true; continue;
        case '!': d.retained = true; continue;
        default: break;
        }
        break;
    }
    d.type = *p;
    if (!*p) return false;
    p++;
    switch (d.type) {
    case 'I': case 'C': case 'Q':
        if (!*p) return false;
        d.letter = *p++;
        return true;
    case 'S': case 'U': return true;
    case '[':
        d.body = p;
        d.members = gidispatch_read_count(p);
        for (int depth = 1; depth > 0;) {
            const char c = *p++;
            if (!c) return false;
            if (c == '[') depth++;
            else if (c == ']') depth--;
        }
        return true;
    default: return false;
    }
}
#endif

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
