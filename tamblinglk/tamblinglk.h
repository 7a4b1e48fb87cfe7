// tamblinglk.h: the console library's own objects and internals, shared by its sources:
// the window, stream and file-reference structures, the library switches, the registry
// hooks, the error report and the gli_ operations of each area.

#ifndef TAMBLINGLK_H
#define TAMBLINGLK_H

#include <stdio.h>

#include "gi_dispa.h"
#include "glk.h"

#define TAMBLIN_LIBRARY_NAME "Tamblin Glk"
#define TAMBLIN_LIBRARY_VERSION "1.0.4"

#define MAGIC_WINDOW_NUM (9876)
#define MAGIC_STREAM_NUM (8769)
#define MAGIC_FILEREF_NUM (7698)

#define strtype_File (1)
#define strtype_Window (2)
#define strtype_Memory (3)
#define strtype_Resource (4)

struct glk_window_struct {
    glui32 magicnum;
    glui32 rock;
    gidispatch_rock_t disprock;
    strid_t str;     // the window stream, owned by the window
    strid_t echostr; // or null
    int line_request;
    int line_request_uni;
    int char_request;
    int char_request_uni;
    void *linebuf; // the caller's buffer while a line request is pending, else null
    glui32 linebuflen;
    gidispatch_rock_t inarrayrock;
};

struct glk_stream_struct {
    glui32 magicnum;
    glui32 rock;
    int type; // strtype_
    int unicode;
    glui32 readcount, writecount;
    int readable, writable;
    window_t *win; // window streams only
    FILE *file;    // file streams only
    glui32 lastop; // 0, filemode_Write or filemode_Read
    int isbinary;  // resource streams only
    unsigned char *buf, *bufptr, *bufend, *bufeof;
    glui32 *ubuf, *ubufptr, *ubufend, *ubufeof;
    glui32 buflen;
    gidispatch_rock_t arrayrock;
    gidispatch_rock_t disprock;
    stream_t *next, *prev;
};

struct glk_fileref_struct {
    glui32 magicnum;
    glui32 rock;
    char *filename; // owned
    int filetype;
    int textmode;
    gidispatch_rock_t disprock;
    fileref_t *next, *prev;
};

// Library switches, set from the command line before gli_initialize_misc.
extern int gli_screenwidth, gli_screenheight;
extern int gli_utf8output, gli_utf8input;

// Registry hooks, null until the dispatch layer's user installs them.
extern gidispatch_rock_t (*gli_register_obj)(void *obj, glui32 objclass);
extern void (*gli_unregister_obj)(void *obj, glui32 objclass, gidispatch_rock_t objrock);
extern gidispatch_rock_t (*gli_register_arr)(void *array, glui32 len, const char *typecode);
extern void (*gli_unregister_arr)(void *array, glui32 len, const char *typecode,
                                  gidispatch_rock_t objrock);

// Latin-1 case tables, built by gli_initialize_misc.
extern unsigned char char_tolower_table[256];
extern unsigned char char_toupper_table[256];

// Prints "Glk library error: MSG\n" on standard output; the caller then returns its empty
// result.
void gli_strict_warning(const char *msg);

// tbmisc
void gli_initialize_misc(void);

// tbwindow
window_t *gli_new_window(glui32 rock);
void gli_delete_window(window_t *win);
window_t *gli_window_get(void);

// tbstream
extern stream_t *gli_streamlist;
extern stream_t *gli_currentstr;
stream_t *gli_new_stream(int type, int readable, int writable, glui32 rock);
void gli_delete_stream(stream_t *str);
void gli_stream_fill_result(stream_t *str, stream_result_t *result);
extern int gli_inittime; // the start-up hook is running: glkunix_ path openers work
strid_t gli_stream_open_pathname(char *pathname, int writemode, int textmode, glui32 rock);
void gli_stream_set_current(stream_t *str);
void gli_stream_ensure_op(stream_t *str, glui32 op);
// Nonzero when a write to file stream str has failed since it was opened (a full disk, a
// vanished file); pending output is flushed first, so buffered bytes are counted. Always 0
// for the other kinds of stream.
int gli_stream_write_failed(stream_t *str);
// The number of positions stream str holds from its start (bytes, or characters of a Unicode
// stream) into *size, when it has a fixed length: a file that is an ordinary file, a memory or
// resource stream (its valid data). Returns 0, leaving *size alone, for a file that cannot
// seek (a pipe, a FIFO, a terminal) and for a window stream.
int gli_stream_get_size(stream_t *str, unsigned long long *size);
glsi32 gli_get_char(stream_t *str, int want_unicode);
glui32 gli_get_buffer(stream_t *str, char *cbuf, glui32 *ubuf, glui32 len);
glui32 gli_get_line(stream_t *str, char *cbuf, glui32 *ubuf, glui32 len);
void gli_put_char(stream_t *str, unsigned char ch);
void gli_put_char_uni(stream_t *str, glui32 ch);
void gli_put_buffer(stream_t *str, const unsigned char *buf, glui32 len);
void gli_stream_echo_line(stream_t *str, const char *buf, glui32 len);
void gli_stream_echo_line_uni(stream_t *str, const glui32 *buf, glui32 len);

// tbblorb: called as a stream is deleted, so that the registered map stops reading it, and
// as a map is destroyed, so that a destroyed map is no longer the registered one.
void gli_blorb_stream_closed(stream_t *str);
void gli_blorb_map_destroyed(struct giblorb_map_struct *map);

// tbfref
extern fileref_t *gli_filereflist;
extern char workingdir[256];
fileref_t *gli_new_fileref(const char *filename, glui32 usage, glui32 rock);
void gli_delete_fileref(fileref_t *fref);
const char *gli_suffix_for_usage(glui32 usage);

// tbunicod
void gli_putchar_utf8(glui32 val, FILE *fl);
glui32 gli_parse_utf8(const unsigned char *buf, glui32 buflen, glui32 *out, glui32 outlen);

// The generated tables' records (tbunigen.h): a case block entry holds the simple mappings,
// 0xFFFFFFFF in both halves for a special case; a special case holds three indices into
// unigen_special_array, each at a count followed by that many characters; a decomposition
// entry holds a count (0 for none) and a position in unigen_decomp_data.
typedef struct { glui32 upper, lower; } gli_case_block_t;
typedef struct { glui32 upper, lower, title; } gli_case_special_t;
typedef struct { glui32 count, pos; } gli_decomp_block_t;

// Targets of gli_buffer_change_case, and which characters get the target.
#define CASE_UPPER (0)
#define CASE_LOWER (1)
#define CASE_TITLE (2)
#define CASE_IDENT (3)
#define COND_ALL (0)
#define COND_LINESTART (1)

// Converts the first numchars characters of buf in place, storing at most len of the result;
// returns the full length of the result, or 0 when working memory ran out. With COND_LINESTART
// only the first character gets destcase, the rest lower case when changerest is non-zero.
glui32 gli_buffer_change_case(glui32 *buf, glui32 len, glui32 numchars, int destcase, int cond,
                              int changerest);
// A new malloc'd array with the canonical decomposition of buf[0..*numcharsref) in canonical
// order, its length stored through numcharsref; null when memory ran out.
glui32 *gli_buffer_canon_decompose_uni(glui32 *buf, glui32 *numcharsref);
// Composes buf[0..len) in place; returns the new length.
glui32 gli_buffer_canon_compose_uni(glui32 *buf, glui32 len);

#endif
