// gi_dispa.cpp: the Glk dispatch layer: the class, constant and function tables, prototype
// lookup, and gidispatch_call, which unpacks uniform argument slots into a call of the
// library function and writes out-values and the result back into the slots.
// (The registry hooks and their setters live with the library core.)

#include <cstddef>
#include <iterator>
#include <tuple>
#include <type_traits>
#include <utility>

#include "gi_dispa.h"
#include "gi_dispa_tables.h"
#include "glk.h"

// The three tables are constant; the pointers the count/get calls hand out are read-only by
// contract (the dispatch API's types are not const-qualified).
static gidispatch_intconst_t class_table[] = {
    {"fileref", gidisp_Class_Fileref},
    {"schannel", gidisp_Class_Schannel},
    {"stream", gidisp_Class_Stream},
    {"window", gidisp_Class_Window},
};

static gidispatch_intconst_t intconstant_table[] = {
#define TB_INTCONST_ROW(name) {#name, (glui32)(name)},
    GIDISPATCH_INTCONSTANTS(TB_INTCONST_ROW)
#undef TB_INTCONST_ROW
};

static gidispatch_function_t function_table[] = {
#define TB_FUNCTION_ROW(id, name, proto) {id, reinterpret_cast<void *>(glk_##name), #name},
#define TB_FUNCTION_ROW_NODISPATCH(id, name) TB_FUNCTION_ROW(id, name, "")
    GIDISPATCH_FUNCTIONS(TB_FUNCTION_ROW, TB_FUNCTION_ROW_NODISPATCH)
#undef TB_FUNCTION_ROW_NODISPATCH
#undef TB_FUNCTION_ROW
};

static_assert(std::size(class_table) == 4);
static_assert(std::size(intconstant_table) == GIDISPATCH_INTCONST_COUNT);
static_assert(std::size(function_table) == GIDISPATCH_FUNCTION_COUNT);

namespace {

// The function numbers must ascend for the binary search.
constexpr glui32 kFunctionIds[] = {
#define TB_FUNCTION_ID(id, name, proto) id,
#define TB_FUNCTION_ID_NODISPATCH(id, name) id,
    GIDISPATCH_FUNCTIONS(TB_FUNCTION_ID, TB_FUNCTION_ID_NODISPATCH)
#undef TB_FUNCTION_ID_NODISPATCH
#undef TB_FUNCTION_ID
};

constexpr bool idsAscend() {
    for (std::size_t i = 1; i < sizeof(kFunctionIds) / sizeof(kFunctionIds[0]); i++)
        if (kFunctionIds[i - 1] >= kFunctionIds[i])
            return false;
    return true;
}
static_assert(idsAscend(), "the function list must be in ascending order of number");

// ---------------------------------------------------------------------------------------
// Prototypes parsed at compile time. Each case of gidispatch_call is generated from its row:
// the prototype fixes the slot layout, the library function's C++ signature fixes the types,
// and the two are checked against each other by static_asserts, so that a row whose
// prototype disagrees with its function does not compile.

// A prototype string usable as a template argument.
template <std::size_t N> struct ProtoText {
    char text[N];
    constexpr ProtoText(const char (&s)[N]) {
        for (std::size_t i = 0; i < N; i++)
            text[i] = s[i];
    }
};

// The four structure shapes, by their text in a prototype.
enum Shape { kNoShape, kStreamResult, kEvent, kTimeval, kDate };

constexpr const char *kShapeText[] = {"", "[2IuIu]", "[4IuQaIuIu]", "[3IsIuIs]",
                                      "[8IsIsIsIsIsIsIsIs]"};

// One argument description as the shared reader (gi_dispa.h) gives it, with the structure
// shape it names. The text pointer of the reader is cleared: a layout holds no pointers.
struct Desc : gidispatch_argdesc_t {
    int shape = kNoShape;
};

constexpr int kMaxDescs = 8;

struct Layout {
    int count = 0; // descriptions, the return value included
    Desc desc[kMaxDescs]{};
    int params = 0;                     // parameters of the library function
    int paramDesc[kMaxDescs * 2]{};     // the description each parameter comes from
    bool paramIsCount[kMaxDescs * 2]{}; // the element count that follows an array
    int retDesc = -1;                   // the return value's description, or -1
};

constexpr bool textAt(const char *p, const char *word) {
    for (; *word; p++, word++)
        if (*p != *word)
            return false;
    return true;
}

// A malformed prototype reaches this call, which cannot be evaluated at compile time, so the
// row fails to compile.
void badPrototype() {}

constexpr Layout parsePrototype(const char *p) {
    Layout L;
    if (*p < '0' || *p > '9')
        badPrototype();
    L.count = int(gidispatch_read_count(p));
    if (L.count > kMaxDescs)
        badPrototype();
    for (int k = 0; k < L.count; k++) {
        Desc &d = L.desc[k];
        if (!gidispatch_read_arg(p, d))
            badPrototype();
        if (d.type == '[') {
            // The structure must be one of the four shapes; body is just after its "[".
            for (int s = kStreamResult; s <= kDate; s++)
                if (textAt(d.body - 1, kShapeText[s]))
                    d.shape = s;
            if (d.shape == kNoShape || !d.ref || d.array)
                badPrototype();
        }
        d.body = nullptr;
        if (d.array && (!d.ref || d.retval))
            badPrototype();
        if (d.retval) {
            if (k != L.count - 1)
                badPrototype();
            L.retDesc = k;
            continue;
        }
        L.paramDesc[L.params++] = k;
        if (d.array) {
            L.paramDesc[L.params] = k;
            L.paramIsCount[L.params++] = true;
        }
    }
    if (*p == ':')
        p++;
    if (*p != 0)
        badPrototype();
    return L;
}

// The C++ type of a plain value of type t with letter c.
template <char t, char c> struct ValueType;
template <> struct ValueType<'I', 'u'> { using type = glui32; };
template <> struct ValueType<'I', 's'> { using type = glsi32; };
template <> struct ValueType<'C', 'u'> { using type = unsigned char; };
template <> struct ValueType<'C', 's'> { using type = signed char; };
template <> struct ValueType<'C', 'n'> { using type = char; };
template <> struct ValueType<'Q', 'a'> { using type = winid_t; };
template <> struct ValueType<'Q', 'b'> { using type = strid_t; };
template <> struct ValueType<'Q', 'c'> { using type = frefid_t; };
template <> struct ValueType<'Q', 'd'> { using type = schanid_t; };
template <> struct ValueType<'S', 0> { using type = const char *; };
template <> struct ValueType<'U', 0> { using type = const glui32 *; };
template <> struct ValueType<'[', 0> { using type = void; }; // checked through shapeOf instead

// Reads a plain value of type T from its slot, by the union member of its type.
template <typename T> T fromSlot(const gluniversal_t &s) {
    if constexpr (std::is_same_v<T, glui32>)
        return s.uint;
    else if constexpr (std::is_same_v<T, glsi32>)
        return s.sint;
    else if constexpr (std::is_same_v<T, unsigned char>)
        return s.uch;
    else if constexpr (std::is_same_v<T, signed char>)
        return s.sch;
    else if constexpr (std::is_same_v<T, char>)
        return s.ch;
    else if constexpr (std::is_same_v<T, const char *>)
        return s.charstr;
    else if constexpr (std::is_same_v<T, const glui32 *>)
        return s.unicharstr;
    else
        return static_cast<T>(s.opaqueref); // an object
}

// Writes a plain value of type T into its slot.
template <typename T> void toSlot(gluniversal_t &s, T v) {
    if constexpr (std::is_same_v<T, glui32>)
        s.uint = v;
    else if constexpr (std::is_same_v<T, glsi32>)
        s.sint = v;
    else if constexpr (std::is_same_v<T, unsigned char>)
        s.uch = v;
    else if constexpr (std::is_same_v<T, signed char>)
        s.sch = v;
    else if constexpr (std::is_same_v<T, char>)
        s.ch = v;
    else
        s.opaqueref = static_cast<void *>(v); // an object
}

// The prototype shape of each structure type.
template <typename S> constexpr int shapeOf = kNoShape;
template <> constexpr int shapeOf<stream_result_t> = kStreamResult;
template <> constexpr int shapeOf<event_t> = kEvent;
template <> constexpr int shapeOf<glktimeval_t> = kTimeval;
template <> constexpr int shapeOf<glkdate_t> = kDate;

// The members of each structure in slot order, visited alike for loading and storing.
template <typename S, typename F> void forEachMember(S &s, F visit) {
    using T = std::remove_const_t<S>;
    if constexpr (std::is_same_v<T, stream_result_t>) {
        visit(s.readcount); visit(s.writecount);
    } else if constexpr (std::is_same_v<T, event_t>) {
        visit(s.type); visit(s.win); visit(s.val1); visit(s.val2);
    } else if constexpr (std::is_same_v<T, glktimeval_t>) {
        visit(s.high_sec); visit(s.low_sec); visit(s.microsec);
    } else {
        static_assert(std::is_same_v<T, glkdate_t>);
        visit(s.year); visit(s.month); visit(s.day); visit(s.weekday);
        visit(s.hour); visit(s.minute); visit(s.second); visit(s.microsec);
    }
}
template <typename S> void loadStruct(S &s, const gluniversal_t *m) {
    forEachMember(s, [&m](auto &member) {
        member = fromSlot<std::remove_reference_t<decltype(member)>>(*m++);
    });
}
template <typename S> void storeStruct(const S &s, gluniversal_t *m) {
    forEachMember(s, [&m](const auto &member) { toSlot(*m++, member); });
}

// Where each description's slots start in one call: the first slot after its flag, or -1
// when the reference is null. Later positions depend on which earlier references are null.
struct Walk {
    int pos[kMaxDescs];
};

template <const Layout &L> Walk walkSlots(const gluniversal_t *slots) {
    Walk w{};
    int n = 0;
    for (int k = 0; k < L.count; k++) {
        const Desc &d = L.desc[k];
        if (d.ref && slots[n++].ptrflag == 0) {
            w.pos[k] = -1;
            continue;
        }
        w.pos[k] = n;
        n += d.array ? 2 : d.type == '[' ? d.members : 1;
    }
    return w;
}

// What a call needs besides the value passed: the local structure (or object) an out- or
// in-reference points to, which lives until the copy-back.
template <typename T>
constexpr bool kNeedsLocal = std::is_pointer_v<T> &&
                             (shapeOf<std::remove_pointer_t<T>> != kNoShape ||
                              std::is_pointer_v<std::remove_pointer_t<T>>);
struct NoLocal {};
template <typename T> struct LocalOf { std::remove_pointer_t<T> v{}; };
template <typename T> using Local = std::conditional_t<kNeedsLocal<T>, LocalOf<T>, NoLocal>;

// Parameter P of the library function: fetched from the slots before the call, copied back
// after it.
template <const Layout &L, int P, typename T> struct Param {
    static constexpr const Desc &d = L.desc[L.paramDesc[P]];
    static constexpr int k = L.paramDesc[P];
    using V = typename ValueType<d.type, d.letter>::type; // the type of a value or element
    T value{};
    [[no_unique_address]] Local<T> local;

    void load(gluniversal_t *slots, const Walk &w) {
        const int pos = w.pos[k];
        if constexpr (L.paramIsCount[P]) {
            static_assert(std::is_same_v<T, glui32>, "an array's count is a glui32");
            value = pos >= 0 ? slots[pos + 1].uint : 0;
        } else if constexpr (d.array) {
            using Elem = std::remove_pointer_t<T>;
            static_assert(std::is_pointer_v<T> && std::is_same_v<std::remove_const_t<Elem>, V>,
                          "array element type differs from the prototype");
            static_assert(!d.passout || !std::is_const_v<Elem>, "a written array cannot be const");
            value = pos >= 0 ? static_cast<T>(slots[pos].array) : nullptr;
        } else if constexpr (d.type == '[') {
            static_assert(std::is_pointer_v<T> && shapeOf<std::remove_pointer_t<T>> == d.shape,
                          "structure type differs from the prototype");
            value = nullptr;
            if (pos >= 0) {
                if constexpr (d.passin)
                    loadStruct(local.v, slots + pos);
                value = &local.v;
            }
        } else if constexpr (d.ref) {
            // An out-reference to a plain value: the library writes an integer into the slot
            // itself; an object goes through a local of its own type and is copied back.
            static_assert(d.passout && !d.passin, "only out-references to plain values occur");
            static_assert(std::is_same_v<T, V *>, "referenced type differs from the prototype");
            static_assert(d.type == 'I' || d.type == 'Q', "only integers and objects occur");
            value = nullptr;
            if (pos >= 0) {
                if constexpr (d.type == 'I') {
                    value = &slots[pos].uint;
                } else {
                    // Starts as the slot holds it, so a call that writes nothing leaves the
                    // slot as it was, exactly as if it had been passed the slot itself.
                    local.v = static_cast<V>(slots[pos].opaqueref);
                    value = &local.v;
                }
            }
        } else {
            static_assert(std::is_same_v<T, V>, "value type differs from the prototype");
            value = fromSlot<T>(slots[pos]);
        }
    }

    void store(gluniversal_t *slots, const Walk &w) {
        if constexpr (!L.paramIsCount[P] && !d.array && d.type == '[' && d.passout) {
            if (w.pos[k] >= 0)
                storeStruct(local.v, slots + w.pos[k]);
        } else if constexpr (!L.paramIsCount[P] && !d.array && d.ref && d.type == 'Q') {
            if (w.pos[k] >= 0)
                slots[w.pos[k]].opaqueref = static_cast<void *>(local.v);
        }
        (void)slots;
        (void)w;
    }
};

template <const Layout &L, typename R, typename... A, std::size_t... I>
void invoke(R (*fn)(A...), gluniversal_t *slots, std::index_sequence<I...>) {
    static_assert(sizeof...(A) == L.params, "argument count differs from the prototype");
    const Walk w = walkSlots<L>(slots);
    std::tuple<Param<L, I, A>...> params;
    (std::get<I>(params).load(slots, w), ...);
    if constexpr (std::is_void_v<R>) {
        static_assert(L.retDesc < 0, "the prototype has a return value, the function none");
        fn(std::get<I>(params).value...);
    } else {
        static_assert(L.retDesc >= 0, "the function returns a value, the prototype none");
        static_assert(
            std::is_same_v<
                R, typename ValueType<L.desc[L.retDesc].type, L.desc[L.retDesc].letter>::type>,
            "return type differs from the prototype");
        R result = fn(std::get<I>(params).value...);
        if (w.pos[L.retDesc] >= 0)
            toSlot<R>(slots[w.pos[L.retDesc]], result);
    }
    (std::get<I>(params).store(slots, w), ...);
}

template <ProtoText P> struct Parsed { static constexpr Layout layout = parsePrototype(P.text); };

template <ProtoText P, typename R, typename... A>
void callGlk(R (*fn)(A...), gluniversal_t *slots) {
    invoke<Parsed<P>::layout>(fn, slots, std::index_sequence_for<A...>{});
}

} // namespace

namespace {

// Row index of a published table, or null past its end.
template <typename T, std::size_t N> T *tableRow(T (&table)[N], glui32 index) {
    return index < N ? &table[index] : nullptr;
}

} // namespace

glui32 gidispatch_count_classes(void) { return glui32(std::size(class_table)); }
gidispatch_intconst_t *gidispatch_get_class(glui32 index) { return tableRow(class_table, index); }

glui32 gidispatch_count_intconst(void) { return glui32(std::size(intconstant_table)); }
gidispatch_intconst_t *gidispatch_get_intconst(glui32 index) {
    return tableRow(intconstant_table, index);
}

glui32 gidispatch_count_functions(void) { return glui32(std::size(function_table)); }
gidispatch_function_t *gidispatch_get_function(glui32 index) {
    return tableRow(function_table, index);
}

// A binary search over the id-ordered table. The window [bot, top) can close up entirely
// (bot == top) when id lies above every number, so that case is checked before the probe,
// which would otherwise read the row past the end of the table.
gidispatch_function_t *gidispatch_get_function_by_id(glui32 id) {
    int bot = 0;
    int top = (int)gidispatch_count_functions();
    for (;;) {
        if (bot >= top)
            return nullptr;
        const int val = (bot + top) / 2;
        gidispatch_function_t *func = &function_table[val];
        if (func->id == id)
            return func;
        if (bot >= top - 1)
            return nullptr;
        if (func->id < id)
            bot = val + 1;
        else
            top = val;
    }
}

// The macros of the two switches are defined outside them so that each stays on one line.
#define TB_PROTOTYPE_CASE(id, name, proto)                                                         \
    case id:                                                                                       \
        return proto;
#define TB_NO_CASE(id, name)
#define TB_CALL_CASE(id, name, proto)                                                              \
    case id: callGlk<proto>(glk_##name, arglist); break;

const char *gidispatch_prototype(glui32 funcnum) {
    switch (funcnum) {
        GIDISPATCH_FUNCTIONS(TB_PROTOTYPE_CASE, TB_NO_CASE)
    default: return nullptr;
    }
}

void gidispatch_call(glui32 funcnum, glui32 numargs, gluniversal_t *arglist) {
    (void)numargs; // the prototype alone fixes the layout
    switch (funcnum) {
        GIDISPATCH_FUNCTIONS(TB_CALL_CASE, TB_NO_CASE)
    default: break;
    }
}
