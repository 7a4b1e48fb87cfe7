// glk.h: the Glk API as Tamblin Glk offers it: the integer types, the opaque object types,
// the standard's records, its named constants and one declaration per library call.
// Strings and buffers that a call only reads are taken as const pointers, so that C++
// callers can pass literals; the calls are otherwise the standard's.

#ifndef TAMBLIN_GLK_H
#define TAMBLIN_GLK_H

#include <stdint.h>

// Sets out the contract between an interpreter and the library that runs it: the interpreter
// supplies glk_main, and the library's main calls it once the start-up hook has succeeded. Objects
// cross the boundary as pointers to types with no members here, and choices as 32-bit numbers.
// Opening a window gives it a stream; text goes to the current stream or to one named in the call.
// Input is asked for per window and arrives later through glk_select, which fills in an event_t.
typedef uint32_t glui32;
typedef int32_t glsi32;

// Opaque objects. The library defines the three that exist; sound channels never do.
typedef struct glk_window_struct window_t;
// A handle points to an incomplete type, so callers can store, compare and pass it but cannot look
// inside. Null stands for no object.
typedef window_t *winid_t;
typedef struct glk_stream_struct stream_t;
typedef stream_t *strid_t;
typedef struct glk_fileref_struct fileref_t;
typedef fileref_t *frefid_t;
typedef struct glk_schannel_struct *schanid_t;

#define GLK_MODULE_LINE_ECHO
#define GLK_MODULE_LINE_TERMINATORS
#define GLK_MODULE_UNICODE
#define GLK_MODULE_UNICODE_NORM
#define GLK_MODULE_IMAGE
#define GLK_MODULE_SOUND
#define GLK_MODULE_SOUND2
#define GLK_MODULE_HYPERLINKS
#define GLK_MODULE_DATETIME
#define GLK_MODULE_RESOURCE_STREAM

// Gestalt selectors and answers.
#define gestalt_Version (0)
// Selectors go in the sel argument of glk_gestalt. Callers are built with these numbers, so a new
// selector needs a new number and old ones must stay put.
#define gestalt_CharInput (1)
#define gestalt_LineInput (2)
#define gestalt_CharOutput (3)
// The three answers to gestalt_CharOutput are results, not selectors, though the numbers overlap:
// 1 is ApproxPrint here and gestalt_CharInput above. CannotPrint is 0, so a plain truth test tells
// whether something readable appears.
#define gestalt_CharOutput_CannotPrint (0)
#define gestalt_CharOutput_ApproxPrint (1)
#define gestalt_CharOutput_ExactPrint (2)
#define gestalt_MouseInput (4)
#define gestalt_Timer (5)
#define gestalt_Graphics (6)
#define gestalt_DrawImage (7)
#define gestalt_Sound (8)
#define gestalt_SoundVolume (9)
#define gestalt_SoundNotify (10)
#define gestalt_Hyperlinks (11)
#define gestalt_HyperlinkInput (12)
#define gestalt_SoundMusic (13)
#define gestalt_GraphicsTransparency (14)
#define gestalt_Unicode (15)
#define gestalt_UnicodeNorm (16)
#define gestalt_LineInputEcho (17)
#define gestalt_LineTerminators (18)
#define gestalt_LineTerminatorKey (19)
#define gestalt_DateTime (20)
#define gestalt_Sound2 (21)
#define gestalt_ResourceStream (22)

// Events.
#define evtype_None (0)
// Event types are numbered apart from the gestalt selectors: line input is event 3 but selector 2.
#define evtype_Timer (1)
#define evtype_CharInput (2)
#define evtype_LineInput (3)
#define evtype_MouseInput (4)
#define evtype_Arrange (5)
#define evtype_Redraw (6)
#define evtype_SoundNotify (7)
#define evtype_Hyperlink (8)
#define evtype_VolumeNotify (9)

typedef struct event_struct {
    glui32 type;
    // Null for events that belong to no window, such as a timer tick.
    winid_t win;
    // The meaning depends on type. For evtype_CharInput val1 is the character or key code; for
    // evtype_LineInput val1 is the number of characters entered and val2 the key that ended the
    // line, or 0 for the usual one.
    glui32 val1, val2;
} event_t;

// Special keys.
#define keycode_Unknown (0xffffffff)
// Key codes count down from the top of the 32-bit range, far above the last Unicode character,
// 0x10FFFF, so one glui32 can carry either without confusion.
#define keycode_Left (0xfffffffe)
#define keycode_Right (0xfffffffd)
#define keycode_Up (0xfffffffc)
#define keycode_Down (0xfffffffb)
#define keycode_Return (0xfffffffa)
#define keycode_Delete (0xfffffff9)
#define keycode_Escape (0xfffffff8)
#define keycode_Tab (0xfffffff7)
#define keycode_PageUp (0xfffffff6)
#define keycode_PageDown (0xfffffff5)
#define keycode_Home (0xfffffff4)
#define keycode_End (0xfffffff3)
// Three values are skipped after keycode_End. From here function key n is 0xfffffff0 - n, so
// Func12 is 0xffffffe4.
#define keycode_Func1 (0xffffffef)
#define keycode_Func2 (0xffffffee)
#define keycode_Func3 (0xffffffed)
#define keycode_Func4 (0xffffffec)
#define keycode_Func5 (0xffffffeb)
#define keycode_Func6 (0xffffffea)
#define keycode_Func7 (0xffffffe9)
#define keycode_Func8 (0xffffffe8)
#define keycode_Func9 (0xffffffe7)
#define keycode_Func10 (0xffffffe6)
#define keycode_Func11 (0xffffffe5)
#define keycode_Func12 (0xffffffe4)
// The span of the key codes, gap included: 0xffffffff - code runs from 0 for Unknown to 27 for
// Func12, so a table indexed that way needs 28 entries.
#define keycode_MAXVAL (28)

// Styles and style hints.
#define style_Normal (0)
#define style_Emphasized (1)
#define style_Preformatted (2)
#define style_Header (3)
#define style_Subheader (4)
#define style_Alert (5)
#define style_Note (6)
#define style_BlockQuote (7)
#define style_Input (8)
#define style_User1 (9)
#define style_User2 (10)
// A count, not a style: valid styles run from 0 to 10.
#define style_NUMSTYLES (11)

#define stylehint_Indentation (0)
#define stylehint_ParaIndentation (1)
#define stylehint_Justification (2)
#define stylehint_Size (3)
#define stylehint_Weight (4)
#define stylehint_Oblique (5)
#define stylehint_Proportional (6)
#define stylehint_TextColor (7)
#define stylehint_BackColor (8)
#define stylehint_ReverseColor (9)
#define stylehint_NUMHINTS (10)

// These are values for stylehint_Justification, not further hints.
#define stylehint_just_LeftFlush (0)
#define stylehint_just_LeftRight (1)
#define stylehint_just_Centered (2)
#define stylehint_just_RightFlush (3)

// Streams and files.
typedef struct stream_result_struct {
    glui32 readcount;
    glui32 writecount;
} stream_result_t;

#define filemode_Write (0x01)
#define filemode_Read (0x02)
#define filemode_ReadWrite (0x03)
// The modes are bits: 1 writes, 2 reads, 4 appends. WriteAppend is 4 + 1, so testing the
// filemode_Write bit finds all three modes that write.
#define filemode_WriteAppend (0x05)

#define seekmode_Start (0)
#define seekmode_Current (1)
#define seekmode_End (2)

#define fileusage_Data (0x00)
#define fileusage_SavedGame (0x01)
#define fileusage_Transcript (0x02)
#define fileusage_InputRecord (0x03)
// A usage is one type plus one mode: 0x102 is a text transcript, and masking it with 0x0f gives
// back 2. Data and BinaryMode are both zero, so they must be compared after masking, not tested as
// bits.
#define fileusage_TypeMask (0x0f)
#define fileusage_TextMode (0x100)
#define fileusage_BinaryMode (0x000)

// Windows.
#define wintype_AllTypes (0)
// Pair windows are made by the library when a window is split; a program does not ask for one in
// glk_window_open.
#define wintype_Pair (1)
#define wintype_Blank (2)
#define wintype_TextBuffer (3)
#define wintype_TextGrid (4)
#define wintype_Graphics (5)

#define winmethod_Left (0x00)
#define winmethod_Right (0x01)
#define winmethod_Above (0x02)
#define winmethod_Below (0x03)
// A method joins a direction, a division and a border choice: Above with Fixed is 0x12, which this
// mask reduces to 0x02 and winmethod_DivisionMask to 0x10. Left and Border are zero, so mask first
// and then compare.
#define winmethod_DirMask (0x0f)
#define winmethod_Fixed (0x10)
#define winmethod_Proportional (0x20)
#define winmethod_DivisionMask (0xf0)
#define winmethod_Border (0x000)
#define winmethod_NoBorder (0x100)
#define winmethod_BorderMask (0x100)

#define imagealign_InlineUp (0x01)
#define imagealign_InlineDown (0x02)
#define imagealign_InlineCenter (0x03)
#define imagealign_MarginLeft (0x04)
#define imagealign_MarginRight (0x05)

// Date and time.
typedef struct glktimeval_struct {
    // The upper half of a signed 64-bit count of seconds since the start of 1970 UTC; the full
    // value is high_sec * 4294967296 + low_sec. One second before the epoch is high_sec -1 with
    // low_sec 0xffffffff.
    glsi32 high_sec;
    glui32 low_sec;
    glsi32 microsec;
} glktimeval_t;

// Unlike the C library's struct tm, months count from 1 and the year has no 1900 taken off, so
// copying between the two needs both adjustments.
typedef struct glkdate_struct {
    glsi32 year;     // full year, e.g. 1974
    glsi32 month;    // 1 to 12
    glsi32 day;      // 1 to 31
    glsi32 weekday;  // 0 (Sunday) to 6 (Saturday)
    glsi32 hour;     // 0 to 23
    glsi32 minute;   // 0 to 59
    glsi32 second;   // 0 to 59, or 60 for a leap second
    glsi32 microsec; // 0 to 999999
} glkdate_t;

#ifdef __cplusplus
extern "C" {
#endif

// The program's entry point, written by the interpreter and called by the library.
void glk_main(void);

// Does not return, but the declaration does not tell the compiler so; callers that are themselves
// marked noreturn follow it with abort().
void glk_exit(void);
void glk_set_interrupt_handler(void (*func)(void));
void glk_tick(void);

glui32 glk_gestalt(glui32 sel, glui32 val);
glui32 glk_gestalt_ext(glui32 sel, glui32 val, glui32 *arr, glui32 arrlen);

unsigned char glk_char_to_lower(unsigned char ch);
unsigned char glk_char_to_upper(unsigned char ch);

winid_t glk_window_get_root(void);
// The first window is opened with a null split and becomes the root. Later calls split an existing
// window, with size read as a percentage or as a fixed measure according to method.
winid_t glk_window_open(winid_t split, glui32 method, glui32 size, glui32 wintype, glui32 rock);
void glk_window_close(winid_t win, stream_result_t *result);
void glk_window_get_size(winid_t win, glui32 *widthptr, glui32 *heightptr);
void glk_window_set_arrangement(winid_t win, glui32 method, glui32 size, winid_t keywin);
void glk_window_get_arrangement(winid_t win, glui32 *methodptr, glui32 *sizeptr,
                                winid_t *keywinptr);
// Pass null to get the first object and the previous result to get the next; null comes back at
// the end. The rock is the number the caller gave at creation.
winid_t glk_window_iterate(winid_t win, glui32 *rockptr);
glui32 glk_window_get_rock(winid_t win);
glui32 glk_window_get_type(winid_t win);
winid_t glk_window_get_parent(winid_t win);
winid_t glk_window_get_sibling(winid_t win);
void glk_window_clear(winid_t win);
void glk_window_move_cursor(winid_t win, glui32 xpos, glui32 ypos);

strid_t glk_window_get_stream(winid_t win);
void glk_window_set_echo_stream(winid_t win, strid_t str);
strid_t glk_window_get_echo_stream(winid_t win);
void glk_set_window(winid_t win);

strid_t glk_stream_open_file(frefid_t fileref, glui32 fmode, glui32 rock);
// The stream works directly in the caller's buffer, which must stay allocated until the stream is
// closed.
strid_t glk_stream_open_memory(char *buf, glui32 buflen, glui32 fmode, glui32 rock);
void glk_stream_close(strid_t str, stream_result_t *result);
strid_t glk_stream_iterate(strid_t str, glui32 *rockptr);
glui32 glk_stream_get_rock(strid_t str);
void glk_stream_set_position(strid_t str, glsi32 pos, glui32 seekmode);
glui32 glk_stream_get_position(strid_t str);
void glk_stream_set_current(strid_t str);
strid_t glk_stream_get_current(void);

void glk_put_char(unsigned char ch);
void glk_put_char_stream(strid_t str, unsigned char ch);
void glk_put_string(const char *s);
void glk_put_string_stream(strid_t str, const char *s);
void glk_put_buffer(const char *buf, glui32 len);
void glk_put_buffer_stream(strid_t str, const char *buf, glui32 len);
void glk_set_style(glui32 styl);
void glk_set_style_stream(strid_t str, glui32 styl);

// Signed so that -1 can mark the end of the stream, apart from the characters 0 to 255.
glsi32 glk_get_char_stream(strid_t str);
// len includes the closing zero, so at most len - 1 characters are read; glk_get_buffer_stream
// adds no zero and can fill all of len.
glui32 glk_get_line_stream(strid_t str, char *buf, glui32 len);
glui32 glk_get_buffer_stream(strid_t str, char *buf, glui32 len);

// Hints affect windows opened afterwards, so set them before glk_window_open.
void glk_stylehint_set(glui32 wintype, glui32 styl, glui32 hint, glsi32 val);
void glk_stylehint_clear(glui32 wintype, glui32 styl, glui32 hint);
glui32 glk_style_distinguish(winid_t win, glui32 styl1, glui32 styl2);
glui32 glk_style_measure(winid_t win, glui32 styl, glui32 hint, glui32 *result);

frefid_t glk_fileref_create_temp(glui32 usage, glui32 rock);
// usage also picks the suffix added to the name: .glksave, .txt or .glkdata.
frefid_t glk_fileref_create_by_name(glui32 usage, const char *name, glui32 rock);
frefid_t glk_fileref_create_by_prompt(glui32 usage, glui32 fmode, glui32 rock);
frefid_t glk_fileref_create_from_fileref(glui32 usage, frefid_t fref, glui32 rock);
// Discards the reference and leaves the file on disk; glk_fileref_delete_file removes the file
// itself.
void glk_fileref_destroy(frefid_t fref);
frefid_t glk_fileref_iterate(frefid_t fref, glui32 *rockptr);
glui32 glk_fileref_get_rock(frefid_t fref);
void glk_fileref_delete_file(frefid_t fref);
glui32 glk_fileref_does_file_exist(frefid_t fref);

void glk_select(event_t *event);
// Returns at once, with evtype_None if nothing is waiting, and does not report player input;
// glk_select waits for that.
void glk_select_poll(event_t *event);

void glk_request_timer_events(glui32 millisecs);

// The library holds buf until the line event arrives or the request is cancelled, so it must
// outlive this call. The first initlen characters already in it start the line.
void glk_request_line_event(winid_t win, char *buf, glui32 maxlen, glui32 initlen);
void glk_request_char_event(winid_t win);
void glk_request_mouse_event(winid_t win);

void glk_cancel_line_event(winid_t win, event_t *event);
void glk_cancel_char_event(winid_t win);
void glk_cancel_mouse_event(winid_t win);

void glk_set_echo_line_event(winid_t win, glui32 val);
void glk_set_terminators_line_event(winid_t win, glui32 *keycodes, glui32 count);

// len is the room in buf and numchars the part in use. A result can grow, as when upper-casing
// turns one sharp s into SS, so the returned count may exceed len; check it before using it as a
// length.
glui32 glk_buffer_to_lower_case_uni(glui32 *buf, glui32 len, glui32 numchars);
glui32 glk_buffer_to_upper_case_uni(glui32 *buf, glui32 len, glui32 numchars);
glui32 glk_buffer_to_title_case_uni(glui32 *buf, glui32 len, glui32 numchars, glui32 lowerrest);
glui32 glk_buffer_canon_decompose_uni(glui32 *buf, glui32 len, glui32 numchars);
glui32 glk_buffer_canon_normalize_uni(glui32 *buf, glui32 len, glui32 numchars);

void glk_put_char_uni(glui32 ch);
// The string ends at a 32-bit zero, not a zero byte.
void glk_put_string_uni(const glui32 *s);
void glk_put_buffer_uni(const glui32 *buf, glui32 len);
void glk_put_char_stream_uni(strid_t str, glui32 ch);
void glk_put_string_stream_uni(strid_t str, const glui32 *s);
void glk_put_buffer_stream_uni(strid_t str, const glui32 *buf, glui32 len);

glsi32 glk_get_char_stream_uni(strid_t str);
glui32 glk_get_buffer_stream_uni(strid_t str, glui32 *buf, glui32 len);
glui32 glk_get_line_stream_uni(strid_t str, glui32 *buf, glui32 len);

strid_t glk_stream_open_file_uni(frefid_t fileref, glui32 fmode, glui32 rock);
strid_t glk_stream_open_memory_uni(glui32 *buf, glui32 buflen, glui32 fmode, glui32 rock);

void glk_request_char_event_uni(winid_t win);
void glk_request_line_event_uni(winid_t win, glui32 *buf, glui32 maxlen, glui32 initlen);

// In a text buffer val1 is an imagealign value; in a graphics window val1 and val2 are the
// position.
glui32 glk_image_draw(winid_t win, glui32 image, glsi32 val1, glsi32 val2);
glui32 glk_image_draw_scaled(winid_t win, glui32 image, glsi32 val1, glsi32 val2, glui32 width,
                             glui32 height);
glui32 glk_image_get_info(glui32 image, glui32 *width, glui32 *height);
void glk_window_flow_break(winid_t win);
void glk_window_erase_rect(winid_t win, glsi32 left, glsi32 top, glui32 width, glui32 height);
void glk_window_fill_rect(winid_t win, glui32 color, glsi32 left, glsi32 top, glui32 width,
                          glui32 height);
void glk_window_set_background_color(winid_t win, glui32 color);

// As no channel ever exists, callers must be ready for null here.
schanid_t glk_schannel_create(glui32 rock);
void glk_schannel_destroy(schanid_t chan);
schanid_t glk_schannel_iterate(schanid_t chan, glui32 *rockptr);
glui32 glk_schannel_get_rock(schanid_t chan);
glui32 glk_schannel_play(schanid_t chan, glui32 snd);
glui32 glk_schannel_play_ext(schanid_t chan, glui32 snd, glui32 repeats, glui32 notify);
void glk_schannel_stop(schanid_t chan);
void glk_schannel_set_volume(schanid_t chan, glui32 vol);
void glk_sound_load_hint(glui32 snd, glui32 flag);
schanid_t glk_schannel_create_ext(glui32 rock, glui32 volume);
glui32 glk_schannel_play_multi(schanid_t *chanarray, glui32 chancount, glui32 *sndarray,
                               glui32 soundcount, glui32 notify);
void glk_schannel_pause(schanid_t chan);
void glk_schannel_unpause(schanid_t chan);
void glk_schannel_set_volume_ext(schanid_t chan, glui32 vol, glui32 duration, glui32 notify);

void glk_set_hyperlink(glui32 linkval);
void glk_set_hyperlink_stream(strid_t str, glui32 linkval);
void glk_request_hyperlink_event(winid_t win);
void glk_cancel_hyperlink_event(winid_t win);

void glk_current_time(glktimeval_t *time);
// Seconds divided by factor, rounded down, which keeps the result within 32 bits: with factor 60
// it counts minutes. factor must not be zero.
glsi32 glk_current_simple_time(glui32 factor);
void glk_time_to_date_utc(glktimeval_t *time, glkdate_t *date);
void glk_time_to_date_local(glktimeval_t *time, glkdate_t *date);
void glk_simple_time_to_date_utc(glsi32 time, glui32 factor, glkdate_t *date);
void glk_simple_time_to_date_local(glsi32 time, glui32 factor, glkdate_t *date);
// Fields outside their usual range are carried over, so minute 75 means a quarter past the next
// hour.
void glk_date_to_time_utc(glkdate_t *date, glktimeval_t *time);
void glk_date_to_time_local(glkdate_t *date, glktimeval_t *time);
glsi32 glk_date_to_simple_time_utc(glkdate_t *date, glui32 factor);
glsi32 glk_date_to_simple_time_local(glkdate_t *date, glui32 factor);

strid_t glk_stream_open_resource(glui32 filenum, glui32 rock);
strid_t glk_stream_open_resource_uni(glui32 filenum, glui32 rock);

#ifdef __cplusplus
}
#endif

#endif
