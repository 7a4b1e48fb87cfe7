// accel.cpp: the registry of accelerated function addresses, the nine parameters and the
// seven native routines of the game's run-time library, with the property searches they
// keep. The routines read game memory as the game's code would, so a bad object address is a
// memory error, never a stray host access.

#include "accel.h"

#include <stdlib.h>

#include <algorithm>
#include <vector>

#include "fatal.h"
#include "memory.h"
#include "search.h"
#include "tbstate.h"

namespace {

// Object layout: type byte at the object, class word after the attribute bytes, property
// table address at +16; a property table is a count then 10-byte entries sorted by number.
constexpr glui32 kObjClassOffset = 13;
constexpr glui32 kObjPropTableOffset = 16;
constexpr glui32 kPropEntrySize = 10;
constexpr glui32 kPropLengthOffset = 2; // data length in words (16 bits)
constexpr glui32 kPropDataOffset = 4;   // data address (32 bits)
constexpr glui32 kPropFlagsOffset = 9;  // bit 0: private
constexpr glui32 kNumMetaclassProps = 8; // individual properties every class provides

// The bytes of an object's header for num_attr_bytes attribute bytes: its type byte up to the
// end of its class word and of its property table word.
constexpr uint64_t objectHeaderBytes(glui32 numAttrBytes) {
    const uint64_t classEnd = uint64_t(kObjClassOffset) + numAttrBytes + 4;
    return std::max(classEnd, uint64_t(kObjPropTableOffset) + 4);
}

// A property entry: its address (0 for none) and, when its table lies readable, its bytes.
struct PropEntry {
    glui32 address;
    const unsigned char *bytes;
};

// A search of a property table whose bytes all lie readable, kept while nothing has written
// to them since (the table, count word and entries, lies in memory.h's watched range).
struct KeptSearch {
    uint64_t search;  // the table's address (its count word) and, above, the 16-bit key
    PropEntry found;  // the entry found, or none
    uint64_t writes;  // gWatchedWrites when kept; 0 for an empty slot
};
constexpr glui32 kKeptSearches = 4096; // a power of two

} // namespace

AccelEntry **gAccelTable = nullptr; // the registry, null until the first accelfunc

static glui32 sClassesTable = 0;     // address of the table of class objects
static glui32 sIndivPropStart = 0;   // first individual property number
static glui32 sClassMetaclass = 0;   // the Class metaclass object
static glui32 sObjectMetaclass = 0;  // the Object metaclass object
static glui32 sRoutineMetaclass = 0; // the Routine metaclass object
static glui32 sStringMetaclass = 0;  // the String metaclass object
static glui32 sSelf = 0;             // address of the game variable holding self
static bool sSelfReadable = false;   // whether the word at sSelf is readable for the whole run
static glui32 sNumAttrBytes = 0;     // the attribute bytes of an object, as the game set them
static glui32 sClassWordOffset = kObjClassOffset; // the class word's place in an object
static glui32 sCpvStart = 0;         // address of the common property default values
static uint64_t sObjectHeaderBytes = objectHeaderBytes(0); // an object's header's bytes
static KeptSearch sKeptSearches[kKeptSearches]; // searches kept, by a hash of table and key

namespace {

// The routines read game memory as the game's own code would, each word through the
// accessors, and so fail where it would. Where every byte a step may read lies readable in
// one place (readableRange), the step reads the host bytes instead: the same values, and no
// read that could fail. Two such views: an object's header (its type byte up to the end of
// its class word and its property table word), and a property table with all its entries.
// The search of such a table is kept (sKeptSearches) until RAM in it may have changed.

inline glui32 arg(glui32 argc, const glui32 *argv, glui32 i) {
    return i < argc ? argv[argc - 1 - i] : 0;
}

// A programming error of the game: reported on the current Glk stream, not fatal.
void accelError(const char *msg) {
    glk_put_char('\n');
    glk_put_string(msg);
    glk_put_char('\n');
}

// id is one of the eight individual properties that every class provides.
inline bool isMetaclassProp(glui32 id) {
    return id >= sIndivPropStart && id - sIndivPropStart < kNumMetaclassProps;
}

inline bool isMetaclassObject(glui32 obj) {
    return obj == sClassMetaclass || obj == sStringMetaclass || obj == sRoutineMetaclass ||
           obj == sObjectMetaclass;
}

// The host bytes of the header of the object at obj, or null when they do not all lie
// readable (then each word of it is read through the accessors).
inline const unsigned char *objectHeader(glui32 obj) {
    return readableRange(obj, obj + sObjectHeaderBytes);
}

// The host bytes of obj's header when obj is an object (zRegion 1: its type byte 0x70 to
// 0x7F, in RAM) whose header lies wholly in memory, else null.
inline const unsigned char *objectInRam(glui32 obj) {
    if (obj < gRamStart || obj + sObjectHeaderBytes > gEndMem) return nullptr;
    const unsigned char *header = ramByte(obj);
    return (header[0] & 0xF0) == 0x70 ? header : nullptr;
}

// The word at `offset` in the header of object obj, from its host bytes when given.
inline glui32 headerWord(glui32 obj, const unsigned char *header, glui32 offset) {
    return header ? memLoad32(header + offset) : memRead32(obj + offset);
}

inline bool objIsClass(glui32 obj, const unsigned char *header) {
    return headerWord(obj, header, sClassWordOffset) == sClassMetaclass;
}
inline bool objIsClass(glui32 obj) { return objIsClass(obj, objectHeader(obj)); }

// 1 object, 2 function, 3 string, 0 anything else.
glui32 zRegion(glui32 addr) {
    if (addr < 36 || addr >= gEndMem) return 0;
    glui32 type = memRead8(addr);
    if (type >= 0xE0) return 3;
    if (type >= 0xC0) return 2;
    if (type >= 0x70 && type <= 0x7F && addr >= gRamStart) return 1;
    return 0;
}

inline glui32 entryWord16(const PropEntry &prop, glui32 offset) {
    return prop.bytes ? memLoad16(prop.bytes + offset) : memRead16(prop.address + offset);
}
inline glui32 entryWord32(const PropEntry &prop, glui32 offset) {
    return prop.bytes ? memLoad32(prop.bytes + offset) : memRead32(prop.address + offset);
}
inline glui32 entryFlags(const PropEntry &prop) {
    return prop.bytes ? prop.bytes[kPropFlagsOffset] : memRead8(prop.address + kPropFlagsOffset);
}

inline KeptSearch &keptSearchSlot(glui32 table, glui32 key) {
    return sKeptSearches[(table * 0x9E3779B1u + key * 0x85EBCA77u) >> 20];
}
static_assert(kKeptSearches == 1u << (32 - 20), "the hash gives a slot number");
inline uint64_t searchOf(glui32 table, glui32 key) { return table | uint64_t(key) << 32; }

// The search of objectPropEntry when none is kept for the table and key; kept when the
// table's bytes all lie readable.
[[gnu::noinline]] PropEntry searchAndKeep(KeptSearch &kept, glui32 table, glui32 id) {
    const glui32 key = id & 0xFFFF;
    const glui32 entries = table + 4;
    const glui32 count = memRead32(table);
    const uint64_t end = uint64_t(entries) + uint64_t(count) * kPropEntrySize;
    if (const unsigned char *bytes = readableRange(entries, end)) {
        const glui32 index = searchSpan<2>(bytes, kPropEntrySize, count, key);
        PropEntry found{0, nullptr};
        if (index != kNoIndex)
            found = {entries + index * kPropEntrySize, bytes + size_t(index) * kPropEntrySize};
        // Only RAM can change: a table in the image needs no watch.
        if (end > gRamStart) watchRam(table, glui32(end));
        kept = KeptSearch{searchOf(table, key), found, gWatchedWrites};
        return found;
    }
    return {searchTwoByteKeys(id, entries, kPropEntrySize, count), nullptr};
}

// The property entry of id in the table of obj, an object: a binary search of its entries
// (binarysearch's, with a direct two-byte key), as kept from the last search of the table.
[[gnu::always_inline]] inline PropEntry objectPropEntry(glui32 obj, const unsigned char *header,
                                                       glui32 id) {
    const glui32 table = headerWord(obj, header, kObjPropTableOffset);
    if (table == 0) return {0, nullptr};
    const glui32 key = id & 0xFFFF;
    KeptSearch &kept = keptSearchSlot(table, key);
    if (kept.search == searchOf(table, key) && kept.writes == gWatchedWrites) [[likely]]
        return kept.found;
    return searchAndKeep(kept, table, id);
}

// The property entry of id in the table of obj; header receives obj's header bytes when it
// is an object (see objectHeader).
[[gnu::always_inline]] inline PropEntry cpTab(glui32 obj, glui32 id,
                                              const unsigned char *&header) {
    header = objectInRam(obj); // an object whose header is not wholly in memory reads it word by word
    if (header == nullptr && zRegion(obj) != 1) {
        accelError("[** Programming error: tried to find the \".\" of (something) **]");
        return {0, nullptr};
    }
    return objectPropEntry(obj, header, id);
}

glui32 ocCl(glui32 obj, glui32 cla);

// The entry prop (0 for none) of id found for obj, as the game may see it: a class shows only
// the properties every class provides, unless id named an inherited one; a private property
// only to obj itself as self.
[[gnu::always_inline]] inline PropEntry visibleProp(glui32 obj, const unsigned char *header,
                                                   glui32 id, PropEntry prop, bool inherited) {
    if (prop.address == 0) return prop;
    if (objIsClass(obj, header) && !inherited && !isMetaclassProp(id)) return {0, nullptr};
    // Where the read of self cannot fail, it is made only for a private property.
    if (sSelfReadable) {
        if ((entryFlags(prop) & 1) && memRead32(sSelf) != obj) return {0, nullptr};
    } else if (memRead32(sSelf) != obj && (entryFlags(prop) & 1)) {
        return {0, nullptr};
    }
    return prop;
}

// The property entry of obj for id as the game may see it, or none. An id of 0x10000 or above
// names the property id >> 16 of the class in slot id & 0xFFFF of the classes table.
[[gnu::always_inline]] inline PropEntry getProp(glui32 obj, glui32 id) {
    bool inherited = false;
    if (id >= 0x10000) {
        glui32 cla = memRead32(sClassesTable + 4 * (id & 0xFFFF));
        if (!ocCl(obj, cla)) return {0, nullptr};
        id >>= 16;
        obj = cla;
        inherited = true;
    }
    const unsigned char *header;
    const PropEntry prop = cpTab(obj, id, header);
    return visibleProp(obj, header, id, prop, inherited);
}

glui32 raPr(glui32 obj, glui32 id) {
    PropEntry prop = getProp(obj, id);
    return prop.address ? entryWord32(prop, kPropDataOffset) : 0;
}

glui32 ocCl(glui32 obj, glui32 cla) {
    const unsigned char *header = objectInRam(obj);
    if (header == nullptr) {
        switch (zRegion(obj)) {
        case 3:
            return cla == sStringMetaclass;
        case 2:
            return cla == sRoutineMetaclass;
        case 1:
            break;
        default:
            return 0;
        }
    }
    if (cla == sClassMetaclass) return objIsClass(obj, header) || isMetaclassObject(obj);
    if (cla == sObjectMetaclass) return !(objIsClass(obj, header) || isMetaclassObject(obj));
    if (cla == sStringMetaclass || cla == sRoutineMetaclass) return 0;
    if (!objIsClass(cla)) {
        accelError("[** Programming error: tried to apply 'ofclass' with non-class **]");
        return 0;
    }
    // Property 2 lists the classes of an object (obj is one: the lookup needs no check).
    PropEntry prop = visibleProp(obj, header, 2, objectPropEntry(obj, header, 2), false);
    if (prop.address == 0) return 0;
    glui32 list = entryWord32(prop, kPropDataOffset);
    if (list == 0) return 0;
    glui32 words = entryWord16(prop, kPropLengthOffset);
    if (const unsigned char *p = readableRange(list, uint64_t(list) + 4 * uint64_t(words))) {
        for (glui32 j = 0; j < words; j++) {
            if (memLoad32(p + 4 * j) == cla) return 1;
        }
        return 0;
    }
    for (glui32 j = 0; j < words; j++) {
        if (memRead32(list + 4 * j) == cla) return 1;
    }
    return 0;
}

glui32 func_1_z__region(glui32 argc, const glui32 *argv) {
    if (argc < 1) return 0;
    return zRegion(arg(argc, argv, 0));
}

glui32 func_2_cp__tab(glui32 argc, const glui32 *argv) {
    const unsigned char *header;
    return cpTab(arg(argc, argv, 0), arg(argc, argv, 1), header).address;
}

glui32 func_3_ra__pr(glui32 argc, const glui32 *argv) {
    return raPr(arg(argc, argv, 0), arg(argc, argv, 1));
}

glui32 func_4_rl__pr(glui32 argc, const glui32 *argv) {
    PropEntry prop = getProp(arg(argc, argv, 0), arg(argc, argv, 1));
    return prop.address ? 4 * entryWord16(prop, kPropLengthOffset) : 0;
}

glui32 func_5_oc__cl(glui32 argc, const glui32 *argv) {
    return ocCl(arg(argc, argv, 0), arg(argc, argv, 1));
}

// func_6_rv__pr when obj lacks property id: a common property reads its default value.
inline glui32 defaultValue(glui32 argc, glui32 id) {
    if (argc >= 2 && id > 0 && id < sIndivPropStart) return memRead32(sCpvStart + 4 * id);
    accelError("[** Programming error: tried to read (something) **]");
    return 0;
}

glui32 func_6_rv__pr(glui32 argc, const glui32 *argv) {
    glui32 obj = arg(argc, argv, 0), id = arg(argc, argv, 1);
    PropEntry prop = getProp(obj, id);
    if (prop.address) return memRead32(entryWord32(prop, kPropDataOffset));
    return defaultValue(argc, id);
}

glui32 func_7_op__pr(glui32 argc, const glui32 *argv) {
    glui32 obj = arg(argc, argv, 0), id = arg(argc, argv, 1);
    switch (zRegion(obj)) {
    case 3:
        // Strings provide print and print_to_array.
        return id == sIndivPropStart + 6 || id == sIndivPropStart + 7;
    case 2:
        // Routines provide call.
        return id == sIndivPropStart + 5;
    case 1:
        break;
    default:
        return 0;
    }
    if (isMetaclassProp(id) && objIsClass(obj)) return 1;
    return raPr(obj, id) != 0;
}

} // namespace

void init_accel(void) {
    if (gAccelTable) {
        for (glui32 b = 0; b < kAccelBuckets; b++) {
            AccelEntry *e = gAccelTable[b];
            while (e) {
                AccelEntry *next = e->next;
                free(e);
                e = next;
            }
        }
        free(gAccelTable);
        gAccelTable = nullptr;
    }
    sClassesTable = sIndivPropStart = sClassMetaclass = sObjectMetaclass = 0;
    sRoutineMetaclass = sStringMetaclass = sSelf = sCpvStart = sNumAttrBytes = 0;
    sSelfReadable = false;
    sClassWordOffset = kObjClassOffset;
    sObjectHeaderBytes = objectHeaderBytes(0);
    for (KeptSearch &kept : sKeptSearches) kept = KeptSearch{};
}

AccelFunc accel_find_func(glui32 index) {
    switch (index) {
    case 1: return func_1_z__region;
    case 2: return func_2_cp__tab;
    case 3: return func_3_ra__pr;
    case 4: return func_4_rl__pr;
    case 5: return func_5_oc__cl;
    case 6: return func_6_rv__pr;
    case 7: return func_7_op__pr;
    default: return nullptr;
    }
}

void accel_set_func(glui32 index, glui32 address) {
    glui32 type = memRead8(address);
    if (type != 0xC0 && type != 0xC1) fatalError(kErrAccelNotAFunction);
    if (!gAccelTable) {
        gAccelTable = (AccelEntry **)calloc(kAccelBuckets, sizeof(AccelEntry *));
        if (!gAccelTable) fatalError(kErrAccelTableAlloc);
    }
    AccelFunc func = accel_find_func(index);
    AccelEntry **bucket = &gAccelTable[address % kAccelBuckets];
    for (AccelEntry *e = *bucket; e; e = e->next) {
        if (e->address == address) {
            e->func = func;
            return;
        }
    }
    if (!func) return;
    AccelEntry *e = (AccelEntry *)malloc(sizeof(AccelEntry));
    if (!e) fatalError(kErrAccelEntryAlloc);
    *e = AccelEntry{address, func, *bucket};
    *bucket = e;
}

void accel_set_param(glui32 index, glui32 value) {
    switch (index) {
    case 0: sClassesTable = value; break;
    case 1: sIndivPropStart = value; break;
    case 2: sClassMetaclass = value; break;
    case 3: sObjectMetaclass = value; break;
    case 4: sRoutineMetaclass = value; break;
    case 5: sStringMetaclass = value; break;
    case 6:
        sSelf = value;
        // Memory never ends below ENDMEM, and the image never changes.
        sSelfReadable = readsFromImage(value) || uint64_t(value) + 4 <= gOriginalEndMem;
        break;
    case 7:
        sNumAttrBytes = value;
        // The class word follows the attribute bytes (read through the accessors, the
        // offset wraps around as the address would).
        sClassWordOffset = kObjClassOffset + value;
        sObjectHeaderBytes = objectHeaderBytes(value);
        break;
    case 8: sCpvStart = value; break;
    default: break;
    }
}

// The parameters in accel_set_param's order, as the game set them (the rest is derived).
static const glui32 *const kParams[] = {&sClassesTable,    &sIndivPropStart,   &sClassMetaclass,
                                  &sObjectMetaclass, &sRoutineMetaclass, &sStringMetaclass,
                                  &sSelf,            &sNumAttrBytes,     &sCpvStart};
constexpr glui32 kRoutines = 7; // the routine numbers accel_find_func knows, from 1

static glui32 routineNumber(AccelFunc func) {
    for (glui32 index = 1; index <= kRoutines; index++)
        if (accel_find_func(index) == func) return index;
    return 0;
}

void accelBytes(gli_state_writer &out) {
    for (const glui32 *param : kParams) out.u32(*param);
    std::vector<const AccelEntry *> entries;
    for (glui32 b = 0; gAccelTable && b < kAccelBuckets; b++)
        for (const AccelEntry *e = gAccelTable[b]; e; e = e->next) entries.push_back(e);
    out.u32(glui32(entries.size()));
    for (const AccelEntry *e : entries) {
        out.u32(e->address);
        out.u32(routineNumber(e->func));
    }
}

bool accelFromBytes(gli_state_reader &in) {
    glui32 params[std::size(kParams)];
    for (glui32 &param : params) param = in.u32();
    const glui32 count = in.count(8);
    std::vector<std::pair<glui32, glui32>> entries(count);
    for (auto &[address, index] : entries) {
        address = in.u32();
        index = in.u32();
        in.check(index <= kRoutines);
    }
    if (!in.ok) return false;
    init_accel();
    for (size_t i = 0; i < std::size(kParams); i++) accel_set_param(glui32(i), params[i]);
    if (entries.empty()) return true;
    gAccelTable = (AccelEntry **)calloc(kAccelBuckets, sizeof(AccelEntry *));
    if (!gAccelTable) fatalError(kErrAccelTableAlloc);
    // Each chain is built again in its order: entries were written head first.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        AccelEntry *e = (AccelEntry *)malloc(sizeof(AccelEntry));
        if (!e) fatalError(kErrAccelEntryAlloc);
        AccelEntry **bucket = &gAccelTable[it->first % kAccelBuckets];
        *e = AccelEntry{it->first, accel_find_func(it->second), *bucket};
        *bucket = e;
    }
    return true;
}
