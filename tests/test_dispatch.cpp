// test_dispatch.cpp: the dispatch layer: its three tables, the lookups by number, the
// prototypes, and the slot layout of gidispatch_call: values, null and present references,
// arrays, out-references, the four structure shapes and where the result lands.

#include <gtest/gtest.h>

#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "gi_dispa.h"
#include "run.h"
#include "tamblinglk.h"

namespace {

// Fills a flat slot array in the order a prototype string describes, makes a library call by
// number, then checks both the slots that must change and those that must keep their marker. The
// layout depends on the values: an optional reference has one flag slot, and its own slots exist
// only when the flag is 1, so an absent one moves everything after it down. The table and reader
// tests check the numbers and prototype strings that those calls rest on. Calls that wait for
// input run through runInChild with a prepared input text, and the parent compares what the child
// reports.
constexpr glui32 kUntouched = 0xDEADBEEF;

// A slot array of which every slot is marked, so that a slot the call must leave alone can
// be told from one it wrote.
struct Slots {
    gluniversal_t s[24];
    Slots() {
        for (gluniversal_t &slot : s) {
            // The order matters because the members share storage. Clearing the pointer gives a
            // defined value to the bytes that uint does not cover where pointers are wider than 32
            // bits; done second, it would wipe out the marker.
            slot.opaqueref = nullptr;
            slot.uint = kUntouched;
        }
    }
    gluniversal_t &operator[](int i) { return s[i]; }
    // The argument count goes in as 0 here, which is enough because the call does not look at it;
    // ArgumentCountIsNotConsulted checks that with other counts.
    void call(glui32 funcnum) { gidispatch_call(funcnum, 0, s); }
};

gluniversal_t u(glui32 v) {
    gluniversal_t slot;
    // As in Slots, the pointer is cleared first, so that u(0) also reads as a null reference and
    // no stray upper bytes are left beside a small number.
    slot.opaqueref = nullptr;
    slot.uint = v;
    return slot;
}

gluniversal_t ptr(void *p) {
    gluniversal_t slot;
    slot.opaqueref = p;
    return slot;
}

// The numbers of the function table, as the Glk API assigns them.
const std::set<glui32> kAllNumbers = {
    0x0001, 0x0002, 0x0003, 0x0004, 0x0005, 0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026,
    0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F, 0x0030, 0x0040, 0x0041,
    0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047, 0x0048, 0x0049, 0x0060, 0x0061, 0x0062, 0x0063,
    0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0080, 0x0081, 0x0082, 0x0083, 0x0084, 0x0085, 0x0086,
    0x0087, 0x0090, 0x0091, 0x0092, 0x00A0, 0x00A1, 0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00C0, 0x00C1,
    0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00E0, 0x00E1, 0x00E2, 0x00E8, 0x00E9,
    0x00EA, 0x00EB, 0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F7, 0x00F8, 0x00F9, 0x00FA, 0x00FB,
    0x00FC, 0x00FD, 0x00FE, 0x00FF, 0x0100, 0x0101, 0x0102, 0x0103, 0x0120, 0x0121, 0x0122, 0x0123,
    0x0124, 0x0128, 0x0129, 0x012A, 0x012B, 0x012C, 0x012D, 0x0130, 0x0131, 0x0132, 0x0138, 0x0139,
    0x013A, 0x0140, 0x0141, 0x0150, 0x0151, 0x0160, 0x0161, 0x0168, 0x0169, 0x016A, 0x016B, 0x016C,
    0x016D, 0x016E, 0x016F};

// Rows are ordered by class name, while val holds the class number, so index and value must not be
// mixed up: index 0 is fileref with value 2, and index 3 is window with value 0.
TEST(DispatchTables, ClassesInTheirOrder) {
    ASSERT_EQ(gidispatch_count_classes(), 4u);
    const char *names[] = {"fileref", "schannel", "stream", "window"};
    const glui32 values[] = {2, 3, 1, 0};
    for (glui32 i = 0; i < 4; i++) {
        ASSERT_NE(gidispatch_get_class(i), nullptr);
        EXPECT_STREQ(gidispatch_get_class(i)->name, names[i]);
        EXPECT_EQ(gidispatch_get_class(i)->val, values[i]);
    }
    // 4 is the first index past the end. 0xFFFFFFFF would turn into -1 under a signed comparison
    // and slip past a check for the upper bound alone.
    EXPECT_EQ(gidispatch_get_class(4), nullptr);
    EXPECT_EQ(gidispatch_get_class(0xFFFFFFFF), nullptr);
}

struct ConstCase {
    glui32 index;
    const char *name;
    glui32 val;
};

// Names are in byte order, so capitals come before small letters (stylehint_Weight at 103,
// stylehint_just_RightFlush at 107) and keycode_Func10 follows keycode_Func1 directly. Adding or
// dropping one constant moves the index of every later row, which the samples spread over the
// groups would show.
TEST(DispatchTables, ConstantsInTheOrderOfEnumeration) {
    ASSERT_EQ(gidispatch_count_intconst(), 125u);
    const std::vector<ConstCase> cases = {
        {0, "evtype_Arrange", 5},
        {9, "evtype_VolumeNotify", 9},
        {10, "filemode_Read", 2},
        {18, "fileusage_TextMode", 256},
        {21, "gestalt_CharInput", 1},
        {46, "gestalt_Version", 0},
        {47, "imagealign_InlineCenter", 3},
        {51, "imagealign_InlineUp", 1}, // last of its group
        {52, "keycode_Delete", 0xfffffff9},
        {56, "keycode_Func1", 0xffffffef},
        {57, "keycode_Func10", 0xffffffe6},
        {68, "keycode_Home", 0xfffffff4},
        {70, "keycode_MAXVAL", 28},
        {76, "keycode_Unknown", 0xffffffff},
        {78, "seekmode_Current", 1},
        {86, "style_NUMSTYLES", 11},
        {92, "style_User2", 10},
        {103, "stylehint_Weight", 4},
        {107, "stylehint_just_RightFlush", 3},
        {113, "winmethod_DivisionMask", 240},
        {115, "winmethod_Left", 0},
        {116, "winmethod_NoBorder", 256},
        {124, "wintype_TextGrid", 4},
    };
    for (const ConstCase &c : cases) {
        const gidispatch_intconst_t *row = gidispatch_get_intconst(c.index);
        // Ends the test on a missing row, since the next two checks read through the pointer.
        ASSERT_NE(row, nullptr);
        EXPECT_STREQ(row->name, c.name) << "row " << c.index;
        EXPECT_EQ(row->val, c.val) << c.name;
    }
    // A set keeps one copy of equal names, so 125 inserts leaving 125 entries means that no name
    // occurs twice.
    std::set<std::string> names;
    for (glui32 i = 0; i < 125; i++)
        names.insert(gidispatch_get_intconst(i)->name);
    EXPECT_EQ(names.size(), 125u);
    EXPECT_EQ(gidispatch_get_intconst(125), nullptr);
}

// Strict ascent rules out duplicates and misplaced rows; comparing the collected numbers with
// kAllNumbers then rules out gaps and extra rows.
TEST(DispatchTables, FunctionsAscendAndNameTheirLibraryFunction) {
    ASSERT_EQ(gidispatch_count_functions(), 123u);
    std::set<glui32> seen;
    for (glui32 i = 0; i < 123; i++) {
        const gidispatch_function_t *row = gidispatch_get_function(i);
        ASSERT_NE(row, nullptr);
        // Row 0 has no row before it, and i - 1 on an unsigned 0 would wrap to 0xFFFFFFFF, for
        // which the lookup gives null.
        if (i > 0) {
            EXPECT_LT(gidispatch_get_function(i - 1)->id, row->id);
        }
        EXPECT_NE(row->fnptr, nullptr);
        // The table stores names without their prefix: the row named window_iterate points to
        // glk_window_iterate.
        EXPECT_NE(strncmp(row->name, "glk_", 4), 0) << row->name;
        seen.insert(row->id);
    }
    EXPECT_EQ(seen, kAllNumbers);
    EXPECT_EQ(gidispatch_get_function(123), nullptr);

    const gidispatch_function_t *iterate = gidispatch_get_function_by_id(0x0020);
    ASSERT_NE(iterate, nullptr);
    EXPECT_STREQ(iterate->name, "window_iterate");
    EXPECT_EQ(iterate->fnptr, reinterpret_cast<void *>(glk_window_iterate));
    // 0x0002 has a row and a function pointer here, although it has no prototype and
    // gidispatch_call does nothing for it, as later tests check.
    EXPECT_EQ(gidispatch_get_function_by_id(0x0002)->fnptr,
              reinterpret_cast<void *>(glk_set_interrupt_handler));
    EXPECT_EQ(gidispatch_get_function(122)->fnptr,
              reinterpret_cast<void *>(glk_date_to_simple_time_local));
}

TEST(DispatchLookup, ByIdFindsEveryNumberAndNothingElse) {
    // The range runs well past 0x016F, the highest number in use, and covers the gaps between the
    // groups. A search that returned the nearest row instead of an exact match would fail on a gap
    // such as 0x0006.
    for (glui32 id = 0; id < 0x400; id++) {
        const gidispatch_function_t *row = gidispatch_get_function_by_id(id);
        if (kAllNumbers.count(id)) {
            ASSERT_NE(row, nullptr) << std::hex << id;
            EXPECT_EQ(row->id, id);
        } else {
            EXPECT_EQ(row, nullptr) << std::hex << id;
        }
    }
    EXPECT_STREQ(gidispatch_get_function_by_id(0x0049)->name, "stream_open_resource");
    EXPECT_STREQ(gidispatch_get_function_by_id(0x00F4)->name, "schannel_create_ext");
    EXPECT_STREQ(gidispatch_get_function_by_id(0x0123)->name, "buffer_canon_decompose_uni");
    EXPECT_STREQ(gidispatch_get_function_by_id(0x0001)->name, "exit");
    EXPECT_STREQ(gidispatch_get_function_by_id(0x016F)->name, "date_to_simple_time_local");
    EXPECT_EQ(gidispatch_get_function_by_id(0x0006), nullptr);
    EXPECT_EQ(gidispatch_get_function_by_id(0xFFFFFFFF), nullptr);
}

TEST(DispatchLookup, PrototypesExistForEveryDispatchableNumber) {
    for (glui32 id = 0; id < 0x400; id++) {
        // 0x0002 is the one number of the table without a prototype, so it is left out of the
        // expectation by name.
        const bool expected = kAllNumbers.count(id) && id != 0x0002;
        EXPECT_EQ(gidispatch_prototype(id) != nullptr, expected) << std::hex << id;
    }
    // The low 16 bits of this number are 0x0004, which has a prototype. A lookup that cut the
    // number short would wrongly find it.
    EXPECT_EQ(gidispatch_prototype(0x10000004), nullptr);
    // The leading number counts the arguments including a result. In "3IuIu:Iu" it covers two
    // numbers and the result after the colon, while in "2Qa<[2IuIu]:" the bare colon at the end
    // means that there is no result. The 2 inside the brackets counts the members of the
    // structure, not arguments.
    const std::vector<std::pair<glui32, std::string>> samples = {
        {0x0001, "0:"},
        {0x0004, "3IuIu:Iu"},
        {0x0005, "4IuIu&#Iu:Iu"},
        {0x0024, "2Qa<[2IuIu]:"},
        {0x0027, "4Qa<Iu<Iu<Qa:"},
        {0x0043, "4&#!CnIuIu:Qb"},
        {0x0061, "4IuSIu:Qc"},
        {0x00A0, "2Cu:Cu"},
        {0x00C0, "1<+[4IuQaIuIu]:"},
        {0x00D0, "3Qa&+#!CnIu:"},
        {0x00F7, "4>+#Qd>+#IuIu:Iu"},
        {0x0129, "1U:"},
        {0x0139, "4&#!IuIuIu:Qb"},
        {0x0151, "2Qa>#Iu:"},
        {0x0168, "2>+[3IsIuIs]<+[8IsIsIsIsIsIsIsIs]:"},
        {0x016F, "3>+[8IsIsIsIsIsIsIsIs]Iu:Is"},
    };
    // The expected side is a std::string, so the comparison is by characters and not by address.
    for (const auto &[id, proto] : samples)
        EXPECT_EQ(gidispatch_prototype(id), proto) << std::hex << id;
}

// ---- The prototype reader ----

struct DescCase {
    const char *text;
    const char *flags; // ref, passin, passout, nullok, array, retained, retval; '-' when off
    char type;
    // Stays 0 for the types S and U, which have no second letter. That is why "UIu" leaves "Iu"
    // unread.
    char letter;
    // Set from the number after an opening bracket, and 0 for a description that is not a
    // structure.
    glui32 members;
    const char *rest; // the text after the description
};
// nullok is on by default, even for a plain "Iu" that is no reference, and is turned off by '+' or
// ':'. '&' switches on both passin and passout. So "&+#!Iu" reads as rio-ar-: a reference going in
// and out, not nullable, an array, retained. A leading ':' counts as an out-reference that is also
// the result, which gives r-o---t.
const DescCase kDescriptions[] = {
    {"Iu", "---n---", 'I', 'u', 0, ""},
    {"CnIu", "---n---", 'C', 'n', 0, "Iu"},
    {"Qd:", "---n---", 'Q', 'd', 0, ":"},
    {"<Iu<Iu:", "r-on---", 'I', 'u', 0, "<Iu:"},
    {">+#QdIu", "ri--a--", 'Q', 'd', 0, "Iu"},
    {"&#!CnIu:", "rionar-", 'C', 'n', 0, "Iu:"},
    {"&+#!Iu", "rio-ar-", 'I', 'u', 0, ""},
    {":Qb", "r-o---t", 'Q', 'b', 0, ""},
    {"S", "---n---", 'S', 0, 0, ""},
    {"UIu", "---n---", 'U', 0, 0, "Iu"},
    {"<+[4IuQaIuIu]:", "r-o----", '[', 0, 4, ":"},
    {">+[3IsIuIs]<+[8IsIs]", "ri-----", '[', 0, 3, "<+[8IsIs]"},
    {"<[2[1Iu]Iu]Iu", "r-on---", '[', 0, 2, "Iu"}, // brackets are counted to the match
    {"Ix", "---n---", 'I', 'x', 0, ""},            // letters are the walk's to check
};

// The letters must stay in the order given at DescCase::flags, because the two strings are
// compared as a whole.
std::string flagsOf(const gidispatch_argdesc_t &d) {
    std::string s;
    s += d.ref ? 'r' : '-';
    s += d.passin ? 'i' : '-';
    s += d.passout ? 'o' : '-';
    s += d.nullok ? 'n' : '-';
    s += d.array ? 'a' : '-';
    s += d.retained ? 'r' : '-';
    s += d.retval ? 't' : '-';
    return s;
}

TEST(DispatchPrototypeReader, ReadsOneDescriptionAndStopsAfterIt) {
    for (const DescCase &c : kDescriptions) {
        SCOPED_TRACE(c.text);
        const char *p = c.text;
        gidispatch_argdesc_t d;
        // The reader moves p forward and fills d. The checks below mean something only after a
        // successful read, so a refusal ends the test.
        ASSERT_TRUE(gidispatch_read_arg(p, d));
        EXPECT_EQ(flagsOf(d), c.flags);
        EXPECT_EQ(d.type, c.type);
        EXPECT_EQ(d.letter, c.letter);
        EXPECT_EQ(d.members, c.members);
        EXPECT_STREQ(p, c.rest);
        if (d.type == '[') {
            // body starts just after the bracket, at the member count. Reading the count moves the
            // pointer it is given, so a copy is used and d.body stays in place for the check of
            // the bracket before it.
            const char *body = d.body;
            EXPECT_EQ(gidispatch_read_count(body), c.members);
            EXPECT_EQ(d.body[-1], '[');
        }
    }
}

TEST(DispatchPrototypeReader, RefusesWhatIsNotADescription) {
    // The refused texts are modifiers with nothing behind them, types whose letter is missing, an
    // unknown type, a stray closing bracket, and brackets that do not close. "[1[1Iu]" opens two
    // and closes one. "0" is a count, which is not a description.
    for (const char *text : {"", "<", "#!", "I", "&+C", "X", "]", "[2IuIu", "[1[1Iu]", "0"}) {
        SCOPED_TRACE(text);
        const char *p = text;
        gidispatch_argdesc_t d;
        EXPECT_FALSE(gidispatch_read_arg(p, d));
    }
}

TEST(DispatchPrototypeReader, EveryPrototypeReadsToItsEnd) {
    for (glui32 id : kAllNumbers) {
        const char *proto = gidispatch_prototype(id);
        // Skips 0x0002, which has no prototype to read.
        if (!proto) continue;
        SCOPED_TRACE(proto);
        const char *p = proto;
        const glui32 count = gidispatch_read_count(p);
        // Comparing with the first character works only for counts of one digit, so this check
        // also holds every prototype to fewer than ten arguments.
        EXPECT_EQ(count, glui32(proto[0] - '0'));
        for (glui32 k = 0; k < count; k++) {
            gidispatch_argdesc_t d;
            ASSERT_TRUE(gidispatch_read_arg(p, d));
            // A result may stand only in the last place, since its slots follow those of all
            // arguments.
            if (d.retval) {
                EXPECT_EQ(k, count - 1);
            }
        }
        // Two endings are valid. With a result, its colon was read as part of the last description
        // and the text is used up; without one, a single colon is left over, as in
        // "1<+[4IuQaIuIu]:".
        EXPECT_TRUE(*p == 0 || (p[0] == ':' && p[1] == 0)) << p;
    }
    // Evaluated by the compiler, so gidispatch_read_count must remain usable in constant
    // expressions. It also covers a count of two digits, which the prototypes above do not have:
    // '1' and '2' give 12, and p stops at 'I'.
    static_assert([] {
        const char *p = "12Iu";
        return gidispatch_read_count(p) == 12 && *p == 'I';
    }());
}

TEST(DispatchCall, GestaltResultFollowsItsFlag) {
    Slots s;
    s[0] = u(gestalt_Version);
    s[1] = u(0);
    // Slot 2 is the flag of the result and slot 3 receives the value. Slot 4 must keep its marker,
    // so that a write one place too far is noticed.
    s[2] = u(1);
    s.call(0x0004);
    EXPECT_EQ(s[3].uint, 0x704u);
    EXPECT_EQ(s[4].uint, kUntouched);
}

TEST(DispatchCall, GestaltExtWithAndWithoutAnArray) {
    glui32 arr[2] = {7, 7};
    Slots with;
    with[0] = u(gestalt_CharOutput);
    with[1] = u('A');
    // A present array takes three slots: flag, pointer and length, here 2 to 4. The result flag
    // therefore sits in slot 5 and the value in slot 6.
    with[2] = u(1);
    with[3] = ptr(arr);
    // The length is 1 although arr has two elements; arr[1] still being 7 afterwards shows that
    // the length was respected.
    with[4] = u(1);
    with[5] = u(1);
    with.call(0x0005);
    EXPECT_EQ(with[6].uint, (glui32)gestalt_CharOutput_ExactPrint);
    EXPECT_EQ(arr[0], 1u);
    EXPECT_EQ(arr[1], 7u);
    EXPECT_EQ(with[7].uint, kUntouched);

    Slots without;
    without[0] = u(gestalt_CharOutput);
    without[1] = u('A');
    // An absent array keeps only its flag. Pointer and length drop out, so the result flag moves
    // from slot 5 to 3 and the value from 6 to 4.
    without[2] = u(0);
    without[3] = u(1);
    without.call(0x0005);
    EXPECT_EQ(without[4].uint, (glui32)gestalt_CharOutput_ExactPrint);
    EXPECT_EQ(without[5].uint, kUntouched);
}

TEST(DispatchCall, CharArgumentAndResultUseTheCharMember) {
    gli_initialize_misc();
    Slots s;
    // Only the char member is set, and the rest of the slot still holds the marker. On a
    // little-endian machine uint would read 0xDEADBEE9 here, so a call that took the argument from
    // uint would not see a plain 0xE9.
    s[0].uch = 0xE9;
    s[1] = u(1);
    s.call(0x00A1); // char_to_upper
    EXPECT_EQ(s[2].uch, 0xC9);
}

// The one window of the library, opened and closed around each test.
class DispatchWindowTest : public ::testing::Test {
  protected:
    winid_t win = nullptr;
    void SetUp() override {
        win = glk_window_open(nullptr, 0, 0, wintype_TextBuffer, 0);
        // A fatal failure in SetUp skips the test body, so the tests can use win without checking
        // it.
        ASSERT_NE(win, nullptr);
    }
    void TearDown() override {
        // TearDown also runs after a failed SetUp, when there may be no window to close.
        if (glk_window_get_root())
            glk_window_close(glk_window_get_root(), nullptr);
        // The screen size is global, and WindowGetSizeWithNullReferences changes it. Without this
        // step the changed size would leak into later tests.
        gli_screenwidth = 80;
        gli_screenheight = 24;
    }
};

TEST_F(DispatchWindowTest, WindowGetSizeWithNullReferences) {
    gli_screenwidth = 66;
    gli_screenheight = 33;

    Slots both;
    // With both references present the order is window, width flag, width, height flag, height.
    // Slots 2 and 4 are left marked for the call to fill.
    both[0] = ptr(win);
    both[1] = u(1);
    both[3] = u(1);
    both.call(0x0025);
    EXPECT_EQ(both[2].uint, 66u);
    EXPECT_EQ(both[4].uint, 33u);

    Slots noWidth; // 0 window, 1 width flag 0, 2 height flag, 3 height
    noWidth[0] = ptr(win);
    noWidth[1] = u(0);
    noWidth[2] = u(1);
    noWidth.call(0x0025);
    EXPECT_EQ(noWidth[3].uint, 33u);
    // Slot 2 is the height flag in this layout, so it must still be 1 and not have become a width.
    EXPECT_EQ(noWidth[2].uint, 1u);
    EXPECT_EQ(noWidth[4].uint, kUntouched);

    Slots noHeight;
    noHeight[0] = ptr(win);
    noHeight[1] = u(1);
    // The width is present and keeps its value slot, so the height flag stays at slot 3 and only
    // the height slot behind it is dropped.
    noHeight[3] = u(0);
    noHeight.call(0x0025);
    EXPECT_EQ(noHeight[2].uint, 66u);
    EXPECT_EQ(noHeight[4].uint, kUntouched);

    // Two null references take one slot each, which leaves slots 0 to 2 in use and nothing to
    // write.
    Slots neither;
    neither[0] = ptr(win);
    neither[1] = u(0);
    neither[2] = u(0);
    neither.call(0x0025);
    EXPECT_EQ(neither[3].uint, kUntouched);
}

TEST_F(DispatchWindowTest, SelectPollCopiesTheEventBackOnlyWhenPresent) {
    Slots present;
    present[0] = u(1);
    // The event occupies slots 1 to 4: type, window and two values. A real window is put in slot 2
    // beforehand, so that the null found there later must have come from the call.
    present[2] = ptr(win);
    present.call(0x00C1);
    EXPECT_EQ(present[1].uint, (glui32)evtype_None);
    EXPECT_EQ(present[2].opaqueref, nullptr);
    EXPECT_EQ(present[3].uint, 0u);
    EXPECT_EQ(present[4].uint, 0u);
    EXPECT_EQ(present[5].uint, kUntouched);

    Slots absent;
    absent[0] = u(0);
    absent.call(0x00C1);
    for (int i = 1; i < 6; i++)
        EXPECT_EQ(absent[i].uint, kUntouched) << "slot " << i;
}

TEST_F(DispatchWindowTest, SelectFillsTheEventMembersWithTheWindowObject) {
    const RunResult child = runInChild(
        [&] {
            glk_request_char_event(win);
            Slots s;
            s[0] = u(1);
            s.call(0x00C0);
            reportToParent(std::to_string(s[1].uint) + " " +
                           (s[2].opaqueref == win ? "win" : "other") + " " +
                           std::to_string(s[3].uint) + " " + std::to_string(s[4].uint) + " " +
                           std::to_string(s[5].uint == kUntouched));
        },
        "xyz\n");
    EXPECT_EQ(child.status, 0);
    // Type 2 is a character event, 120 is 'x', the first character of the input, and the last 1
    // says that slot 5 behind the event kept its marker.
    EXPECT_EQ(child.report, "2 win 120 0 1");
}

TEST_F(DispatchWindowTest, SelectWithANullEventWritesNoMemberSlots) {
    const RunResult child = runInChild(
        [&] {
            glk_request_char_event(win);
            Slots s;
            s[0] = u(0);
            s.call(0x00C0);
            bool untouched = true;
            // An event would fill slots 1 to 4; looking as far as slot 7 also catches a write at a
            // wrong offset.
            for (int i = 1; i < 8; i++)
                untouched = untouched && s[i].uint == kUntouched;
            // The event happened all the same: the request is used up.
            reportToParent(std::string(untouched ? "untouched" : "written") +
                           (win->char_request ? " pending" : " done"));
        },
        "xyz\n");
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.report, "untouched done");
}

TEST_F(DispatchWindowTest, CancelLineEventWithAndWithoutAnEvent) {
    char buf[8];
    glk_request_line_event(win, buf, sizeof(buf), 0);
    Slots without;
    without[0] = ptr(win);
    without[1] = u(0);
    without.call(0x00D1);
    EXPECT_EQ(win->line_request, 0);
    EXPECT_EQ(without[2].uint, kUntouched);

    // The first cancel ended the request, so a new one is needed before the second cancel has
    // anything to report.
    glk_request_line_event(win, buf, sizeof(buf), 0);
    Slots with;
    with[0] = ptr(win);
    with[1] = u(1);
    with[3] = ptr(win);
    with.call(0x00D1);
    EXPECT_EQ(win->line_request, 0);
    EXPECT_EQ(with[2].uint, (glui32)evtype_LineInput); // a line of length 0
    EXPECT_EQ(with[3].opaqueref, win);
    EXPECT_EQ(with[4].uint, 0u);
    EXPECT_EQ(with[5].uint, 0u);
    EXPECT_EQ(with[6].uint, kUntouched);
}

TEST_F(DispatchWindowTest, GetArrangementPassesNullForAbsentReferences) {
    // The library prints a message for this call. The capture keeps it out of the test output and
    // is used at the end as proof that a call got through.
    testing::internal::CaptureStdout();
    Slots s; // all three references null: the call still reaches the library
    s[0] = ptr(win);
    s[1] = u(0);
    s[2] = u(0);
    s[3] = u(0);
    s.call(0x0027);
    EXPECT_EQ(s[4].uint, kUntouched);

    // Present references that the library does not write keep what their slots held.
    Slots all;
    int marker = 0;
    all[0] = ptr(win);
    all[1] = u(1);
    all[3] = u(1);
    all[5] = u(1);
    // Slot 6 belongs to the window reference. A recognisable address is put there, since a marker
    // in uint alone would not show that the whole pointer survived.
    all[6] = ptr(&marker);
    all.call(0x0027);
    EXPECT_EQ(all[2].uint, kUntouched);
    EXPECT_EQ(all[4].uint, kUntouched);
    EXPECT_EQ(all[6].opaqueref, &marker);
    EXPECT_EQ(all[7].uint, kUntouched);
    EXPECT_NE(testing::internal::GetCapturedStdout(), "");
}

TEST(DispatchCall, MemoryStreamThroughTheSlots) {
    char buf[16];
    memset(buf, '.', sizeof(buf));

    Slots open; // "4&#!CnIuIu:Qb"
    open[0] = u(1);
    open[1] = ptr(buf);
    open[2] = u(sizeof(buf));
    open[3] = u(filemode_Write);
    open[4] = u(42);
    open[5] = u(1);
    open.call(0x0043);
    strid_t str = static_cast<strid_t>(open[6].opaqueref);
    ASSERT_NE(str, nullptr);
    EXPECT_EQ(glk_stream_get_rock(str), 42u);

    Slots put; // "2QbS:"
    put[0] = ptr(str);
    char text[] = "hello";
    // A string takes a single slot without a flag or length, so its end is found by the
    // terminator.
    put[1].charstr = text;
    put.call(0x0083);

    Slots putbuf; // "2Qb>+#Cn:"
    putbuf[0] = ptr(str);
    putbuf[1] = u(1);
    char more[] = "XYZ";
    putbuf[2] = ptr(more);
    // The length 2 leaves out the 'Z'. Together with the 5 characters of "hello" this gives the
    // position and write count of 7 expected below.
    putbuf[3] = u(2);
    putbuf.call(0x0085);

    Slots iterate; // "3Qb<Iu:Qb" with and without the rock reference
    // Starting from null asks for the first stream in the library's list. The test expects its
    // own, so earlier tests must not leave a stream open that would come first.
    iterate[0] = ptr(nullptr);
    iterate[1] = u(1);
    iterate[3] = u(1);
    iterate.call(0x0040);
    EXPECT_EQ(iterate[2].uint, 42u);
    EXPECT_EQ(iterate[4].opaqueref, str);
    Slots iterateNoRock;
    iterateNoRock[0] = ptr(nullptr);
    // Without the rock reference its value slot vanishes, and the result moves from slot 4 to 3.
    iterateNoRock[1] = u(0);
    iterateNoRock[2] = u(1);
    iterateNoRock.call(0x0040);
    EXPECT_EQ(iterateNoRock[3].opaqueref, str);

    Slots pos; // "2Qb:Iu"
    pos[0] = ptr(str);
    pos[1] = u(1);
    pos.call(0x0046);
    EXPECT_EQ(pos[2].uint, 7u);

    Slots close; // "2Qb<[2IuIu]:"
    close[0] = ptr(str);
    // The structure's two members follow its flag: characters read in slot 2, characters written
    // in slot 3.
    close[1] = u(1);
    close.call(0x0044);
    EXPECT_EQ(close[2].uint, 0u);
    EXPECT_EQ(close[3].uint, 7u);
    EXPECT_EQ(close[4].uint, kUntouched);
    // The buffer was filled with dots and holds no terminator, so the length is given. The dot at
    // index 7 shows that nothing was written after the seventh character.
    EXPECT_EQ(std::string(buf, 8), "helloXY.");
}

TEST(DispatchCall, ReadingALineIntoAnOutArray) {
    char src[] = "ab\ncd";
    // The length 5 leaves out the terminator of src.
    strid_t str = glk_stream_open_memory(src, 5, filemode_Read, 0);
    ASSERT_NE(str, nullptr);
    char line[8];
    memset(line, 0, sizeof(line));
    Slots s; // "3Qb<+#Cn:Iu"
    s[0] = ptr(str);
    s[1] = u(1);
    s[2] = ptr(line);
    // The buffer has room for 8, but reading stops after the newline, so the result counts 'a',
    // 'b' and '\n' as 3.
    s[3] = u(sizeof(line));
    s[4] = u(1);
    s.call(0x0091);
    EXPECT_EQ(s[5].uint, 3u);
    EXPECT_STREQ(line, "ab\n");

    Slots ch; // "2Qb:Is"
    ch[0] = ptr(str);
    ch[1] = u(1);
    ch.call(0x0090);
    // Getting 'c' next shows that the line read took exactly its three characters. The signed
    // member is used because this call returns -1 at the end of a stream.
    EXPECT_EQ(ch[2].sint, 'c');
    glk_stream_close(str, nullptr);
}

TEST(DispatchCall, FilerefIterateWritesTheRockIntoItsSlot) {
    Slots create; // "4IuSIu:Qc"
    create[0] = u(fileusage_Data);
    char name[] = "dispatched";
    // The name is given bare; the library turns it into "./dispatched.glkdata".
    create[1].charstr = name;
    create[2] = u(77);
    create[3] = u(1);
    create.call(0x0061);
    frefid_t fref = static_cast<frefid_t>(create[4].opaqueref);
    ASSERT_NE(fref, nullptr);
    EXPECT_STREQ(fref->filename, "./dispatched.glkdata");

    Slots iterate; // "3Qc<Iu:Qc"
    iterate[0] = ptr(nullptr);
    iterate[1] = u(1);
    iterate[3] = u(1);
    iterate.call(0x0064);
    EXPECT_EQ(iterate[2].uint, 77u);
    EXPECT_EQ(iterate[4].opaqueref, fref);

    Slots destroy; // "1Qc:"
    destroy[0] = ptr(fref);
    destroy.call(0x0063);
    // An empty list head shows that the fileref was unlinked, and also that no earlier test left
    // one behind.
    EXPECT_EQ(gli_filereflist, nullptr);
}

TEST(DispatchCall, StyleMeasureLeavesItsResultSlotAlone) {
    Slots s; // "5QaIuIu<Iu:Iu"
    s[0] = ptr(nullptr);
    s[1] = u(style_Normal);
    s[2] = u(stylehint_Size);
    s[3] = u(1);
    s[5] = u(1);
    s.call(0x00B3);
    // Slot 4 belongs to the out-reference, not to the return value. Nothing was measured, so it
    // keeps its marker, while the return value 0 still arrives in slot 6.
    EXPECT_EQ(s[4].uint, kUntouched);
    EXPECT_EQ(s[6].uint, 0u);
}

TEST(DispatchCall, PlayMultiTakesTwoArraysAndReportsOnlyMismatchedCounts) {
    schanid_t chans[2] = {nullptr, nullptr};
    glui32 sounds[2] = {1, 2};
    testing::internal::CaptureStdout();
    // Each array brings its own flag, pointer and length, in slots 0 to 2 and 3 to 5. The plain
    // number follows in slot 6 and the result in 7 and 8.
    Slots equal; // "4>+#Qd>+#IuIu:Iu"
    equal[0] = u(1);
    equal[1] = ptr(chans);
    equal[2] = u(2);
    equal[3] = u(1);
    equal[4] = ptr(sounds);
    equal[5] = u(2);
    equal[6] = u(0);
    equal[7] = u(1);
    equal.call(0x00F7);
    EXPECT_EQ(equal[8].uint, 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    testing::internal::CaptureStdout();
    Slots mismatched = equal;
    mismatched[5] = u(1);
    // The copy also took over the 0 that the first call had stored here. Without a new marker the
    // check below would pass even if nothing were written.
    mismatched[8] = u(kUntouched);
    mismatched.call(0x00F7);
    EXPECT_EQ(mismatched[8].uint, 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Glk library error: schannel_play_multi: channel count does not match sound "
              "count.\n");
}

TEST(DispatchCall, UnicodeBufferInOutArray) {
    glui32 text[4] = {'a', 0xE9, 'z', '!'};
    Slots s; // "3&+#IuIu:Iu"
    s[0] = u(1);
    s[1] = ptr(text);
    s[2] = u(4);
    // Slot 2 is the capacity of the array and slot 3 the number of characters in use. Each of the
    // three maps to one capital, so the count that comes back is still 3.
    s[3] = u(3);
    s[4] = u(1);
    s.call(0x0121); // buffer_to_upper_case_uni
    EXPECT_EQ(s[5].uint, 3u);
    EXPECT_EQ(text[0], (glui32)'A');
    EXPECT_EQ(text[1], 0xC9u);
    EXPECT_EQ(text[2], (glui32)'Z');
    EXPECT_EQ(text[3], (glui32)'!');
}

TEST(DispatchCall, TimeStructuresGoInAndComeBack) {
    Slots toDate; // "2>+[3IsIuIs]<+[8IsIsIsIsIsIsIsIs]:"
    // A structure marked '+' may not be null, yet it still has a flag slot, which must be 1.
    toDate[0] = u(1);
    toDate[1].sint = 0;
    // The time is split into upper seconds, lower seconds and microseconds. 86400 is one day, and
    // 3661 is 3600 + 60 + 1, one hour, one minute and one second.
    toDate[2] = u(86400 + 3661); // 1970-01-02 01:01:01, a Friday
    toDate[3].sint = 250;
    toDate[4] = u(1);
    toDate.call(0x0168);
    // Year, month, day, weekday counted from Sunday as 0, hour, minute, second, microseconds. The
    // out-structure fills slots 5 to 12, which makes 13 the first slot behind it.
    const glsi32 expected[8] = {1970, 1, 2, 5, 1, 1, 1, 250};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(toDate[5 + i].sint, expected[i]) << "member " << i;
    EXPECT_EQ(toDate[13].uint, kUntouched);
    // The in-structure is not written back.
    EXPECT_EQ(toDate[2].uint, 86400u + 3661u);

    Slots toTime; // "2>+[8IsIsIsIsIsIsIsIs]<+[3IsIuIs]:"
    toTime[0] = u(1);
    for (int i = 0; i < 8; i++)
        toTime[1 + i].sint = expected[i];
    toTime[9] = u(1);
    toTime.call(0x016C);
    EXPECT_EQ(toTime[10].sint, 0);
    EXPECT_EQ(toTime[11].uint, 86400u + 3661u);
    EXPECT_EQ(toTime[12].sint, 250);

    Slots simple; // "3>+[8IsIsIsIsIsIsIsIs]Iu:Is"
    simple[0] = u(1);
    for (int i = 0; i < 8; i++)
        simple[1 + i].sint = expected[i];
    // The factor in seconds: 90061 / 60 gives 1501 whole minutes, and the remaining second is
    // dropped.
    simple[9] = u(60);
    simple[10] = u(1);
    simple.call(0x016E);
    EXPECT_EQ(simple[11].sint, (86400 + 3661) / 60);

    Slots fromSimple; // "3IsIu<+[8IsIsIsIsIsIsIsIs]:"
    fromSimple[0].sint = 86400 + 3661;
    fromSimple[1] = u(1);
    fromSimple[2] = u(1);
    fromSimple.call(0x016A);
    // A simple time carries no microseconds. The loop stops before the last member, which is 250
    // in expected but must come back as 0 in slot 10.
    for (int i = 0; i < 7; i++)
        EXPECT_EQ(fromSimple[3 + i].sint, expected[i]) << "member " << i;
    EXPECT_EQ(fromSimple[10].sint, 0);
}

TEST(DispatchCall, NumbersWithoutACaseDoNothing) {
    // Picks the number below the first, 0x0002 with a table row but no call, a gap, the number
    // after the last, and the largest value.
    for (glui32 id : {0x0000u, 0x0002u, 0x0006u, 0x0170u, 0xFFFFFFFFu}) {
        Slots s;
        s.call(id);
        for (int i = 0; i < 24; i++)
            EXPECT_EQ(s[i].uint, kUntouched) << std::hex << id << " slot " << i;
    }
}

TEST(DispatchCall, ArgumentCountIsNotConsulted) {
    // Tries too small a count, the right one for "3IuIu:Iu", and one far above the 24 slots. The
    // call is made directly because Slots::call fixes the count at 0.
    for (glui32 numargs : {0u, 3u, 1000u}) {
        Slots s;
        s[0] = u(gestalt_Unicode);
        s[1] = u(0);
        s[2] = u(1);
        gidispatch_call(0x0004, numargs, s.s);
        EXPECT_EQ(s[3].uint, 1u);
    }
}

} // namespace
