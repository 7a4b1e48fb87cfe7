// tbstate.cpp: the library's part of an autosave: the fields' writer and reader, and the
// library's whole state written and read back: file references, streams (files opened again
// at their positions, buffers of memory streams and of line requests made again through the
// autorestore registry), the window tree with every window's contents and requests, the rest
// of the model's state, and the front end's own at the end.

#include "tbstate.h"

#include <endian.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <set>

#include "gi_blorb.h"
#include "tbfront.h"

// ---------------------------------------------------------------------------------------
// Fields

void gli_state_writer::u32(glui32 value) {
    // The most significant byte goes first: 0x01020304 is appended as 01 02 03 04. The conversion
    // to char keeps the low eight bits of each shifted value.
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(char(value >> shift));
}

// The high half goes first, and gli_state_reader::u64 relies on that order.
void gli_state_writer::u64(uint64_t value) {
    u32(glui32(value >> 32));
    u32(glui32(value));
}

// The bit pattern is written, not a decimal text, so a double comes back exactly as it was.
void gli_state_writer::f64(double value) {
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    u64(bits);
}

// The length goes before the bytes and there is no terminator, so the text may hold zero bytes.
// gli_state_save depends on this when it stores the front end's whole state as one string.
void gli_state_writer::str(const std::string &text) {
    u32(glui32(text.size()));
    bytes += text;
}

void gli_state_writer::words(const std::vector<glui32> &values) {
    u32(glui32(values.size()));
    for (glui32 v : values) u32(v);
}

// The layout is the same as that of words(), a count and then big-endian 32-bit values, but the
// characters go through hostWords in one block.
void gli_state_writer::chars(const std::u32string &text) {
    u32(glui32(text.size()));
    hostWords(text.data(), text.size());
}

// Appends count 32-bit values in the form u32 gives them, growing the buffer once instead of byte
// by byte. The copies go through memcpy because the write position may be any byte offset, where a
// direct 32-bit store could be misaligned.
void gli_state_writer::hostWords(const void *values, size_t count) {
    const size_t at = bytes.size();
    bytes.resize(at + 4 * count);
    for (size_t i = 0; i < count; i++) {
        glui32 word;
        memcpy(&word, (const char *)values + 4 * i, 4);
        word = htobe32(word);
        memcpy(&bytes[at + 4 * i], &word, 4);
    }
}

void gli_state_reader::hostWords(void *values, size_t count) {
    // The division keeps 4 * count from overflowing before it is compared with what is left. When
    // the values do not fit, the reader is asked for one byte more than it has, a request that
    // cannot be met, so the failure goes through take like any other short read.
    const unsigned char *p = count <= left() / 4 ? take(4 * count) : take(left() + 1);
    if (!p) {
        // After a failed read the caller's memory holds zeros, never leftovers.
        if (count > 0) memset(values, 0, 4 * count); // values may be null for none
        return;
    }
    for (size_t i = 0; i < count; i++) {
        glui32 word;
        memcpy(&word, p + 4 * i, 4);
        word = be32toh(word);
        memcpy((char *)values + 4 * i, &word, 4);
    }
}

uint64_t gli_state_reader::u64() {
    // The high half is read in a statement of its own because C++ does not fix the order in which
    // the operands of | are evaluated; two reads in one expression could swap the halves.
    const uint64_t high = u32();
    return high << 32 | u32();
}

double gli_state_reader::f64() {
    const uint64_t bits = u64();
    double value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

// A flag is written as 0 or 1, so any other byte marks the state as damaged. A byte of 7, for
// instance, fails the check and is returned as 0.
int gli_state_reader::flag() {
    const unsigned value = u8();
    check(value <= 1);
    return value == 1;
}

// Reads a count and refuses one that the remaining bytes could not hold, before a caller allocates
// memory for it. elementBytes is the least space one element takes: with 100 bytes left and 25 per
// element, 4 passes and 5 fails. A refused count comes back as 0, so callers can size their
// vectors without testing ok first. An elementBytes of 0 turns the test off.
glui32 gli_state_reader::count(size_t elementBytes) {
    const glui32 n = u32();
    if (elementBytes && n > left() / elementBytes) {
        ok = false;
        return 0;
    }
    return n;
}

std::string gli_state_reader::str() {
    // One byte per element bounds the length by what is left, so a damaged length cannot ask for a
    // huge string.
    const glui32 n = count(1);
    const unsigned char *p = take(n);
    return p ? std::string((const char *)p, n) : std::string();
}

std::vector<glui32> gli_state_reader::words() {
    std::vector<glui32> values(count(4));
    for (glui32 &v : values) v = u32();
    return values;
}

std::u32string gli_state_reader::chars() {
    std::u32string text(count(4), U'\0');
    hostWords(text.data(), text.size());
    return text;
}

namespace {

// The writable files of the state last loaded, with the lengths they are cut back to when the
// whole autosave has been taken (gli_state_load_done).
struct CutBack {
    // The stream made by gli_state_load holds this same FILE; the entry borrows it and never
    // closes it.
    FILE *file;
    uint64_t length;
};
// Filled as the last step of a successful gli_state_load and emptied by gli_state_load_done, so a
// load that fails adds nothing here.
std::vector<CutBack> sCutBack;

// As the largest 32-bit value it also fails every "index < size" test, which several checks below
// use to refuse a missing object and a bad index at once.
constexpr glui32 kNone = 0xFFFFFFFF; // an index that names no object
constexpr glui32 kMaxGridSide = 1000; // as the layout keeps grids
// The type codes that tell the registry what an array holds: this one goes with byte buffers, the
// next with buffers of 32-bit words. Saving and restoring must pass the same code for the same
// kind of array.
constexpr const char *kByteArray = "&+#!Cn";
constexpr const char *kUnicodeArray = "&+#!Iu";

// ---------------------------------------------------------------------------------------
// Writing

// Position of each object in its list, newest first, as the state names them.
template <typename T> std::map<const T *, glui32> indexesOf(T *list) {
    // Object pointers mean nothing in another run, so the state names objects by these positions.
    // They match the order in which the records are written, and so the index of each record in
    // the vectors gli_state_load reads.
    std::map<const T *, glui32> index;
    glui32 n = 0;
    for (T *obj = list; obj; obj = obj->next) index[obj] = n++;
    return index;
}

template <typename T> glui32 indexOf(const std::map<const T *, glui32> &index, const T *obj) {
    // Both a null pointer and an object that is not in the list become kNone.
    if (!obj) return kNone;
    auto it = index.find(obj);
    return it == index.end() ? kNone : it->second;
}

// A caller-owned array the library holds: its key, length and elements (bytes or words).
void writeArray(gli_state_writer &out, void *array, glui32 len, bool unicode,
                gidispatch_rock_t rock) {
    // The registry turns the address into a key that a later run can look up. Without a registry,
    // or when it gives a negative key, kNone is written; restoreArray then has nothing to look up
    // and refuses an array that has elements.
    int elementSize = 0;
    // The cast drops const because the registry's function takes a plain char pointer.
    char *typecode = (char *)(unicode ? kUnicodeArray : kByteArray);
    const long key =
        array && gli_locate_arr ? gli_locate_arr(array, len, typecode, rock, &elementSize) : -1;
    out.u32(key < 0 ? kNone : glui32(key));
    out.u32(len);
    if (!array) len = 0;
    for (glui32 ix = 0; ix < len; ix++) {
        if (unicode) out.u32(((const glui32 *)array)[ix]);
        else out.u8(((const unsigned char *)array)[ix]);
    }
}

// Writes the paragraphs with a count before each list. readParagraphs takes the fields in the same
// order, and the least sizes it passes to count() follow from them, so a field added here changes
// both.
void writeParagraphs(gli_state_writer &out, const std::vector<gli_para_t> &paras) {
    out.u32(glui32(paras.size()));
    for (const gli_para_t &para : paras) {
        out.u8(para.append != 0);
        out.u8(para.flowbreak != 0);
        out.u32(glui32(para.runs.size()));
        for (const gli_run_t &run : para.runs) {
            out.u32(run.style);
            out.u32(run.hyperlink);
            out.chars(run.text);
            out.u8(run.isimage != 0);
            out.u32(run.image);
            out.u32(run.alignment);
            out.u32(run.width);
            out.u32(run.height);
        }
    }
}

// Writes the fields all streams share, then those of the stream's type. readStream must mirror the
// order exactly, since the fields carry no tags.
void writeStream(gli_state_writer &out, const stream_t *str,
                 const std::map<const window_t *, glui32> &windows) {
    out.u32(glui32(str->type));
    out.u32(str->rock);
    out.u8(str->unicode != 0);
    out.u32(str->readcount);
    out.u32(str->writecount);
    out.u8(str->readable != 0);
    out.u8(str->writable != 0);
    out.u8(str->isbinary != 0);
    out.u8(str->startup != 0);
    switch (str->type) {
    case strtype_Window:
        // The link between a window and its own stream is stored on this side alone; writeWindow
        // does not write it.
        out.u32(indexOf(windows, str->win));
        break;
    case strtype_File: {
        out.str(str->path ? str->path : "");
        out.u32(str->fmode);
        // A stream without an open file is saved at position 0, and so is one whose position ftell
        // cannot tell (it returns -1, turned into 0 below).
        long position = str->file ? ftell(str->file) : 0;
        struct stat st;
        const bool sized = str->file && fstat(fileno(str->file), &st) == 0;
        out.u64(position < 0 ? 0 : uint64_t(position));
        out.u64(sized ? uint64_t(st.st_size) : 0);
        out.u8(str->savedgame != 0);
        // Whether there is a report name is stored, not the name itself; gli_state_load makes it
        // again from the path.
        out.u8(str->reportname != nullptr);
        out.u8(str->reported != 0);
        break;
    }
    case strtype_Memory:
        if (str->unicode) {
            writeArray(out, str->ubuf, str->buflen, true, str->arrayrock);
            // Positions are stored as offsets from the buffer's start, counted in words here and
            // in bytes in the other branch, because the buffer may lie at another address after
            // the restore.
            out.u32(glui32(str->ubufptr - str->ubuf));
            out.u32(glui32(str->ubufeof - str->ubuf));
        } else {
            writeArray(out, str->buf, str->buflen, false, str->arrayrock);
            out.u32(glui32(str->bufptr - str->buf));
            out.u32(glui32(str->bufeof - str->buf));
        }
        break;
    case strtype_Resource:
        // The data of a resource is not saved. Its number finds it again, and its length lets the
        // load notice that the resource has changed.
        out.u32(str->resnum);
        out.u32(str->buflen);
        out.u32(glui32(str->bufptr - str->buf));
        break;
    default:
        break;
    }
}

// Writes one window, naming its relatives and its echo stream by index. readWindow takes the
// fields in this order, and no field is tagged, so the two must change together.
void writeWindow(gli_state_writer &out, const window_t *win,
                 const std::map<const window_t *, glui32> &windows,
                 const std::map<const stream_t *, glui32> &streams) {
    out.u32(win->type);
    out.u32(win->rock);
    out.u32(win->id);
    out.u32(indexOf(windows, win->parent));
    out.u32(indexOf(windows, win->child1));
    out.u32(indexOf(windows, win->child2));
    out.u32(indexOf(windows, win->key));
    out.u32(win->dir);
    out.u32(win->division);
    out.u8(win->border != 0);
    out.u32(win->size);
    out.f64(win->bbox.left);
    out.f64(win->bbox.top);
    out.f64(win->bbox.width);
    out.f64(win->bbox.height);
    out.u32(indexOf(streams, win->echostr));

    out.u8(win->char_request != 0);
    out.u8(win->char_request_uni != 0);
    out.u8(win->line_request != 0);
    out.u8(win->line_request_uni != 0);
    // The buffer is written only while a line request is pending, and readWindow tests the same
    // flag to know whether an array follows.
    if (win->line_request)
        writeArray(out, win->linebuf, win->linebuflen, win->line_request_uni != 0,
                   win->inarrayrock);
    out.u32(win->initlen);
    out.u32(win->inputgen);
    out.u8(win->line_echo != 0);
    out.words(win->line_terminators);
    out.words(win->partial);
    out.u8(win->mouse_request != 0);
    out.u8(win->hyperlink_request != 0);
    out.u8(win->echo_line_input != 0);
    out.words(win->terminators);
    out.u32(win->style);
    out.u32(win->hyperlink);

    out.u8(win->text.clear != 0);
    writeParagraphs(out, win->text.pending);
    writeParagraphs(out, win->text.shown);

    const gli_textgrid_t &grid = win->grid;
    out.u32(grid.width);
    out.u32(grid.height);
    // No cell count is written: the reader takes width times height cells and then one dirty flag
    // per line, so both vectors must have exactly those sizes.
    for (const gli_gridcell_t &cell : grid.cells) {
        out.u32(cell.ch);
        out.u32(cell.style);
        out.u32(cell.hyperlink);
    }
    for (unsigned char d : grid.dirty) out.u8(d != 0);
    out.u32(grid.curx);
    out.u32(grid.cury);

    const gli_graphics_t &gfx = win->graphics;
    out.u32(gfx.width);
    out.u32(gfx.height);
    out.u32(gfx.background);
    out.u32(glui32(gfx.ops.size()));
    for (const gli_drawop_t &op : gfx.ops) {
        out.u32(op.op);
        out.u8(op.hascolor != 0);
        out.u32(op.color);
        out.u8(op.whole != 0);
        // A negative coordinate is stored as its 32-bit pattern, so -3 goes out as 0xFFFFFFFD and
        // the conversion to glsi32 on reading gives -3 again.
        out.u32(glui32(op.x));
        out.u32(glui32(op.y));
        out.u32(op.width);
        out.u32(op.height);
        out.u32(op.image);
    }
    out.u32(glui32(gfx.taken));
}

// ---------------------------------------------------------------------------------------
// Reading

// A stream as the state describes it, before it is made again.
struct StreamRecord {
    int type = 0;
    glui32 rock = 0;
    int unicode = 0, readable = 0, writable = 0, isbinary = 0, startup = 0;
    glui32 readcount = 0, writecount = 0;
    // An index into the window records, checked against their number in gli_state_load.
    glui32 window = kNone; // window streams
    std::string path;      // file streams
    glui32 fmode = 0;
    uint64_t position = 0, length = 0;
    int savedgame = 0, hasreport = 0, reported = 0;
    glui32 key = kNone;  // memory streams: the buffer's key, length and contents
    glui32 buflen = 0;
    std::vector<glui32> contents;
    // Both count elements from the start of the buffer: words for a unicode memory stream, bytes
    // otherwise. For a resource stream eof keeps its 0, as its end is taken from the length of the
    // resource.
    glui32 pos = 0, eof = 0; // memory and resource streams: the position and the data's end
    glui32 resnum = 0;
};

// A caller-owned array as written by writeArray.
struct ArrayRecord {
    glui32 key = kNone, len = 0;
    // Bytes are widened to 32 bits here, so one record serves both kinds of array; restoreArray
    // narrows them again.
    std::vector<glui32> elements;
};

ArrayRecord readArray(gli_state_reader &in, bool unicode) {
    ArrayRecord a;
    a.key = in.u32();
    // The least element size depends on the kind, 4 bytes for words and 1 for bytes, so a length
    // beyond the remaining input is refused before the resize.
    a.len = in.count(unicode ? 4 : 1);
    a.elements.resize(a.len);
    for (glui32 &e : a.elements) e = unicode ? in.u32() : in.u8();
    return a;
}

// Makes an array of a's elements again through the registry: null when there is none to
// make, or when the registry refuses the key (problem is then set).
void *restoreArray(const ArrayRecord &a, bool unicode, gidispatch_rock_t *rock,
                   std::string &problem) {
    // The caller copies the rock on success whether or not the registry was asked, so it needs a
    // defined value from the start.
    rock->ptr = nullptr;
    // No key and no length stand for no buffer at all. This null is not an error: problem stays as
    // it was, and callers look at it to tell the two kinds of null apart.
    if (a.len == 0 && a.key == kNone) return nullptr;
    void *array = nullptr;
    if (a.key != kNone && gli_restore_arr)
        *rock = gli_restore_arr(long(a.key), a.len, (char *)(unicode ? kUnicodeArray : kByteArray),
                                &array);
    // This catches a missing key, a missing registry and a registry that gave no array.
    if (!array) {
        problem = "a buffer the game lent the library is not in its memory";
        return nullptr;
    }
    // The registry supplies the place and the saved elements supply the contents, so the game
    // finds the same data in its buffer as when the state was written.
    for (glui32 ix = 0; ix < a.len; ix++) {
        if (unicode) ((glui32 *)array)[ix] = a.elements[ix];
        else ((unsigned char *)array)[ix] = (unsigned char)a.elements[ix];
    }
    return array;
}

std::vector<gli_para_t> readParagraphs(gli_state_reader &in) {
    // An empty paragraph takes 6 bytes: two flags and the 4-byte count of its runs.
    std::vector<gli_para_t> paras(in.count(6));
    for (gli_para_t &para : paras) {
        para.append = in.flag();
        para.flowbreak = in.flag();
        // A run with no text takes 29 bytes: seven 4-byte fields, one of them the length of its
        // text, and one flag.
        para.runs.resize(in.count(29));
        for (gli_run_t &run : para.runs) {
            run.style = in.u32();
            run.hyperlink = in.u32();
            run.text = in.chars();
            run.isimage = in.flag();
            run.image = in.u32();
            run.alignment = in.u32();
            run.width = in.u32();
            run.height = in.u32();
            // Styles index tables of style_NUMSTYLES entries, such as gli_stylehints, so a value
            // out of range must not get into the model.
            in.check(run.style < style_NUMSTYLES);
        }
    }
    return paras;
}

// A window's fields as read, with the objects it names as indexes until they all exist.
struct WindowRecord {
    // A plain holder that is not one of the library's windows. Its values are copied or moved into
    // a window from gli_new_window later, and the holder is freed with its record.
    std::unique_ptr<window_t> fields{new window_t{}};
    glui32 parent = kNone, child1 = kNone, child2 = kNone, key = kNone, echostr = kNone;
    ArrayRecord linebuf;
};

// Relies on the window types being numbered without a gap from wintype_Pair to wintype_Graphics.
bool validType(glui32 wintype) { return wintype >= wintype_Pair && wintype <= wintype_Graphics; }

// Reads what writeWindow wrote, field by field. Values that can be judged alone are checked here;
// whether the indexes fit together has to wait until every record has been read.
void readWindow(gli_state_reader &in, WindowRecord &rec) {
    window_t &w = *rec.fields;
    w.type = in.u32();
    w.rock = in.u32();
    w.id = in.u32();
    rec.parent = in.u32();
    rec.child1 = in.u32();
    rec.child2 = in.u32();
    rec.key = in.u32();
    w.dir = in.u32();
    w.division = in.u32();
    w.border = in.flag();
    w.size = in.u32();
    w.bbox.left = in.f64();
    w.bbox.top = in.f64();
    w.bbox.width = in.f64();
    w.bbox.height = in.f64();
    rec.echostr = in.u32();
    in.check(validType(w.type) && w.id > 0);

    w.char_request = in.flag();
    w.char_request_uni = in.flag();
    w.line_request = in.flag();
    w.line_request_uni = in.flag();
    if (w.line_request) rec.linebuf = readArray(in, w.line_request_uni);
    // Without a line request the record's array is empty and this is 0, so the check below then
    // accepts no initlen other than 0.
    w.linebuflen = rec.linebuf.len;
    w.initlen = in.u32();
    w.inputgen = in.u32();
    w.line_echo = in.flag();
    w.line_terminators = in.words();
    w.partial = in.words();
    w.mouse_request = in.flag();
    w.hyperlink_request = in.flag();
    w.echo_line_input = in.flag();
    w.terminators = in.words();
    w.style = in.u32();
    w.hyperlink = in.u32();
    const bool keyboard = w.type == wintype_TextBuffer || w.type == wintype_TextGrid;
    // The preset text must fit in the line buffer, only text buffers and grids may wait for the
    // keyboard, and a window cannot wait for a character and a line at the same time.
    in.check(w.initlen <= w.linebuflen && w.style < style_NUMSTYLES &&
             (keyboard || (!w.char_request && !w.line_request)) &&
             !(w.char_request && w.line_request));

    w.text.clear = in.flag();
    w.text.pending = readParagraphs(in);
    w.text.shown = readParagraphs(in);

    gli_textgrid_t &grid = w.grid;
    grid.width = in.u32();
    grid.height = in.u32();
    // Each cell takes three 4-byte fields, so an 80 by 25 grid needs 2000 * 12 = 24000 bytes still
    // unread. The side limits are tested first and keep the product small. On failure the function
    // returns at once, before the grid's sizes are used to allocate anything.
    if (!in.check(grid.width <= kMaxGridSide && grid.height <= kMaxGridSide &&
                  in.left() / 12 >= size_t(grid.width) * grid.height))
        return;
    grid.cells.resize(size_t(grid.width) * grid.height);
    for (gli_gridcell_t &cell : grid.cells) {
        cell.ch = in.u32();
        cell.style = in.u32();
        cell.hyperlink = in.u32();
        in.check(cell.style < style_NUMSTYLES);
    }
    grid.dirty.resize(grid.height);
    for (unsigned char &d : grid.dirty) d = (unsigned char)in.flag();
    grid.curx = in.u32();
    grid.cury = in.u32();

    gli_graphics_t &gfx = w.graphics;
    gfx.width = in.u32();
    gfx.height = in.u32();
    gfx.background = in.u32();
    gfx.ops.resize(in.count(34));
    for (gli_drawop_t &op : gfx.ops) {
        op.op = in.u32();
        op.hascolor = in.flag();
        op.color = in.u32();
        op.whole = in.flag();
        op.x = glsi32(in.u32());
        op.y = glsi32(in.u32());
        op.width = in.u32();
        op.height = in.u32();
        op.image = in.u32();
        in.check(op.op >= gli_draw_SetColor && op.op <= gli_draw_Image);
    }
    // taken counts from the start of the drawing operations and may equal their number, but not
    // pass it.
    gfx.taken = in.u32();
    in.check(gfx.taken <= gfx.ops.size());
}

void readStream(gli_state_reader &in, StreamRecord &rec) {
    rec.type = int(in.u32());
    rec.rock = in.u32();
    rec.unicode = in.flag();
    rec.readcount = in.u32();
    rec.writecount = in.u32();
    rec.readable = in.flag();
    rec.writable = in.flag();
    rec.isbinary = in.flag();
    rec.startup = in.flag();
    switch (rec.type) {
    case strtype_Window:
        rec.window = in.u32();
        break;
    case strtype_File:
        rec.path = in.str();
        rec.fmode = in.u32();
        rec.position = in.u64();
        rec.length = in.u64();
        rec.savedgame = in.flag();
        rec.hasreport = in.flag();
        rec.reported = in.flag();
        // The mode must be one of the four that Glk defines. The position is limited to the
        // largest signed 32-bit number because it is later passed to fseek as a long, which may be
        // 32 bits wide.
        in.check(!rec.path.empty() && (rec.fmode == filemode_Read || rec.fmode == filemode_Write ||
                                       rec.fmode == filemode_ReadWrite ||
                                       rec.fmode == filemode_WriteAppend) &&
                 rec.position <= 0x7FFFFFFF);
        break;
    case strtype_Memory: {
        ArrayRecord a = readArray(in, rec.unicode);
        rec.key = a.key;
        rec.buflen = a.len;
        rec.contents = std::move(a.elements);
        rec.pos = in.u32();
        rec.eof = in.u32();
        // Both offsets may equal the length, which puts them just past the last element; beyond
        // that the restored pointers would leave the buffer.
        in.check(rec.pos <= rec.buflen && rec.eof <= rec.buflen);
        break;
    }
    case strtype_Resource:
        rec.resnum = in.u32();
        rec.buflen = in.u32();
        rec.pos = in.u32();
        in.check(rec.pos <= rec.buflen);
        break;
    default:
        // The fields that follow depend on the type, so an unknown type makes the rest unreadable
        // and the state counts as damaged.
        in.check(false);
        break;
    }
}

// The file of a stream opened again as it was: at its position, not cut short (a file that
// was written in this mode exists now). Null with errno set when it cannot be opened.
FILE *reopenFile(const StreamRecord &rec) {
    // Mode "w" would empty the file, and "a" would force each write to its end whatever the
    // position, so every mode that writes is reopened as "r+b". That mode does not create a
    // missing file, so its absence is reported as a failure.
    const char *mode = rec.fmode == filemode_Read ? "rb" : "r+b";
    FILE *fl = fopen(rec.path.c_str(), mode);
    if (!fl) return nullptr;
    struct stat st;
    // A directory can be opened for reading on Linux, so the file type is tested as well as the
    // result of fopen.
    if (fstat(fileno(fl), &st) != 0 || S_ISDIR(st.st_mode) ||
        fseek(fl, long(rec.position), SEEK_SET) != 0) {
        // fclose may change errno, and the caller builds its message from it, so the value is kept
        // over the call.
        const int err = errno ? errno : EISDIR;
        fclose(fl);
        errno = err;
        return nullptr;
    }
    return fl;
}

// Whether the windows form one tree from root, each pair with both children and a key
// inside it or none, every window in it once; null root: no windows.
bool windowsFormTree(const std::vector<WindowRecord> &recs, glui32 root) {
    // Without a root there may be no windows at all; a list of windows that nothing holds is
    // refused.
    if (root == kNone) return recs.empty();
    if (root >= recs.size() || recs[root].parent != kNone) return false;
    std::vector<bool> seen(recs.size(), false);
    std::vector<glui32> todo = {root};
    size_t reached = 0;
    while (!todo.empty()) {
        const glui32 w = todo.back();
        todo.pop_back();
        // Reaching a window a second time means that two places name it as a child or that the
        // links run in a circle.
        if (seen[w]) return false;
        seen[w] = true;
        reached++;
        const WindowRecord &rec = recs[w];
        const bool pair = rec.fields->type == wintype_Pair;
        if (!pair) {
            // Only a pair may have children or a key.
            if (rec.child1 != kNone || rec.child2 != kNone || rec.key != kNone) return false;
            continue;
        }
        // kNone is never below the size, so this also refuses a pair that lacks a child. The child
        // must name this window as its parent, which keeps the links the same in both directions.
        for (glui32 child : {rec.child1, rec.child2}) {
            if (child >= recs.size() || recs[child].parent != w) return false;
            todo.push_back(child);
        }
    }
    // A window that the walk from the root did not reach would be in the list but outside the
    // tree.
    if (reached != recs.size()) return false;
    // A key is a window other than a pair, inside its pair.
    for (glui32 w = 0; w < recs.size(); w++) {
        const glui32 key = recs[w].key;
        if (key == kNone) continue;
        if (key >= recs.size() || recs[key].fields->type == wintype_Pair) return false;
        // Climbs from the key towards the root until it meets the pair. The walk above has shown
        // that every chain of parents ends at the root, whose parent is kNone, so the loop ends.
        glui32 up = key;
        while (up != kNone && up != w) up = recs[up].parent;
        if (up != w) return false;
    }
    return true;
}

// Links objects into their list in the order given (newest first).
template <typename T> void relink(T *&head, const std::vector<T *> &order) {
    // Rewrites the head and both links of every object, so the order in which the objects were
    // created does not matter. An object left out of order is no longer reached from the list, so
    // order must name all that are to stay.
    head = order.empty() ? nullptr : order[0];
    for (size_t i = 0; i < order.size(); i++) {
        order[i]->prev = i > 0 ? order[i - 1] : nullptr;
        order[i]->next = i + 1 < order.size() ? order[i + 1] : nullptr;
    }
}

// The front ends of one program may go on from each other's states: the console and the
// terminal are both zorv's.
bool sameProgram(const std::string &a, const std::string &b) {
    const auto console = [](const std::string &n) { return n == "console" || n == "terminal"; };
    // Any other front end must find exactly its own name.
    return a == b || (console(a) && console(b));
}

} // namespace

// ---------------------------------------------------------------------------------------
// The whole state

void gli_state_save(gli_state_writer &out) {
    // The positions are taken once, before anything is written, and the lists must stay unchanged
    // until the end: the records refer to each other by these numbers. gli_state_load reads the
    // sections in the order they are written here.
    const auto windows = indexesOf(gli_windowlist);
    const auto streams = indexesOf(gli_streamlist);
    // The name comes first so that a load can refuse another program's state before it interprets
    // anything else.
    out.str(gli_frontend->name);
    out.u32(gli_next_window_id);
    out.u32(gli_generation);
    out.u32(gli_timer.interval);
    out.u32(gli_timer.requests);
    const gli_metrics_t &m = gli_metrics;
    // The reader walks the same sixteen metrics in the same order; they are told apart by position
    // alone.
    for (double v : {m.width, m.height, m.outspacingx, m.outspacingy, m.inspacingx, m.inspacingy,
                     m.gridcharwidth, m.gridcharheight, m.gridmarginx, m.gridmarginy,
                     m.buffercharwidth, m.buffercharheight, m.buffermarginx, m.buffermarginy,
                     m.graphicsmarginx, m.graphicsmarginy})
        out.f64(v);
    for (const auto &kind : gli_stylehints)
        for (const auto &style : kind)
            for (const gli_stylehint_t &hint : style) {
                out.u8(hint.set != 0);
                out.u32(glui32(hint.val));
            }
    out.u8(gli_prompt.active != 0);
    out.u32(gli_prompt.usage);
    out.u32(gli_prompt.fmode);

    glui32 n = 0;
    // The list keeps no count, and the reader needs the number before the records, so the list is
    // walked twice.
    for (const fileref_t *f = gli_filereflist; f; f = f->next) n++;
    out.u32(n);
    for (const fileref_t *f = gli_filereflist; f; f = f->next) {
        out.u32(f->rock);
        out.str(f->filename);
        out.u32(glui32(f->filetype));
        out.u8(f->textmode != 0);
        out.u8(f->istemp != 0);
    }
    out.u32(glui32(streams.size()));
    for (const stream_t *s = gli_streamlist; s; s = s->next) writeStream(out, s, windows);
    out.u32(glui32(windows.size()));
    for (const window_t *w = gli_windowlist; w; w = w->next) writeWindow(out, w, windows, streams);
    out.u32(indexOf(streams, gli_currentstr));
    out.u32(indexOf(windows, gli_rootwin));

    // The front end writes to a buffer of its own, which is stored as one string with its length.
    // The library can then read past it and check everything else without knowing its format, and
    // the front end is later given exactly its own bytes.
    gli_state_writer own;
    if (gli_frontend->save_state) gli_frontend->save_state(&own);
    out.str(own.bytes);
}

// Works in stages: read everything into records, check how the records refer to each other, reopen
// the files, create the objects, fill them in, link the lists, and hand the front end its part. Up
// to and including the reopening a failure leaves the library's state as it was; the later stages
// change the live lists and variables. On false, problem says why.
bool gli_state_load(gli_state_reader &in, std::string &problem) {
    const std::string savedBy = in.str();
    // A name that could not be read is left to the test of ok further down, which reports damage
    // and not another program.
    if (in.ok && !sameProgram(savedBy, gli_frontend->name)) {
        problem = "it was made by another program (its front end is " + savedBy + ")";
        return false;
    }
    const glui32 nextWindowId = in.u32();
    const glui32 generation = in.u32();
    gli_timer_t timer;
    timer.interval = in.u32();
    timer.requests = in.u32();
    gli_metrics_t m;
    for (double *v : {&m.width, &m.height, &m.outspacingx, &m.outspacingy, &m.inspacingx,
                      &m.inspacingy, &m.gridcharwidth, &m.gridcharheight, &m.gridmarginx,
                      &m.gridmarginy, &m.buffercharwidth, &m.buffercharheight, &m.buffermarginx,
                      &m.buffermarginy, &m.graphicsmarginx, &m.graphicsmarginy}) {
        *v = in.f64();
        // A value that is not a number fails too, since every comparison with it is false.
        in.check(*v >= 0 && *v <= 1000000); // as the protocol's metrics are kept
    }
    // Read into a local copy, like the timer, the metrics and the prompt, and put in place only
    // after the objects have been restored.
    gli_stylehint_t hints[2][style_NUMSTYLES][stylehint_NUMHINTS];
    for (auto &kind : hints)
        for (auto &style : kind)
            for (gli_stylehint_t &hint : style) {
                hint.set = in.flag();
                hint.val = glsi32(in.u32());
            }
    gli_prompt_t prompt;
    prompt.active = in.flag();
    prompt.usage = in.u32();
    prompt.fmode = in.u32();

    struct FilerefRecord {
        glui32 rock, filetype;
        std::string filename;
        int textmode, istemp;
    };
    // The least a file reference takes is 15 bytes: rock, name length and type at 4 each, two
    // flags, and one character, as the name must not be empty.
    std::vector<FilerefRecord> frefs(in.count(15));
    for (FilerefRecord &f : frefs) {
        f.rock = in.u32();
        f.filename = in.str();
        f.filetype = in.u32();
        f.textmode = in.flag();
        f.istemp = in.flag();
        in.check(!f.filename.empty() && f.filetype <= fileusage_InputRecord);
    }
    // The smallest record is that of a window stream: 21 bytes of shared fields and a 4-byte
    // window index.
    std::vector<StreamRecord> srecs(in.count(25));
    for (StreamRecord &rec : srecs) readStream(in, rec);
    // 100 bytes is less than even an empty window takes, so this bound stops absurd counts without
    // refusing a valid one.
    std::vector<WindowRecord> wrecs(in.count(100));
    for (WindowRecord &rec : wrecs) readWindow(in, rec);
    const glui32 current = in.u32();
    const glui32 root = in.u32();
    const std::string own = in.str();
    // The reads above note a failure and go on, so this one test covers them all. It must come
    // before the records are used.
    if (!in.ok) {
        problem = "it is damaged";
        return false;
    }

    // What the objects name of one another.
    bool sound = windowsFormTree(wrecs, root) && (current == kNone || current < srecs.size());
    // Counts the window streams that name each window. Exactly one is required, because each
    // window has a single stream of its own, which is matched to its record further down.
    std::vector<int> windowStreams(wrecs.size(), 0);
    for (const StreamRecord &rec : srecs) {
        if (rec.type != strtype_Window) continue;
        if (rec.window >= wrecs.size()) sound = false;
        else windowStreams[rec.window]++;
    }
    std::set<glui32> windowIds;
    for (size_t w = 0; w < wrecs.size(); w++) {
        // The ids must differ from each other, as insert shows by reporting a repeated one, and
        // lie below the next id to be given out, so that a window opened after the restore cannot
        // get an id already in use.
        sound = sound && windowStreams[w] == 1 &&
                (wrecs[w].echostr == kNone || wrecs[w].echostr < srecs.size()) &&
                wrecs[w].fields->id < nextWindowId && windowIds.insert(wrecs[w].fields->id).second;
    }
    // The streams that this run opened before the game, as the saved run did.
    std::vector<stream_t *> startup;
    // The list runs from newest to oldest, and inserting each stream at the front turns it round:
    // a list of C, B, A gives A, B, C.
    for (stream_t *s = gli_streamlist; s; s = s->next) startup.insert(startup.begin(), s);
    size_t startupSeen = 0;
    // The records are in newest-first order too, so walking them backwards pairs the oldest saved
    // startup stream with the oldest of this run, then the second with the second, and so on.
    for (auto it = srecs.rbegin(); it != srecs.rend(); ++it) {
        if (!it->startup) continue;
        sound = sound && startupSeen < startup.size() && startup[startupSeen]->type == it->type &&
                (it->type == strtype_File || it->type == strtype_Memory);
        startupSeen++;
    }
    if (!sound || startupSeen != startup.size()) {
        problem = startupSeen != startup.size() ? "the game was started another way"
                                                : "it is damaged";
        return false;
    }

    // Files are opened again before anything else is made, so that a missing one changes
    // nothing.
    std::vector<FILE *> files(srecs.size(), nullptr);
    for (size_t i = 0; i < srecs.size(); i++) {
        const StreamRecord &rec = srecs[i];
        // Startup files are open already in this run, so their entry in files stays null. The
        // steps below use that null to tell them from reopened files.
        if (rec.type != strtype_File || rec.startup) continue;
        files[i] = reopenFile(rec);
        if (!files[i]) {
            problem = "the game's file " + rec.path + " cannot be opened again: " + strerror(errno);
            // The files opened before the one that failed are closed again.
            for (FILE *fl : files)
                if (fl) fclose(fl);
            return false;
        }
    }
    gli_autosave.resumable = 1; // this run's temporary files are the autosave's

    // The objects, each in its list; the lists are put in order at the end.
    std::vector<fileref_t *> frefOrder;
    for (const FilerefRecord &f : frefs) {
        fileref_t *fref = gli_new_fileref(f.filename.c_str(), f.filetype, f.rock);
        if (!fref) {
            problem = "there is not enough memory";
            return false;
        }
        fref->textmode = f.textmode;
        fref->istemp = f.istemp;
        frefOrder.push_back(fref);
    }
    std::vector<window_t *> winOrder;
    for (WindowRecord &rec : wrecs) {
        // The windows are created before the streams because each brings its own stream with it,
        // which the stream loop picks up as winOrder[...]->str.
        window_t *win = gli_new_window(rec.fields->type, rec.fields->rock);
        if (!win) {
            problem = "there is not enough memory";
            return false;
        }
        winOrder.push_back(win);
    }
    std::vector<stream_t *> strOrder(srecs.size(), nullptr);
    startupSeen = 0;
    // Pairs the startup streams in the same oldest-first order as the check above, which has
    // already shown that their number and types agree.
    for (size_t i = srecs.size(); i-- > 0;)
        if (srecs[i].startup) strOrder[i] = startup[startupSeen++];
    for (size_t i = 0; i < srecs.size(); i++) {
        const StreamRecord &rec = srecs[i];
        stream_t *str = strOrder[i];
        if (rec.type == strtype_Window) {
            // The window made this stream, so the record only fills it in; a second stream for the
            // window would leave the two unconnected.
            str = winOrder[rec.window]->str;
        } else if (!str) {
            str = gli_new_stream(rec.type, rec.readable, rec.writable, rec.rock);
            if (!str) {
                problem = "there is not enough memory";
                return false;
            }
        }
        strOrder[i] = str;
        // The shared fields are set for startup and window streams as well, which did not get them
        // from the gli_new_stream call here.
        str->rock = rec.rock;
        str->unicode = rec.unicode;
        str->readcount = rec.readcount;
        str->writecount = rec.writecount;
        str->readable = rec.readable;
        str->writable = rec.writable;
        str->isbinary = rec.isbinary;
        str->startup = rec.startup;
        if (rec.type == strtype_File) {
            if (files[i]) {
                str->file = files[i];
                // The path is a copy of the stream's own, made with strdup to match the free here.
                // The reference in rec would not outlast this function.
                free(str->path);
                str->path = strdup(rec.path.c_str());
                str->fmode = rec.fmode;
                str->savedgame = rec.savedgame;
                str->reported = rec.reported;
                if (rec.hasreport) str->reportname = strdup(rec.path.c_str());
                if (!str->path || (rec.hasreport && !str->reportname)) {
                    problem = "there is not enough memory";
                    return false;
                }
            } else if (str->file) {
                // A startup file keeps the handle this run opened, and only its position is
                // restored.
                fseek(str->file, long(rec.position), SEEK_SET);
            }
            str->lastop = 0;
        } else if (rec.type == strtype_Memory && !rec.startup) {
            ArrayRecord a{rec.key, rec.buflen, rec.contents};
            gidispatch_rock_t rock;
            void *array = restoreArray(a, rec.unicode, &rock, problem);
            // A null without a problem is a stream that had no buffer. Its length is then 0, so
            // the checked offsets are 0 and the pointers below all stay null.
            if (!array && !problem.empty()) return false;
            str->arrayrock = rock;
            str->buflen = rec.buflen;
            if (rec.unicode) {
                // The offsets become pointers into the buffer at its new address. They count words
                // here: a position of 10 lies 40 bytes after the start.
                str->ubuf = (glui32 *)array;
                str->ubufptr = str->ubuf + rec.pos;
                str->ubufend = str->ubuf + rec.buflen;
                str->ubufeof = str->ubuf + rec.eof;
            } else {
                str->buf = (unsigned char *)array;
                str->bufptr = str->buf + rec.pos;
                str->bufend = str->buf + rec.buflen;
                str->bufeof = str->buf + rec.eof;
            }
        } else if (rec.type == strtype_Memory) {
            // The interpreter's own buffer, as this run opened it: only its position moves.
            if (rec.buflen != str->buflen || rec.unicode) {
                problem = "the game was started another way";
                return false;
            }
            // The saved elements of this buffer were read to get past them but are not copied, so
            // the buffer keeps what this run put in it.
            str->bufptr = str->buf + rec.pos;
            str->bufeof = str->buf + rec.eof;
        } else if (rec.type == strtype_Resource) {
            // The resource is looked up again by its number. The length must match the saved one,
            // or the position could point into other data.
            giblorb_map_t *map = giblorb_get_resource_map();
            giblorb_result_t res;
            if (!map ||
                giblorb_load_resource(map, giblorb_method_Memory, &res, giblorb_ID_Data,
                                      rec.resnum) != giblorb_err_None ||
                res.length != rec.buflen) {
                problem = "a resource the game was reading is not in its file";
                return false;
            }
            str->resnum = rec.resnum;
            // The stream points into memory that belongs to the resource map and does not own it.
            str->buf = (unsigned char *)res.data.ptr;
            str->buflen = res.length;
            str->bufptr = str->buf + rec.pos;
            // A resource is complete from the start, so the end of its data is the end of the
            // buffer.
            str->bufend = str->bufeof = str->buf + res.length;
        }
    }
    // This pass waits until all windows and streams exist, so that any index can be turned into a
    // pointer, even one that names a later record.
    for (size_t w = 0; w < wrecs.size(); w++) {
        WindowRecord &rec = wrecs[w];
        window_t *win = winOrder[w];
        window_t &saved = *rec.fields;
        const auto windowAt = [&](glui32 index) {
            return index == kNone ? nullptr : winOrder[index];
        };
        win->id = saved.id;
        win->parent = windowAt(rec.parent);
        win->child1 = windowAt(rec.child1);
        win->child2 = windowAt(rec.child2);
        win->key = windowAt(rec.key);
        win->dir = saved.dir;
        win->division = saved.division;
        win->border = saved.border;
        win->size = saved.size;
        win->bbox = saved.bbox;
        win->echostr = rec.echostr == kNone ? nullptr : strOrder[rec.echostr];
        win->char_request = saved.char_request;
        win->char_request_uni = saved.char_request_uni;
        win->line_request = saved.line_request;
        win->line_request_uni = saved.line_request_uni;
        if (saved.line_request) {
            win->linebuf = restoreArray(rec.linebuf, saved.line_request_uni, &win->inarrayrock,
                                        problem);
            // problem is tested and not the pointer, because a request with an empty buffer and no
            // key rightly gives null.
            if (!problem.empty()) return false;
            win->linebuflen = rec.linebuf.len;
        }
        win->initlen = saved.initlen;
        win->inputgen = saved.inputgen;
        win->line_echo = saved.line_echo;
        // The larger members are moved, not copied; the record is not used again after this loop.
        win->line_terminators = std::move(saved.line_terminators);
        win->partial = std::move(saved.partial);
        win->mouse_request = saved.mouse_request;
        win->hyperlink_request = saved.hyperlink_request;
        win->echo_line_input = saved.echo_line_input;
        win->terminators = std::move(saved.terminators);
        win->style = saved.style;
        win->hyperlink = saved.hyperlink;
        win->text = std::move(saved.text);
        win->grid = std::move(saved.grid);
        win->graphics = std::move(saved.graphics);
    }
    // strOrder holds the startup and window streams as well as the new ones, so relinking it gives
    // the saved list in full.
    relink(gli_filereflist, frefOrder);
    relink(gli_streamlist, strOrder);
    relink(gli_windowlist, winOrder);
    gli_currentstr = current == kNone ? nullptr : strOrder[current];
    gli_rootwin = root == kNone ? nullptr : winOrder[root];
    // Set after the windows have been created, so that creating them cannot disturb the saved
    // number.
    gli_next_window_id = nextWindowId;
    gli_generation = generation;
    gli_timer = timer;
    gli_metrics = m;
    memcpy(gli_stylehints, hints, sizeof hints);
    gli_prompt = prompt;

    // Reads from the bytes of own, which must outlive it, and ends where they end, so the front
    // end cannot run on into other data.
    gli_state_reader ownIn{(const unsigned char *)own.data(),
                           (const unsigned char *)own.data() + own.size()};
    // The name of the saving front end is passed on because it may differ from this one, as
    // between the console and the terminal. A front end that cannot load a state accepts only an
    // empty one.
    const bool taken = gli_frontend->load_state ? gli_frontend->load_state(&ownIn, savedBy.c_str())
                                                : own.empty();
    if (!taken) {
        problem = "its display state is damaged";
        return false;
    }
    // Noted here and not when the files are opened, so that a load that fails cuts no file. Files
    // open for reading only are left out, and startup files have no entry in files.
    for (size_t i = 0; i < srecs.size(); i++)
        if (files[i] && srecs[i].fmode != filemode_Read)
            sCutBack.push_back({files[i], srecs[i].length});
    return true;
}

// To be called after a successful load while the restored files are still open, since it works
// through their handles. With nothing noted it does nothing.
void gli_state_load_done(void) {
    // A later run that was killed before its autosave may have written beyond the length.
    for (const CutBack &cut : sCutBack) {
        struct stat st;
        // A file that is now shorter is not extended. One saved at 1200 bytes that has grown to
        // 1500 is cut back to 1200. ftruncate does not move the file position.
        if (fstat(fileno(cut.file), &st) == 0 && uint64_t(st.st_size) > cut.length &&
            ftruncate(fileno(cut.file), off_t(cut.length)) != 0) {
            // the longer file stays; the game writes on from its position
        }
    }
    // The game may close these files later, so the handles must not be kept past this call.
    sCutBack.clear();
}
