// accel.cpp: the registry of accelerated function addresses, the nine parameters and the
// seven native routines of the game's run-time library. The routines read the object
// layout only through the memory accessors, so a bad object address is a memory error,
// never a stray host access.

#include "accel.h"

#include <stdlib.h>

#include <vector>

#include "fatal.h"
#include "memory.h"
#include "search.h"
#include "tbstate.h"

AccelEntry **gAccelTable = nullptr; // the registry, null until the first accelfunc

static glui32 sClassesTable = 0;     // address of the table of class objects
static glui32 sIndivPropStart = 0;   // first individual property number
static glui32 sClassMetaclass = 0;   // the Class metaclass object
static glui32 sObjectMetaclass = 0;  // the Object metaclass object
static glui32 sRoutineMetaclass = 0; // the Routine metaclass object
static glui32 sStringMetaclass = 0;  // the String metaclass object
static glui32 sSelf = 0;             // address of the game variable holding self
static glui32 sNumAttrBytes = 0;     // attribute bytes in an object
static glui32 sCpvStart = 0;         // address of the common property default values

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

inline bool objIsClass(glui32 obj) {
    return memRead32(obj + kObjClassOffset + sNumAttrBytes) == sClassMetaclass;
}

// 1 object, 2 function, 3 string, 0 anything else.
glui32 zRegion(glui32 addr) {
    if (addr < 36 || addr >= gEndMem) return 0;
    glui32 type = memRead8(addr);
    if (type >= 0xE0) return 3;
    if (type >= 0xC0) return 2;
    if (type >= 0x70 && type <= 0x7F && addr >= gRamStart) return 1;
    return 0;
}

// The property entry of id in the table of obj, an object: a binary search of its entries.
inline glui32 objectPropEntry(glui32 obj, glui32 id) {
    glui32 table = memRead32(obj + kObjPropTableOffset);
    if (table == 0) return 0;
    glui32 count = memRead32(table);
    return searchTwoByteKeys(id, table + 4, kPropEntrySize, count);
}

glui32 cpTab(glui32 obj, glui32 id) {
    if (zRegion(obj) != 1) {
        accelError("[** Programming error: tried to find the \".\" of (something) **]");
        return 0;
    }
    return objectPropEntry(obj, id);
}

glui32 ocCl(glui32 obj, glui32 cla);

// The entry prop (0 for none) of id found for obj, as the game may see it: a class shows only
// the properties every class provides, unless id named an inherited one; a private property
// only to obj itself as self.
inline glui32 visibleProp(glui32 obj, glui32 id, glui32 prop, bool inherited) {
    if (prop == 0) return 0;
    if (objIsClass(obj) && !inherited && !isMetaclassProp(id)) return 0;
    if (memRead32(sSelf) != obj && (memRead8(prop + kPropFlagsOffset) & 1)) return 0;
    return prop;
}

// The property entry of obj for id as the game may see it, or 0. An id of 0x10000 or above
// names the property id >> 16 of the class in slot id & 0xFFFF of the classes table.
glui32 getProp(glui32 obj, glui32 id) {
    bool inherited = false;
    if (id >= 0x10000) {
        glui32 cla = memRead32(sClassesTable + 4 * (id & 0xFFFF));
        if (!ocCl(obj, cla)) return 0;
        id >>= 16;
        obj = cla;
        inherited = true;
    }
    return visibleProp(obj, id, cpTab(obj, id), inherited);
}

glui32 raPr(glui32 obj, glui32 id) {
    glui32 prop = getProp(obj, id);
    return prop ? memRead32(prop + kPropDataOffset) : 0;
}

glui32 ocCl(glui32 obj, glui32 cla) {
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
    if (cla == sClassMetaclass) return objIsClass(obj) || isMetaclassObject(obj);
    if (cla == sObjectMetaclass) return !(objIsClass(obj) || isMetaclassObject(obj));
    if (cla == sStringMetaclass || cla == sRoutineMetaclass) return 0;
    if (!objIsClass(cla)) {
        accelError("[** Programming error: tried to apply 'ofclass' with non-class **]");
        return 0;
    }
    // Property 2 lists the classes of an object (obj is one: the lookup needs no check).
    glui32 prop = visibleProp(obj, 2, objectPropEntry(obj, 2), false);
    if (prop == 0) return 0;
    glui32 list = memRead32(prop + kPropDataOffset);
    if (list == 0) return 0;
    glui32 words = memRead16(prop + kPropLengthOffset);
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
    return cpTab(arg(argc, argv, 0), arg(argc, argv, 1));
}

glui32 func_3_ra__pr(glui32 argc, const glui32 *argv) {
    return raPr(arg(argc, argv, 0), arg(argc, argv, 1));
}

glui32 func_4_rl__pr(glui32 argc, const glui32 *argv) {
    glui32 prop = getProp(arg(argc, argv, 0), arg(argc, argv, 1));
    return prop ? 4 * memRead16(prop + kPropLengthOffset) : 0;
}

glui32 func_5_oc__cl(glui32 argc, const glui32 *argv) {
    return ocCl(arg(argc, argv, 0), arg(argc, argv, 1));
}

glui32 func_6_rv__pr(glui32 argc, const glui32 *argv) {
    glui32 obj = arg(argc, argv, 0), id = arg(argc, argv, 1);
    glui32 prop = getProp(obj, id);
    if (prop) return memRead32(memRead32(prop + kPropDataOffset));
    // A common property the object lacks reads its default value.
    if (argc >= 2 && id > 0 && id < sIndivPropStart) return memRead32(sCpvStart + 4 * id);
    accelError("[** Programming error: tried to read (something) **]");
    return 0;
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
    sRoutineMetaclass = sStringMetaclass = sSelf = sNumAttrBytes = sCpvStart = 0;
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
    case 6: sSelf = value; break;
    case 7: sNumAttrBytes = value; break;
    case 8: sCpvStart = value; break;
    default: break;
    }
}

// The parameters in accel_set_param's order.
static glui32 *const kParams[] = {&sClassesTable,    &sIndivPropStart,   &sClassMetaclass,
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
    for (size_t i = 0; i < std::size(kParams); i++) *kParams[i] = params[i];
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
