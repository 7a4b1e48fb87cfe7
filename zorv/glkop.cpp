// glkop.cpp: the Glk bridge's VM side. Owns the game ids of the library's objects, the
// native copies of game arrays (with those the library retains), and the marshalling of a
// glk call: VM values, game memory and the VM stack into dispatch slots and back.

#include <stdlib.h>

#include <algorithm>
#include <vector>

#include "fatal.h"
#include "glkop.h"
#include "memory.h"
#include "tbstate.h"
#include "vmstack.h"

namespace {

constexpr int kBuckets = 31;                  // hash buckets per id table, indexed by id mod 31
constexpr glui32 kStackAddress = 0xFFFFFFFF;  // a reference to this address means the VM stack
constexpr int kSpareSlots = 16;               // slots beyond the prototype scan's estimate

// One object with a game id; a pointer to it is the object's dispatch rock.
struct id_entry {
    void *object;
    glui32 id;
    int bucket; // id mod kBuckets
    id_entry *next;
};

// The objects of one class. Ids are handed out in creation order from a start between 1 and
// 101 and never reused.
struct id_table {
    glui32 next_id;
    id_entry *bucket[kBuckets];
};

// A native copy of a game array. While the entry exists no other entry has the same copy.
struct array_entry {
    void *copy;
    glui32 address;      // where in game memory it came from and goes back to
    glui32 element_size; // 1 for bytes, 4 for 32-bit words and objects
    glui32 count;
    int retained;        // the library holds the copy beyond the call
    array_entry *next;
};

} // namespace

static int num_classes;                     // the dispatch layer's class count
static id_table **zorv_classes;             // one id table per class; null before set-up
static array_entry *arrays;                 // every live array copy, newest first
static gluniversal_t *garglist;             // the slot array, kept and grown across calls
static int garglist_size;                   // slots allocated in garglist
static void (*library_select_hook)(glui32); // called before glk_select when set

// ---- Errors and the VM stack ----

[[noreturn]] static void illegalFormat() { fatalError(kErrGlkFormat); }
[[noreturn]] static void mismatchedArray() {
    fatalError(kErrGlkArrayMismatch);
}
[[noreturn]] static void lostArray() {
    fatalError(kErrGlkArrayLost);
}

// Pops and pushes of references to the stack are held to the bounds the loop itself keeps:
// the current frame's values and the stack's end.
static glui32 popStack() {
    if (gStackPointer <= gStackValues) [[unlikely]]
        fatalError(kErrStackUnderflow);
    return *--gStackPointer;
}

static void pushStack(glui32 value) {
    if (gStackPointer >= gStackEnd) [[unlikely]]
        fatalError(kErrStackOverflow);
    *gStackPointer++ = value;
}

// ---- Object ids ----

static id_table *classTable(glui32 objclass) {
    if (!zorv_classes || objclass >= glui32(num_classes)) return nullptr;
    return zorv_classes[objclass];
}

// The object of an id in a class, or null.
static void *classes_get(glui32 objclass, glui32 id) {
    id_table *table = classTable(objclass);
    if (!table) return nullptr;
    for (id_entry *e = table->bucket[id % kBuckets]; e; e = e->next)
        if (e->id == id) return e->object;
    return nullptr;
}

static glui32 idForObject(void *obj, glui32 objclass) {
    if (!obj) return 0;
    const id_entry *e = static_cast<id_entry *>(gidispatch_get_objrock(obj, objclass).ptr);
    return e ? e->id : 0;
}

gidispatch_rock_t vostrel_classtable_register(void *obj, glui32 objclass) {
    gidispatch_rock_t rock;
    rock.ptr = nullptr;
    id_table *table = classTable(objclass);
    if (!table) return rock;
    id_entry *e = static_cast<id_entry *>(malloc(sizeof(id_entry)));
    if (!e) return rock;
    e->object = obj;
    e->id = table->next_id++;
    e->bucket = int(e->id % kBuckets);
    e->next = table->bucket[e->bucket];
    table->bucket[e->bucket] = e;
    rock.ptr = e;
    return rock;
}

void vostrel_classtable_unregister(void *obj, glui32 objclass, gidispatch_rock_t) {
    id_table *table = classTable(objclass);
    if (!table) return;
    id_entry *e = static_cast<id_entry *>(gidispatch_get_objrock(obj, objclass).ptr);
    if (!e) return;
    for (id_entry **link = &table->bucket[e->bucket]; *link; link = &(*link)->next) {
        if (*link == e) {
            *link = e->next;
            e->object = nullptr;
            e->id = 0;
            e->next = nullptr;
            free(e);
            return;
        }
    }
}

int zorv_init_dispatch() {
    if (zorv_classes) return 1;
    num_classes = int(gidispatch_count_classes());
    id_table **tables = static_cast<id_table **>(calloc(size_t(num_classes), sizeof(id_table *)));
    if (!tables) return 0;
    // The start ids come from the generator's unseeded sequence: the interpreter seeds it
    // only when the game starts.
    for (int ix = 0; ix < num_classes; ix++) {
        const int r = rand();
        tables[ix] = static_cast<id_table *>(malloc(sizeof(id_table)));
        if (!tables[ix]) {
            for (int j = 0; j < ix; j++) free(tables[j]);
            free(tables);
            return 0;
        }
        for (id_entry *&head : tables[ix]->bucket) head = nullptr;
        tables[ix]->next_id = glui32(r % 101) + 1;
    }
    zorv_classes = tables;
    gidispatch_set_object_registry(vostrel_classtable_register, vostrel_classtable_unregister);
    gidispatch_set_retained_registry(vostrel_retained_register, vostrel_retained_unregister);
    gidispatch_set_autorestore_registry(vostrel_locate_array, vostrel_restore_array);
    return 1;
}

strid_t zorv_find_stream_by_id(glui32 id) {
    if (id == 0) return nullptr;
    return static_cast<strid_t>(classes_get(gidisp_Class_Stream, id));
}

glui32 zorv_find_id_for_window(winid_t win) { return idForObject(win, gidisp_Class_Window); }
glui32 zorv_find_id_for_stream(strid_t str) { return idForObject(str, gidisp_Class_Stream); }
glui32 zorv_find_id_for_fileref(frefid_t fref) {
    return idForObject(fref, gidisp_Class_Fileref);
}
glui32 zorv_find_id_for_schannel(schanid_t chan) {
    return idForObject(chan, gidisp_Class_Schannel);
}

void set_library_select_hook(void (*func)(glui32)) { library_select_hook = func; }

// ---- Prototype text ----

// After N descriptions: the end of the prototype at depth 0, the "]" of a structure inside.
static void closeDescriptions(const char *p, int depth) {
    if (depth > 0) {
        if (*p != ']') illegalFormat();
    } else if (*p != ':' && *p != '\0') {
        illegalFormat();
    }
}

// The class number of a "Q" letter, "a" for windows up to "d" for sound channels.
static glui32 objectClass(char letter) {
    if (letter < 'a' || letter > 'd') illegalFormat();
    return glui32(letter - 'a');
}

// ---- Array copies ----

static array_entry *findArray(void *copy) {
    for (array_entry *e = arrays; e; e = e->next)
        if (e->copy == copy) return e;
    return nullptr;
}

static void unlinkArray(array_entry *entry) {
    for (array_entry **link = &arrays; *link; link = &(*link)->next) {
        if (*link == entry) {
            *link = entry->next;
            return;
        }
    }
}

static void freeArray(array_entry *entry) {
    free(entry->copy);
    free(entry);
}

// The copies between game memory and a native copy, one per direction, for every array the
// bridge copies: type 'C' bytes and 'I' 32-bit words in bulk (checked once, with the faults
// of the element loop), 'Q' objects of the class of letter, which are ids in game memory and
// so go one element at a time.
static void readArray(char type, char letter, glui32 address, glui32 count, void *copy) {
    if (type == 'C') {
        memReadBytes(address, count, static_cast<unsigned char *>(copy));
    } else if (type == 'I') {
        memReadWords(address, count, static_cast<glui32 *>(copy));
    } else {
        const glui32 objclass = objectClass(letter);
        void **objects = static_cast<void **>(copy);
        for (glui32 j = 0; j < count; j++) {
            const glui32 id = memRead32(address + 4 * j);
            objects[j] = id ? classes_get(objclass, id) : nullptr;
        }
    }
}

static void writeArray(char type, char letter, glui32 address, glui32 count, const void *copy) {
    if (type == 'C') {
        memWriteBytes(address, count, static_cast<const unsigned char *>(copy));
    } else if (type == 'I') {
        memWriteWords(address, count, static_cast<const glui32 *>(copy));
    } else {
        const glui32 objclass = objectClass(letter);
        void *const *objects = static_cast<void *const *>(copy);
        for (glui32 j = 0; j < count; j++)
            memWrite32(address + 4 * j, idForObject(objects[j], objclass));
    }
}

// Element size named by the fifth character of a retained array's type code ("&+#!Cn",
// "&+#!Iu"); 0 for anything else.
static glui32 typecodeElementSize(const char *typecode) {
    if (!typecode) return 0;
    for (int ix = 0; ix < 4; ix++)
        if (!typecode[ix]) return 0;
    if (typecode[4] == 'C') return 1;
    if (typecode[4] == 'I') return 4;
    return 0;
}

gidispatch_rock_t vostrel_retained_register(void *array, glui32 len, const char *typecode) {
    gidispatch_rock_t rock;
    rock.ptr = nullptr;
    const glui32 elementSize = typecodeElementSize(typecode);
    if (!elementSize || !array) return rock;
    array_entry *e = findArray(array);
    if (!e) lostArray();
    if (e->element_size != elementSize || e->count != len) mismatchedArray();
    e->retained = 1;
    rock.ptr = e;
    return rock;
}

void vostrel_retained_unregister(void *array, glui32 len, const char *typecode,
                                 gidispatch_rock_t objrock) {
    const glui32 elementSize = typecodeElementSize(typecode);
    if (!elementSize || !array) return;
    array_entry *e = findArray(array);
    if (!e) {
        // An array that never passed through the bridge (a buffer the interpreter itself
        // opened a stream over) has an empty rock.
        if (objrock.ptr) lostArray();
        return;
    }
    if (objrock.ptr != e) fatalError(kErrGlkArrayRock);
    if (!e->retained) fatalError(kErrGlkArrayUnretained);
    if (e->element_size != elementSize || e->count != len) mismatchedArray();
    unlinkArray(e);
    writeArray(elementSize == 1 ? 'C' : 'I', 0, e->address, e->count, e->copy);
    freeArray(e);
}

// ---- Copy in and copy out ----

// One marshalled call: the game's VM arguments and the slots they become.
struct Call {
    glui32 *args;
    glui32 numargs;
    int slots = 0; // next slot
    glui32 result = 0;

    glui32 &arg(glui32 i) const {
        // The prototype scan checked the VM argument count, so no walk reads past it.
        if (i >= numargs) illegalFormat();
        return args[i];
    }
    gluniversal_t &slot(int n) const {
        if (n >= garglist_size) illegalFormat();
        return garglist[n];
    }
};

// Cuts an array's count so that it ends at the end of memory. An array that starts beyond
// the end is an access outside memory, whatever its count.
static glui32 cutCount(glui32 address, glui32 count, glui32 elementSize) {
    if (count == 0) return 0;
    if (address > gEndMem) memReadError(address);
    if (elementSize == 4) {
        if (count > gEndMem / 4 || count > (gEndMem - address) / 4)
            count = (gEndMem - address) / 4;
    } else if (count > gEndMem || address + count > gEndMem) {
        count = gEndMem - address;
    }
    return count;
}

static void *copyInArray(char type, char letter, glui32 address, glui32 count, bool passin) {
    // Elements are zeroed first, so that an array the library only partly fills never hands
    // uninitialised bytes back to the game.
    const size_t native = type == 'C' ? 1 : type == 'I' ? 4 : sizeof(void *);
    void *copy = calloc(count, native);
    array_entry *e = static_cast<array_entry *>(malloc(sizeof(array_entry)));
    if (!copy || !e) fatalError(kErrGlkArrayAlloc);
    *e = {copy, address, type == 'C' ? 1u : 4u, count, 0, arrays};
    arrays = e;
    if (passin) readArray(type, letter, address, count, copy);
    return copy;
}

static char *copyInString(glui32 address) {
    if (memRead8(address) != 0xE0) fatalError(kErrGlkStringType);
    glui32 len = 0;
    while (memRead8(address + 1 + len)) len++;
    char *s = static_cast<char *>(malloc(size_t(len) + 1));
    if (!s) fatalError(kErrGlkStringAlloc);
    for (glui32 j = 0; j < len; j++) s[j] = char(memRead8(address + 1 + j));
    s[len] = 0;
    return s;
}

static glui32 *copyInUnicodeString(glui32 address) {
    if (memRead8(address) != 0xE2) fatalError(kErrGlkStringType);
    glui32 len = 0;
    while (memRead32(address + 4 + 4 * len)) len++;
    glui32 *s = static_cast<glui32 *>(malloc((size_t(len) + 1) * 4));
    if (!s) fatalError(kErrGlkStringAlloc);
    for (glui32 j = 0; j < len; j++) s[j] = memRead32(address + 4 + 4 * j);
    s[len] = 0;
    return s;
}

// Copy in, an array: VM arguments i (address) and i + 1 (count) into the slots at
// call.slots. The cut count is stored back, so that the copy-out walk sees it too.
static void parseArray(Call &call, const gidispatch_argdesc_t &d, glui32 i) {
    const char t = d.type;
    if (t != 'I' && t != 'C' && t != 'Q') illegalFormat();
    const glui32 address = call.arg(i);
    glui32 n = call.arg(i + 1);
    if (t != 'Q') {
        n = cutCount(address, n, t == 'C' ? 1 : 4);
        call.arg(i + 1) = n;
    }
    void *copy = n ? copyInArray(t, d.letter, address, n, d.passin) : nullptr;
    call.slot(call.slots).array = copy;
    call.slot(call.slots + 1).uint = n;
}

// Copy in, a single value into the slot at call.slots: VM argument i at depth 0, member i of
// the structure at structAddress inside one.
static void parseValue(Call &call, const gidispatch_argdesc_t &d, glui32 i, int depth,
                       glui32 structAddress, bool structIn) {
    glui32 v = 0;
    if (d.retval) {
        v = 0;
    } else if (depth == 0) {
        if (!d.ref) {
            v = call.arg(i);
        } else if (d.passin) {
            const glui32 address = call.arg(i);
            v = address == kStackAddress ? popStack() : memRead32(address);
        }
    } else if (structIn) {
        v = structAddress == kStackAddress ? popStack() : memRead32(structAddress + 4 * i);
    }

    gluniversal_t &s = call.slot(call.slots);
    const char letter = d.letter;
    switch (d.type) {
    case 'C':
        if (letter != 'u' && letter != 's' && letter != 'n') illegalFormat();
        s.uch = (unsigned char)v;
        break;
    case 'I':
        if (letter != 'u' && letter != 's') illegalFormat();
        s.uint = v;
        break;
    case 'Q': {
        const glui32 objclass = objectClass(letter);
        if (v == 0) {
            s.opaqueref = nullptr;
        } else {
            s.opaqueref = classes_get(objclass, v);
            if (!s.opaqueref) fatalError(kErrGlkNoObject);
        }
        break;
    }
    case 'S': s.charstr = copyInString(v); break;
    case 'U': s.unicharstr = copyInUnicodeString(v); break;
    default: illegalFormat();
    }
}

// Copy out, an array: the copy in the slot at call.slots goes back to memory and is freed,
// unless the library retains it.
static void unparseArray(Call &call, const gidispatch_argdesc_t &d, glui32 i) {
    const char t = d.type;
    if (t != 'I' && t != 'C' && t != 'Q') illegalFormat();
    const glui32 address = call.arg(i), count = call.arg(i + 1);
    void *copy = call.slot(call.slots).array;
    if (!copy) return;
    array_entry *e = findArray(copy);
    if (!e) lostArray();
    if (e->address != address || e->count != count) mismatchedArray();
    // A retained copy stays with the library; it lands in memory when the library lets go.
    if (e->retained) return;
    unlinkArray(e);
    if (d.passout && count > 0) writeArray(t, d.letter, address, count, copy);
    freeArray(e);
}

// Copy out, a single value from the slot at call.slots, to where its description sends it.
static void unparseValue(Call &call, const gidispatch_argdesc_t &d, glui32 i, int depth,
                         glui32 structAddress, bool structOut) {
    // Only an out-value is read from its slot: an object passed in may be gone by now
    // (the stream of stream_close).
    const bool produce =
        d.retval || (depth > 0 && structOut) || (depth == 0 && d.ref && d.passout);
    gluniversal_t &s = call.slot(call.slots);
    const char letter = d.letter;
    glui32 v = 0;
    bool store = produce;
    switch (d.type) {
    case 'C':
        if (letter == 'u') v = s.uch;
        else if (letter == 's' || letter == 'n') v = glui32(glsi32(s.sch));
        else illegalFormat();
        break;
    case 'I':
        if (letter != 'u' && letter != 's') illegalFormat();
        v = s.uint;
        break;
    case 'Q': {
        const glui32 objclass = objectClass(letter);
        if (produce) v = idForObject(s.opaqueref, objclass);
        break;
    }
    case 'S':
        free(s.charstr);
        s.charstr = nullptr;
        store = false;
        break;
    case 'U':
        free(s.unicharstr);
        s.unicharstr = nullptr;
        store = false;
        break;
    default: illegalFormat();
    }
    if (!store) return;
    if (d.retval) {
        call.result = v;
    } else if (depth > 0) {
        if (structAddress == kStackAddress) pushStack(v);
        else memWrite32(structAddress + 4 * i, v);
    } else {
        const glui32 address = call.arg(i);
        if (address == kStackAddress) pushStack(v);
        else memWrite32(address, v);
    }
}

// Which way a walk of the descriptions copies: in before the call, out after it.
enum class Copy { In, Out };

// Walks the descriptions at p (a whole prototype at depth 0, a structure's members from
// their count at depth 1) with i, the VM argument or member, and call.slots, the next slot.
// structAddress is the address of the structure being walked and structFlag whether it is
// passed in (copy in) or out (copy out). Both directions take this one walk, so that they
// step over the same slots and arguments: only the array and value steps differ.
template <Copy dir>
static void walkArgs(Call &call, const char *p, int depth, glui32 structAddress,
                     bool structFlag) {
    const glui32 count = gidispatch_read_count(p);
    glui32 i = 0;
    for (glui32 k = 0; k < count; k++, i++) {
        gidispatch_argdesc_t d;
        if (!gidispatch_read_arg(p, d)) illegalFormat();
        // Members of a structure are plain values.
        if (depth > 0 && (d.ref || d.array)) illegalFormat();
        if (d.ref) {
            const bool present = d.retval || call.arg(i) != 0;
            if (!present && !d.nullok) fatalError(kErrGlkNullArgument);
            if (dir == Copy::In) call.slot(call.slots).ptrflag = present ? 1 : 0;
            call.slots++;
            if (!present) {
                // A null reference has only its flag; an array's count argument goes with it.
                if (d.array) i++;
                continue;
            }
        }

        if (d.type == '[') {
            walkArgs<dir>(call, d.body, depth + 1, call.arg(i),
                          dir == Copy::In ? d.passin : d.passout);
            continue;
        }

        if (d.array) {
            if (dir == Copy::In) parseArray(call, d, i);
            else unparseArray(call, d, i);
            call.slots += 2;
            i++;
            continue;
        }

        if (dir == Copy::In) parseValue(call, d, i, depth, structAddress, structFlag);
        else unparseValue(call, d, i, depth, structAddress, structFlag);
        call.slots++;
    }
    closeDescriptions(p, depth);
}

// Copy in: fills the call's slots from the VM arguments, game memory and the VM stack.
static void parse_glk_args(Call &call, const char *proto) {
    walkArgs<Copy::In>(call, proto, 0, 0, false);
}

// Copy out, after the call: writes the results to the opcode's result, game memory and the
// VM stack, and frees every copy the call does not leave with the library.
static void unparse_glk_args(Call &call, const char *proto) {
    walkArgs<Copy::Out>(call, proto, 0, 0, false);
}

// ---- The call ----

// Counts the slots and VM arguments that a prototype describes.
static void scanPrototype(const char *p, glui32 &slotCount, glui32 &vmArgs) {
    slotCount = vmArgs = 0;
    const glui32 count = gidispatch_read_count(p);
    for (glui32 k = 0; k < count; k++) {
        gidispatch_argdesc_t d;
        if (!gidispatch_read_arg(p, d)) illegalFormat();
        slotCount += d.ref ? 2 : 1;
        if (!d.retval) vmArgs += d.array ? 2 : 1;
        if (d.type == '[') slotCount += d.members;
    }
    closeDescriptions(p, 0);
}

[[noreturn]] static void wrongArgumentCount() {
    fatalError(kErrGlkArgCount);
}

// The calls a game makes most (single characters, the current stream) skip the prototype,
// the slots and the copying. Returns false for every other function.
static bool performShortPath(glui32 funcnum, glui32 numargs, const glui32 *arglist,
                             glui32 &result) {
    glui32 wanted;
    switch (funcnum) {
    case 0x0048: wanted = 0; break;
    case 0x0047: case 0x0080: case 0x00A0: case 0x00A1: case 0x0128: wanted = 1; break;
    case 0x0081: case 0x012B: wanted = 2; break;
    default: return false;
    }
    if (numargs != wanted) wrongArgumentCount();
    result = 0;
    switch (funcnum) {
    case 0x0047: glk_stream_set_current(zorv_find_stream_by_id(arglist[0])); break;
    case 0x0048: result = zorv_find_id_for_stream(glk_stream_get_current()); break;
    case 0x0080: glk_put_char((unsigned char)arglist[0]); break;
    case 0x0081:
        glk_put_char_stream(zorv_find_stream_by_id(arglist[0]), (unsigned char)arglist[1]);
        break;
    case 0x00A0: result = glk_char_to_lower((unsigned char)arglist[0]) & 0xFF; break;
    case 0x00A1: result = glk_char_to_upper((unsigned char)arglist[0]) & 0xFF; break;
    case 0x0128: glk_put_char_uni(arglist[0]); break;
    case 0x012B: glk_put_char_stream_uni(zorv_find_stream_by_id(arglist[0]), arglist[1]); break;
    }
    return true;
}

glui32 zorv_perform_glk(glui32 funcnum, glui32 numargs, glui32 *arglist) {
    glui32 result = 0;
    if (performShortPath(funcnum, numargs, arglist, result)) return result;

    if (funcnum == 0x00C0 && library_select_hook && numargs > 0) library_select_hook(arglist[0]);

    const char *proto = gidispatch_prototype(funcnum);
    if (!proto) fatalError(kErrGlkUnknownFunction);

    glui32 slotCount, vmArgs;
    scanPrototype(proto, slotCount, vmArgs);
    if (vmArgs != numargs) wrongArgumentCount();
    if (!garglist || glui32(garglist_size) < slotCount) {
        free(garglist);
        garglist_size = int(slotCount) + kSpareSlots;
        garglist = static_cast<gluniversal_t *>(malloc(size_t(garglist_size) * sizeof *garglist));
        if (!garglist) {
            garglist_size = 0;
            fatalError(kErrGlkSlotAlloc);
        }
    }

    Call in{arglist, numargs};
    parse_glk_args(in, proto);

    gidispatch_call(funcnum, glui32(in.slots), garglist);

    Call out{arglist, numargs};
    unparse_glk_args(out, proto);
    if (out.slots != in.slots) fatalError(kErrGlkSlotCount);
    return out.result;
}

// ---- Autosaves ----

long vostrel_locate_array(void *array, glui32 len, char *typecode, gidispatch_rock_t objrock,
                          int *elemsizeref) {
    (void)len;
    (void)objrock;
    const array_entry *e = findArray(array);
    *elemsizeref = int(typecodeElementSize(typecode));
    return e ? long(e->address) : -1;
}

gidispatch_rock_t vostrel_restore_array(long bufkey, glui32 len, char *typecode,
                                        void **arrayref) {
    gidispatch_rock_t rock;
    rock.ptr = nullptr;
    *arrayref = nullptr;
    const glui32 elementSize = typecodeElementSize(typecode);
    if (!elementSize || bufkey < 0 || uint64_t(bufkey) > gEndMem ||
        uint64_t(len) * elementSize > gEndMem - uint64_t(bufkey))
        return rock;
    void *copy = calloc(len ? len : 1, elementSize);
    array_entry *e = static_cast<array_entry *>(malloc(sizeof(array_entry)));
    if (!copy || !e) fatalError(kErrGlkArrayAlloc);
    *e = {copy, glui32(bufkey), elementSize, len, 1, arrays};
    arrays = e;
    *arrayref = copy;
    rock.ptr = e;
    return rock;
}

// The library's objects of a class in its iteration order.
static std::vector<void *> objectsOf(glui32 objclass) {
    std::vector<void *> list;
    switch (objclass) {
    case gidisp_Class_Window:
        for (winid_t w = glk_window_iterate(nullptr, nullptr); w; w = glk_window_iterate(w, nullptr))
            list.push_back(w);
        break;
    case gidisp_Class_Stream:
        for (strid_t s = glk_stream_iterate(nullptr, nullptr); s; s = glk_stream_iterate(s, nullptr))
            list.push_back(s);
        break;
    case gidisp_Class_Fileref:
        for (frefid_t f = glk_fileref_iterate(nullptr, nullptr); f;
             f = glk_fileref_iterate(f, nullptr))
            list.push_back(f);
        break;
    default: break; // sound channels never exist
    }
    return list;
}

void zorv_ids_bytes(gli_state_writer &out) {
    out.u32(glui32(num_classes));
    for (int c = 0; c < num_classes; c++) {
        out.u32(zorv_classes ? zorv_classes[c]->next_id : 0);
        const std::vector<void *> objects = objectsOf(glui32(c));
        out.u32(glui32(objects.size()));
        for (void *obj : objects) out.u32(idForObject(obj, glui32(c)));
    }
}

bool zorv_ids_from_bytes(gli_state_reader &in) {
    if (!zorv_classes || !in.check(in.u32() == glui32(num_classes))) return false;
    std::vector<glui32> nextIds(static_cast<size_t>(num_classes));
    std::vector<std::vector<glui32>> ids(static_cast<size_t>(num_classes));
    for (int c = 0; c < num_classes; c++) {
        nextIds[c] = in.u32();
        ids[c] = std::vector<glui32>(in.count(4));
        for (glui32 &id : ids[c]) id = in.u32();
        std::vector<glui32> sorted = ids[c];
        std::sort(sorted.begin(), sorted.end());
        const std::vector<void *> objects = objectsOf(glui32(c));
        for (void *obj : objects) in.check(gidispatch_get_objrock(obj, glui32(c)).ptr != nullptr);
        in.check(sorted.size() == objects.size() &&
                 std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end() &&
                 (sorted.empty() || (sorted.front() > 0 && sorted.back() < nextIds[c])));
    }
    if (!in.ok) return false;
    for (int c = 0; c < num_classes; c++) {
        id_table *table = zorv_classes[c];
        const std::vector<void *> objects = objectsOf(glui32(c));
        for (size_t i = 0; i < objects.size(); i++) {
            id_entry *e = static_cast<id_entry *>(gidispatch_get_objrock(objects[i], glui32(c)).ptr);
            for (id_entry **link = &table->bucket[e->bucket]; *link; link = &(*link)->next) {
                if (*link == e) {
                    *link = e->next;
                    break;
                }
            }
            e->id = ids[c][i];
            e->bucket = int(e->id % kBuckets);
            e->next = table->bucket[e->bucket];
            table->bucket[e->bucket] = e;
        }
        table->next_id = nextIds[c];
    }
    return true;
}
