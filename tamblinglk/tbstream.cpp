// tbstream.cpp: the stream object and its four kinds (file, window, memory, resource): opening
// and closing, the current stream, positions, reading, and every write with its counting
// rules, the window's refusal during line input, its echo stream and the glk_put_ calls.

#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <new>

#include "gi_blorb.h"
#include "glkstart.h"
#include "tamblinglk.h"

stream_t *gli_streamlist = nullptr; // every open stream, newest first
stream_t *gli_currentstr = nullptr; // the current output stream, or null

static constexpr const char *kByteArray = "&+#!Cn";    // typecode of a byte buffer
static constexpr const char *kUnicodeArray = "&+#!Iu"; // typecode of a glui32 buffer

// ---------------------------------------------------------------------------------------
// Creation and deletion

stream_t *gli_new_stream(int type, int readable, int writable, glui32 rock) {
    stream_t *str = new (std::nothrow) stream_t{};
    if (!str) return nullptr;
    str->magicnum = MAGIC_STREAM_NUM;
    str->type = type;
    str->rock = rock;
    str->readable = readable;
    str->writable = writable;
    str->prev = nullptr;
    str->next = gli_streamlist;
    if (gli_streamlist) gli_streamlist->prev = str;
    gli_streamlist = str;
    if (gli_register_obj) str->disprock = gli_register_obj(str, gidisp_Class_Stream);
    else str->disprock.ptr = nullptr;
    return str;
}

void gli_delete_stream(stream_t *str) {
    if (str == gli_currentstr) gli_currentstr = nullptr;
    window_t *win = gli_window_get();
    if (win && win->echostr == str) win->echostr = nullptr;
    gli_blorb_stream_closed(str);
    str->magicnum = 0;

    switch (str->type) {
    case strtype_File:
        fclose(str->file);
        str->file = nullptr;
        str->lastop = 0;
        break;
    case strtype_Memory:
        // Also for a stream opened without a buffer, which hands back null and length 0.
        if (gli_unregister_arr) {
            if (str->unicode)
                gli_unregister_arr(str->ubuf, str->buflen, kUnicodeArray, str->arrayrock);
            else
                gli_unregister_arr(str->buf, str->buflen, kByteArray, str->arrayrock);
        }
        break;
    default:
        break;
    }

    if (gli_unregister_obj) {
        gli_unregister_obj(str, gidisp_Class_Stream, str->disprock);
        str->disprock.ptr = nullptr;
    }

    if (str->prev) str->prev->next = str->next;
    else gli_streamlist = str->next;
    if (str->next) str->next->prev = str->prev;
    delete str;
}

void gli_stream_fill_result(stream_t *str, stream_result_t *result) {
    if (!result) return;
    result->readcount = str->readcount;
    result->writecount = str->writecount;
}

void glk_stream_close(strid_t str, stream_result_t *result) {
    if (!str) {
        gli_strict_warning("stream_close: invalid ref.");
        return;
    }
    if (str->type == strtype_Window) {
        gli_strict_warning("stream_close: cannot close window stream");
        return;
    }
    gli_stream_fill_result(str, result);
    gli_delete_stream(str);
}

// ---------------------------------------------------------------------------------------
// Opening

static bool isMemoryMode(glui32 fmode) {
    return fmode == filemode_Write || fmode == filemode_Read || fmode == filemode_ReadWrite;
}

strid_t glk_stream_open_memory(char *buf, glui32 buflen, glui32 fmode, glui32 rock) {
    if (!isMemoryMode(fmode)) {
        gli_strict_warning("stream_open_memory: illegal filemode");
        return nullptr;
    }
    stream_t *str =
        gli_new_stream(strtype_Memory, fmode != filemode_Write, fmode != filemode_Read, rock);
    if (!str) {
        gli_strict_warning("stream_open_memory: unable to create stream.");
        return nullptr;
    }
    if (buf && buflen) {
        str->buf = str->bufptr = (unsigned char *)buf;
        str->buflen = buflen;
        str->bufend = str->buf + buflen;
        str->bufeof = fmode == filemode_Write ? str->buf : str->bufend;
        if (gli_register_arr) str->arrayrock = gli_register_arr(buf, buflen, kByteArray);
    }
    return str;
}

strid_t glk_stream_open_memory_uni(glui32 *buf, glui32 buflen, glui32 fmode, glui32 rock) {
    if (!isMemoryMode(fmode)) {
        gli_strict_warning("stream_open_memory_uni: illegal filemode");
        return nullptr;
    }
    stream_t *str =
        gli_new_stream(strtype_Memory, fmode != filemode_Write, fmode != filemode_Read, rock);
    if (!str) {
        gli_strict_warning("stream_open_memory_uni: unable to create stream.");
        return nullptr;
    }
    str->unicode = 1;
    if (buf && buflen) {
        str->ubuf = str->ubufptr = buf;
        str->buflen = buflen;
        str->ubufend = buf + buflen;
        str->ubufeof = fmode == filemode_Write ? buf : str->ubufend;
        if (gli_register_arr) str->arrayrock = gli_register_arr(buf, buflen, kUnicodeArray);
    }
    return str;
}

strid_t glk_stream_open_file(frefid_t fref, glui32 fmode, glui32 rock) {
    if (!fref) {
        gli_strict_warning("stream_open_file: invalid fileref id.");
        return nullptr;
    }
    const char *modestr;
    switch (fmode) {
    case filemode_Write:
        modestr = "w";
        break;
    case filemode_Read:
        modestr = "r";
        break;
    case filemode_ReadWrite:
    case filemode_WriteAppend:
        modestr = "r+";
        break;
    default:
        gli_strict_warning("stream_open_file: illegal filemode");
        return nullptr;
    }

    if (fmode == filemode_ReadWrite || fmode == filemode_WriteAppend) {
        // "r+" needs an existing file: create it empty first when it is missing.
        FILE *fl = fopen(fref->filename, "ab");
        if (!fl) {
            gli_strict_warning("stream_open_file: unable to open file.");
            return nullptr;
        }
        fclose(fl);
    }

    char mode[4];
    snprintf(mode, sizeof mode, "%s%s", modestr, fref->textmode ? "" : "b");
    FILE *fl = fopen(fref->filename, mode);
    if (!fl) {
        gli_strict_warning("stream_open_file: unable to open file.");
        return nullptr;
    }
    if (fmode == filemode_WriteAppend) fseek(fl, 0, SEEK_END);

    stream_t *str = gli_new_stream(strtype_File,
                                   fmode == filemode_Read || fmode == filemode_ReadWrite,
                                   fmode != filemode_Read, rock);
    if (!str) {
        gli_strict_warning("stream_open_file: unable to create stream.");
        fclose(fl);
        return nullptr;
    }
    str->file = fl;
    str->lastop = 0;
    return str;
}

strid_t glk_stream_open_file_uni(frefid_t fref, glui32 fmode, glui32 rock) {
    strid_t str = glk_stream_open_file(fref, fmode, rock);
    if (str) str->unicode = 1;
    return str;
}

int gli_inittime = 0; // set only while the start-up hook runs; the path openers need it

strid_t glkunix_stream_open_pathname_gen(char *pathname, glui32 writemode, glui32 textmode,
                                         glui32 rock) {
    if (!gli_inittime) return nullptr;
    return gli_stream_open_pathname(pathname, writemode != 0, textmode != 0, rock);
}

strid_t glkunix_stream_open_pathname(char *pathname, glui32 textmode, glui32 rock) {
    if (!gli_inittime) return nullptr;
    return gli_stream_open_pathname(pathname, 0, textmode != 0, rock);
}

strid_t gli_stream_open_pathname(char *pathname, int writemode, int textmode, glui32 rock) {
    char mode[4];
    snprintf(mode, sizeof mode, "%s%s", writemode ? "w" : "r", textmode ? "" : "b");
    FILE *fl = fopen(pathname, mode);
    if (!fl) return nullptr;
    stream_t *str = gli_new_stream(strtype_File, !writemode, writemode != 0, rock);
    if (!str) {
        fclose(fl);
        return nullptr;
    }
    str->file = fl;
    str->lastop = 0;
    return str;
}

// A resource stream reads chunk bytes that the resource map owns; it registers no array.
static strid_t openResource(glui32 filenum, glui32 rock, int unicode, const char *nomem) {
    giblorb_map_t *map = giblorb_get_resource_map();
    if (!map) return nullptr;
    giblorb_result_t res;
    if (giblorb_load_resource(map, giblorb_method_Memory, &res, giblorb_ID_Data, filenum) !=
        giblorb_err_None)
        return nullptr;
    int isbinary;
    if (res.chunktype == giblorb_ID_TEXT) isbinary = 0;
    else if (res.chunktype == giblorb_ID_BINA || res.chunktype == giblorb_ID_FORM) isbinary = 1;
    else return nullptr;

    stream_t *str = gli_new_stream(strtype_Resource, 1, 0, rock);
    if (!str) {
        gli_strict_warning(nomem);
        return nullptr;
    }
    str->unicode = unicode;
    str->isbinary = isbinary;
    if (res.data.ptr && res.length) {
        str->buf = str->bufptr = (unsigned char *)res.data.ptr;
        str->buflen = res.length;
        str->bufend = str->bufeof = str->buf + res.length;
    }
    return str;
}

strid_t glk_stream_open_resource(glui32 filenum, glui32 rock) {
    return openResource(filenum, rock, 0, "stream_open_resource: unable to create stream.");
}

strid_t glk_stream_open_resource_uni(glui32 filenum, glui32 rock) {
    return openResource(filenum, rock, 1, "stream_open_resource_uni: unable to create stream.");
}

// ---------------------------------------------------------------------------------------
// The current stream, iteration, rocks

void gli_stream_set_current(stream_t *str) { gli_currentstr = str; }

void glk_stream_set_current(strid_t str) { gli_stream_set_current(str); }

strid_t glk_stream_get_current(void) { return gli_currentstr; }

strid_t glk_stream_iterate(strid_t str, glui32 *rockptr) {
    strid_t next = str ? str->next : gli_streamlist;
    if (rockptr) *rockptr = next ? next->rock : 0;
    return next;
}

glui32 glk_stream_get_rock(strid_t str) {
    if (!str) {
        gli_strict_warning("stream_get_rock: invalid ref.");
        return 0;
    }
    return str->rock;
}

// ---------------------------------------------------------------------------------------
// Positions

// stdio demands a seek between a read and a write on the same file; seeking to the current
// position satisfies it without moving.
void gli_stream_ensure_op(stream_t *str, glui32 op) {
    if (str->lastop != 0 && str->lastop != op) fseek(str->file, ftell(str->file), SEEK_SET);
    str->lastop = op;
}

int gli_stream_write_failed(stream_t *str) {
    if (!str || str->type != strtype_File || !str->file) return 0;
    // fflush is defined only after output; any earlier failure is in the error flag.
    if (str->lastop == filemode_Write && fflush(str->file) != 0) return 1;
    return ferror(str->file) ? 1 : 0;
}

// Memory and resource positions move within the valid data: [0, end of valid data].
template <typename T>
static void setBufferPosition(T *start, T *&ptr, T *eof, glsi32 pos, glui32 seekmode) {
    long long target = pos;
    if (seekmode == seekmode_Current) target += ptr - start;
    else if (seekmode == seekmode_End) target += eof - start;
    long long limit = eof - start;
    if (target < 0) target = 0;
    if (target > limit) target = limit;
    ptr = start + target;
}

void glk_stream_set_position(strid_t str, glsi32 pos, glui32 seekmode) {
    if (!str) {
        gli_strict_warning("stream_set_position: invalid ref");
        return;
    }
    switch (str->type) {
    case strtype_File: {
        str->lastop = 0;
        int whence = seekmode == seekmode_Current ? SEEK_CUR
                     : seekmode == seekmode_End   ? SEEK_END
                                                  : SEEK_SET;
        long offset = str->unicode ? long(pos) * 4 : long(pos);
        fseek(str->file, offset, whence);
        break;
    }
    case strtype_Memory:
    case strtype_Resource:
        if (str->type == strtype_Memory && str->unicode)
            setBufferPosition(str->ubuf, str->ubufptr, str->ubufeof, pos, seekmode);
        else
            setBufferPosition(str->buf, str->bufptr, str->bufeof, pos, seekmode);
        break;
    default:
        break;
    }
}

glui32 glk_stream_get_position(strid_t str) {
    if (!str) {
        gli_strict_warning("stream_get_position: invalid ref");
        return 0;
    }
    switch (str->type) {
    case strtype_File: {
        long pos = ftell(str->file);
        return glui32(str->unicode ? pos / 4 : pos);
    }
    case strtype_Memory:
    case strtype_Resource:
        if (str->type == strtype_Memory && str->unicode) return glui32(str->ubufptr - str->ubuf);
        return glui32(str->bufptr - str->buf);
    default:
        return 0;
    }
}

int gli_stream_get_size(stream_t *str, unsigned long long *size) {
    if (!str) return 0;
    switch (str->type) {
    case strtype_File: {
        // Output still in the stream's buffer is part of the file.
        if (str->lastop == filemode_Write) fflush(str->file);
        struct stat st;
        if (fstat(fileno(str->file), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
        const unsigned long long bytes = (unsigned long long)st.st_size;
        *size = str->unicode ? bytes / 4 : bytes;
        return 1;
    }
    case strtype_Memory:
    case strtype_Resource:
        if (str->type == strtype_Memory && str->unicode) *size = size_t(str->ubufeof - str->ubuf);
        else *size = size_t(str->bufeof - str->buf);
        return 1;
    default:
        return 0;
    }
}

// ---------------------------------------------------------------------------------------
// Reading

// Reads one big-endian 4-byte character from a file; false at end of file, after which the
// bytes already taken stay consumed.
static bool readFileUnicode(FILE *fl, glui32 *out) {
    glui32 ch = 0;
    for (int ix = 0; ix < 4; ix++) {
        int byte = getc(fl);
        if (byte == EOF) return false;
        ch = (ch << 8) | glui32(byte);
    }
    *out = ch;
    return true;
}

// The next byte of a byte-quartet buffer, or false at the end of capacity.
static bool takeByte(stream_t *str, glui32 *out) {
    if (str->bufptr >= str->bufend) return false;
    *out = *str->bufptr++;
    return true;
}

static bool takeContinuation(stream_t *str, glui32 *out) {
    return takeByte(str, out) && (*out & 0xC0) == 0x80;
}

// One character of a unicode resource stream: four bytes big-endian for a binary chunk,
// one UTF-8 sequence for a text chunk. False at the end of the data or at a sequence that
// does not decode; the bytes examined stay consumed, and nothing is reported.
static bool readResourceUnicode(stream_t *str, glui32 *out) {
    glui32 lead, c1, c2, c3;
    if (str->isbinary) {
        glui32 ch = 0;
        for (int ix = 0; ix < 4; ix++) {
            glui32 byte;
            if (!takeByte(str, &byte)) return false;
            ch = (ch << 8) | byte;
        }
        *out = ch;
        return true;
    }
    if (!takeByte(str, &lead)) return false;
    if (lead < 0x80) {
        *out = lead;
        return true;
    }
    if (!takeContinuation(str, &c1)) return false;
    if ((lead & 0xE0) == 0xC0) {
        *out = ((lead & 0x1F) << 6) | (c1 & 0x3F);
        return true;
    }
    if (!takeContinuation(str, &c2)) return false;
    if ((lead & 0xF0) == 0xE0) {
        *out = ((lead & 0x0F) << 12) | ((c1 & 0x3F) << 6) | (c2 & 0x3F);
        return true;
    }
    if (lead < 0xF0) return false; // a stray continuation byte in the lead position
    if (!takeContinuation(str, &c3)) return false;
    *out = ((lead & 0x07) << 18) | ((c1 & 0x3F) << 12) | ((c2 & 0x3F) << 6) | (c3 & 0x3F);
    return true;
}

// The next character of a stream read character by character, without counting it.
static bool readOne(stream_t *str, glui32 *out) {
    switch (str->type) {
    case strtype_File: {
        gli_stream_ensure_op(str, filemode_Read);
        if (str->unicode) return readFileUnicode(str->file, out);
        int byte = getc(str->file);
        if (byte == EOF) return false;
        *out = glui32(byte);
        return true;
    }
    case strtype_Memory:
        if (str->unicode) {
            if (str->ubufptr >= str->ubufend) return false;
            *out = *str->ubufptr++;
            return true;
        }
        return takeByte(str, out);
    case strtype_Resource:
        if (str->unicode) return readResourceUnicode(str, out);
        return takeByte(str, out);
    default:
        return false;
    }
}

static unsigned char narrow(glui32 ch) { return ch > 255 ? '?' : (unsigned char)ch; }

glsi32 gli_get_char(stream_t *str, int want_unicode) {
    if (!str || !str->readable) return -1;
    glui32 ch;
    if (!readOne(str, &ch)) return -1;
    str->readcount++;
    if (!want_unicode && ch > 255) return '?';
    return glsi32(ch);
}

// Streams whose elements can be moved in bulk: memory streams and byte resource streams.
static bool isBulkBuffer(const stream_t *str) {
    return str->type == strtype_Memory || (str->type == strtype_Resource && !str->unicode);
}

// Elements left before the end of capacity of a bulk buffer.
static glui32 bulkLeft(const stream_t *str) {
    if (str->type == strtype_Memory && str->unicode) return glui32(str->ubufend - str->ubufptr);
    return glui32(str->bufend - str->bufptr);
}

// Copies count elements from a bulk buffer's position into cbuf or ubuf and advances.
static void bulkCopy(stream_t *str, char *cbuf, glui32 *ubuf, glui32 count) {
    if (count == 0) return;
    if (str->type == strtype_Memory && str->unicode) {
        if (ubuf) memcpy(ubuf, str->ubufptr, count * sizeof(glui32));
        else
            for (glui32 ix = 0; ix < count; ix++) cbuf[ix] = (char)narrow(str->ubufptr[ix]);
        str->ubufptr += count;
    } else {
        if (cbuf) memcpy(cbuf, str->bufptr, count);
        else
            for (glui32 ix = 0; ix < count; ix++) ubuf[ix] = str->bufptr[ix];
        str->bufptr += count;
    }
}

glui32 gli_get_buffer(stream_t *str, char *cbuf, glui32 *ubuf, glui32 len) {
    if (!str || !str->readable) return 0;
    glui32 count = 0;
    if (isBulkBuffer(str)) {
        count = len < bulkLeft(str) ? len : bulkLeft(str);
        bulkCopy(str, cbuf, ubuf, count);
    } else if (str->type == strtype_File && !str->unicode && cbuf) {
        gli_stream_ensure_op(str, filemode_Read);
        count = glui32(fread(cbuf, 1, len, str->file));
    } else {
        glui32 ch;
        while (count < len && readOne(str, &ch)) {
            if (cbuf) cbuf[count] = (char)narrow(ch);
            else ubuf[count] = ch;
            count++;
        }
    }
    str->readcount += count;
    return count;
}

glui32 gli_get_line(stream_t *str, char *cbuf, glui32 *ubuf, glui32 len) {
    if (!str || !str->readable || len == 0) return 0;
    glui32 count = 0;
    if (isBulkBuffer(str)) {
        glui32 avail = len - 1 < bulkLeft(str) ? len - 1 : bulkLeft(str);
        if (str->type == strtype_Memory && str->unicode) {
            while (count < avail && str->ubufptr[count] != '\n') count++;
        } else {
            while (count < avail && str->bufptr[count] != '\n') count++;
        }
        if (count < avail) count++; // the newline itself
        bulkCopy(str, cbuf, ubuf, count);
    } else if (str->type == strtype_File && !str->unicode && cbuf) {
        gli_stream_ensure_op(str, filemode_Read);
        int size = len > glui32(INT_MAX) ? INT_MAX : int(len);
        if (fgets(cbuf, size, str->file)) count = glui32(strlen(cbuf));
    } else {
        glui32 ch;
        while (count < len - 1 && readOne(str, &ch)) {
            if (cbuf) cbuf[count] = (char)narrow(ch);
            else ubuf[count] = ch;
            count++;
            if (ch == '\n') break;
        }
    }
    if (cbuf) cbuf[count] = '\0';
    else ubuf[count] = 0;
    str->readcount += count;
    return count;
}

glsi32 glk_get_char_stream(strid_t str) {
    if (!str) {
        gli_strict_warning("get_char_stream: invalid ref");
        return -1;
    }
    return gli_get_char(str, 0);
}

glsi32 glk_get_char_stream_uni(strid_t str) {
    if (!str) {
        gli_strict_warning("get_char_stream_uni: invalid ref");
        return -1;
    }
    return gli_get_char(str, 1);
}

glui32 glk_get_buffer_stream(strid_t str, char *buf, glui32 len) {
    if (!str) {
        gli_strict_warning("get_buffer_stream: invalid ref");
        return 0xFFFFFFFF;
    }
    return gli_get_buffer(str, buf, nullptr, len);
}

glui32 glk_get_buffer_stream_uni(strid_t str, glui32 *buf, glui32 len) {
    if (!str) {
        gli_strict_warning("get_buffer_stream_uni: invalid ref");
        return 0xFFFFFFFF;
    }
    return gli_get_buffer(str, nullptr, buf, len);
}

glui32 glk_get_line_stream(strid_t str, char *buf, glui32 len) {
    if (!str) {
        gli_strict_warning("get_line_stream: invalid ref");
        return 0xFFFFFFFF;
    }
    return gli_get_line(str, buf, nullptr, len);
}

glui32 glk_get_line_stream_uni(strid_t str, glui32 *buf, glui32 len) {
    if (!str) {
        gli_strict_warning("get_line_stream_uni: invalid ref");
        return 0xFFFFFFFF;
    }
    return gli_get_line(str, nullptr, buf, len);
}

// ---------------------------------------------------------------------------------------
// Writing

// The echo stream of the window that owns window stream str. A window's echo never goes
// back into its own stream, which would repeat without end.
static stream_t *echoOf(stream_t *str) {
    stream_t *echo = str->win->echostr;
    return echo != str ? echo : nullptr;
}

static void putFileByte(FILE *fl, glui32 ch, bool unicode) {
    if (unicode) {
        putc(int((ch >> 24) & 0xFF), fl);
        putc(int((ch >> 16) & 0xFF), fl);
        putc(int((ch >> 8) & 0xFF), fl);
    }
    putc(int(ch & 0xFF), fl);
}

// Stores one element at a memory stream's position; a full buffer drops it.
static void putMemory(stream_t *str, glui32 ch) {
    if (str->unicode) {
        if (str->ubufptr >= str->ubufend) return;
        *str->ubufptr++ = ch;
        if (str->ubufptr > str->ubufeof) str->ubufeof = str->ubufptr;
    } else {
        if (str->bufptr >= str->bufend) return;
        *str->bufptr++ = (unsigned char)ch;
        if (str->bufptr > str->bufeof) str->bufeof = str->bufptr;
    }
}

void gli_put_char(stream_t *str, unsigned char ch) {
    if (!str || !str->writable) return;
    str->writecount++;
    switch (str->type) {
    case strtype_File:
        gli_stream_ensure_op(str, filemode_Write);
        putFileByte(str->file, ch, str->unicode);
        break;
    case strtype_Window:
        if (str->win->line_request) {
            gli_strict_warning("put_char: window has pending line request");
            return;
        }
        if (gli_utf8output) gli_putchar_utf8(ch, stdout);
        else putc(ch, stdout);
        if (stream_t *echo = echoOf(str)) gli_put_char(echo, ch);
        break;
    case strtype_Memory:
        putMemory(str, ch);
        break;
    default:
        break;
    }
}

void gli_put_char_uni(stream_t *str, glui32 ch) {
    if (!str || !str->writable) return;
    str->writecount++;
    switch (str->type) {
    case strtype_File:
        gli_stream_ensure_op(str, filemode_Write);
        putFileByte(str->file, str->unicode ? ch : narrow(ch), str->unicode);
        break;
    case strtype_Window:
        if (str->win->line_request) {
            gli_strict_warning("put_char_uni: window has pending line request");
            return;
        }
        if (gli_utf8output) gli_putchar_utf8(ch, stdout);
        else putc(narrow(ch), stdout);
        if (stream_t *echo = echoOf(str)) gli_put_char_uni(echo, ch);
        break;
    case strtype_Memory:
        putMemory(str, str->unicode ? ch : narrow(ch));
        break;
    default:
        break;
    }
}

void gli_put_buffer(stream_t *str, const unsigned char *buf, glui32 len) {
    if (!str || !str->writable) return;
    str->writecount += len;
    switch (str->type) {
    case strtype_File:
        gli_stream_ensure_op(str, filemode_Write);
        if (str->unicode) {
            for (glui32 ix = 0; ix < len; ix++) putFileByte(str->file, buf[ix], true);
        } else if (len) {
            fwrite(buf, 1, len, str->file);
        }
        break;
    case strtype_Window:
        if (str->win->line_request) {
            gli_strict_warning("put_buffer: window has pending line request");
            return;
        }
        if (gli_utf8output) {
            for (glui32 ix = 0; ix < len; ix++) gli_putchar_utf8(buf[ix], stdout);
        } else if (len) {
            fwrite(buf, 1, len, stdout);
        }
        if (stream_t *echo = echoOf(str)) gli_put_buffer(echo, buf, len);
        break;
    case strtype_Memory: {
        // What does not fit is dropped; the count above still holds the full length.
        if (str->unicode) {
            glui32 room = str->ubufptr < str->ubufend ? glui32(str->ubufend - str->ubufptr) : 0;
            glui32 count = len < room ? len : room;
            for (glui32 ix = 0; ix < count; ix++) str->ubufptr[ix] = buf[ix];
            str->ubufptr += count;
            if (str->ubufptr > str->ubufeof) str->ubufeof = str->ubufptr;
        } else {
            glui32 room = str->bufptr < str->bufend ? glui32(str->bufend - str->bufptr) : 0;
            glui32 count = len < room ? len : room;
            if (count) memcpy(str->bufptr, buf, count);
            str->bufptr += count;
            if (str->bufptr > str->bufeof) str->bufeof = str->bufptr;
        }
        break;
    }
    default:
        break;
    }
}

void gli_stream_echo_line(stream_t *str, const char *buf, glui32 len) {
    gli_put_buffer(str, (const unsigned char *)buf, len);
    gli_put_char(str, '\n');
}

void gli_stream_echo_line_uni(stream_t *str, const glui32 *buf, glui32 len) {
    for (glui32 ix = 0; ix < len; ix++) gli_put_char_uni(str, buf[ix]);
    gli_put_char(str, '\n');
}

// ---------------------------------------------------------------------------------------
// The glk_put_ calls

void glk_put_char(unsigned char ch) { gli_put_char(gli_currentstr, ch); }

void glk_put_char_stream(strid_t str, unsigned char ch) {
    if (!str) {
        gli_strict_warning("put_char_stream: invalid ref");
        return;
    }
    gli_put_char(str, ch);
}

void glk_put_string(const char *s) {
    gli_put_buffer(gli_currentstr, (const unsigned char *)s, glui32(strlen(s)));
}

void glk_put_string_stream(strid_t str, const char *s) {
    if (!str) {
        gli_strict_warning("put_string_stream: invalid ref");
        return;
    }
    gli_put_buffer(str, (const unsigned char *)s, glui32(strlen(s)));
}

void glk_put_buffer(const char *buf, glui32 len) {
    gli_put_buffer(gli_currentstr, (const unsigned char *)buf, len);
}

void glk_put_buffer_stream(strid_t str, const char *buf, glui32 len) {
    if (!str) {
        gli_strict_warning("put_string_stream: invalid ref");
        return;
    }
    gli_put_buffer(str, (const unsigned char *)buf, len);
}

void glk_put_char_uni(glui32 ch) { gli_put_char_uni(gli_currentstr, ch); }

void glk_put_char_stream_uni(strid_t str, glui32 ch) {
    if (!str) {
        gli_strict_warning("put_char_stream: invalid ref");
        return;
    }
    gli_put_char_uni(str, ch);
}

void glk_put_string_uni(const glui32 *s) {
    for (; *s; s++) gli_put_char_uni(gli_currentstr, *s);
}

void glk_put_string_stream_uni(strid_t str, const glui32 *s) {
    if (!str) {
        gli_strict_warning("put_string_stream: invalid ref");
        return;
    }
    for (; *s; s++) gli_put_char_uni(str, *s);
}

void glk_put_buffer_uni(const glui32 *buf, glui32 len) {
    for (glui32 ix = 0; ix < len; ix++) gli_put_char_uni(gli_currentstr, buf[ix]);
}

void glk_put_buffer_stream_uni(strid_t str, const glui32 *buf, glui32 len) {
    if (!str) {
        gli_strict_warning("put_string_stream: invalid ref");
        return;
    }
    for (glui32 ix = 0; ix < len; ix++) gli_put_char_uni(str, buf[ix]);
}

void glk_set_style(glui32 styl) { (void)styl; }

void glk_set_style_stream(strid_t str, glui32 styl) {
    (void)styl;
    if (!str) gli_strict_warning("set_style_stream: invalid ref");
}
