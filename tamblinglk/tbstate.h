// tbstate.h: the library's part of an autosave (the interpreter's autosave.h has the file):
// the writer and reader of the fields every part is made of, the library's whole state
// written and read through them (the front end's included), and the replacement of a file in
// one step.

#ifndef TAMBLIN_TBSTATE_H
#define TAMBLIN_TBSTATE_H

#include <stdint.h>

#include <string>
#include <vector>

#include "glk.h"

// Fields as bytes: words and numbers big-endian, a double as its 64 bits, a string or an
// array as its length (a word) and its elements.
struct gli_state_writer {
    std::string bytes;
    void u8(unsigned value) { bytes.push_back(char(value)); }
    void u32(glui32 value);
    void u64(uint64_t value);
    void f64(double value);
    void raw(const void *data, size_t length) { bytes.append((const char *)data, length); }
    void str(const std::string &text);
    void words(const std::vector<glui32> &values);
    void chars(const std::u32string &text);
    // count words held in host order at values, big-endian, without a count before them.
    void hostWords(const void *values, size_t count);
};

// Reads what a gli_state_writer wrote. A read past the end, or a count larger than the bytes
// left could hold, reads zeros and marks the reader failed, so that a damaged part is
// refused after one check at its end (ok); a reader never reads outside its bytes.
struct gli_state_reader {
    const unsigned char *at, *end;
    bool ok = true;
    size_t left() const { return size_t(end - at); }
    // Takes n bytes: their start, or null (failed) when fewer are left. (This and the two
    // below are inline: an autosave's undo chain reads tens of thousands of them.)
    const unsigned char *take(size_t n) {
        if (!ok || n > left()) {
            ok = false;
            return nullptr;
        }
        const unsigned char *start = at;
        at += n;
        return start;
    }
    unsigned u8() {
        const unsigned char *p = take(1);
        return p ? *p : 0;
    }
    glui32 u32() {
        const unsigned char *p = take(4);
        return p ? glui32(p[0]) << 24 | glui32(p[1]) << 16 | glui32(p[2]) << 8 | p[3] : 0;
    }
    uint64_t u64();
    double f64();
    // A flag (0 or 1): anything else fails.
    int flag();
    // A count of elements of elementBytes each, which the bytes left must be able to hold.
    glui32 count(size_t elementBytes);
    std::string str();
    std::vector<glui32> words();
    std::u32string chars();
    // count big-endian words into host order at values (zeros, failed, when fewer are left).
    void hostWords(void *values, size_t count);
    // Marks the reader failed unless test holds; returns test.
    bool check(bool test) {
        if (!test) ok = false;
        return test;
    }
};

// The library's state: every window, stream and file reference with everything they hold
// (the text the front end may show again, the pending requests with their buffers, memory
// streams' buffers, open files by name and position), the current stream, the style hints,
// the timer, the metrics, the generation counter, the prompt that waits, and the front end's
// own state (its state hooks, tbfront.h). Caller-owned arrays (line buffers, memory streams'
// buffers) are named by the keys of the autorestore registry's locate hook. Every file stream
// must be committed and flushed first (gli_streams_commit).
void gli_state_save(gli_state_writer &out);
// Reads that state into a library that holds nothing but the streams that existed before the
// game started (gli_streams_mark_startup), which must match the saved ones: objects are made
// with the same rocks, window ids and order, files opened again at their positions,
// caller-owned arrays made again through the registry's restore hook. False, with the reason
// in problem, when the state is damaged, was made by a program of another kind, or names a
// file that cannot be opened again; no file is changed.
bool gli_state_load(gli_state_reader &in, std::string &problem);
// The whole autosave has been taken: each writable file of the state is cut back to the
// length it had then (a later run killed before its own autosave may have written on).
void gli_state_load_done(void);

// Writes bytes to path in one step: a new file beside it, written whole, synced to the disk
// and renamed over it, then the directory synced; a run killed at any moment leaves the old
// file or the new one, never part of one (only the new file's remains beside them, under
// its marked name). False, with errno set and nothing changed at path, when it failed.
bool gli_state_replace_file(const char *path, const void *bytes, size_t length);

#endif
