// test_accel.cpp: the acceleration registry (creation, replacement, disabling, buckets) and
// the seven native routines against a small hand-made object table: metaclasses, classes,
// an instance with a class list, an individual and a private property, common-property
// defaults and the programming-error reports.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "accel.h"
#include "execution.h"
#include "glk.h"
#include "glulxasm.h"
#include "memory.h"

namespace {

constexpr glui32 kRamStart = 0x100;
constexpr glui32 kEndMem = 0x1000;

// ROM: two functions, strings, a byte that looks like an object type, a non-function.
constexpr glui32 kFunc = 0x40, kStackFunc = 0x50, kString = 0x48, kUniString = 0x68;
constexpr glui32 kRomObject = 0x58, kNotFunc = 0x60;
constexpr glui32 kFuncSameBucket = kFunc + 2 * kAccelBuckets; // in RAM, same chain as kFunc

// RAM: the object table.
constexpr glui32 kSelfVar = 0x104, kClassesTable = 0x180, kCpvStart = 0x800;
constexpr glui32 kClass = 0x200, kObject = 0x240, kRoutine = 0x280, kStringMeta = 0x2C0;
constexpr glui32 kAnimal = 0x300, kThing = 0x340, kDog = 0x400, kBox = 0x440;
constexpr glui32 kNumAttrBytes = 7, kIndivStart = 64;
constexpr glui32 kPrivateProp = 70, kIndivProp = 71;

const char *const kReadError = "\n[** Programming error: tried to read (something) **]\n";
const char *const kFindError = "\n[** Programming error: tried to find the \".\" of (something) **]\n";
const char *const kOfclassError = "\n[** Programming error: tried to apply 'ofclass' with non-class **]\n";

struct PropEntry {
    glui32 id, words, data, flags;
};

class AccelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // All of memory comes from the image: EXTSTART is ENDMEM.
        image = memoryImage(kRamStart, kEndMem, kEndMem, [](glui32 a) -> uint8_t {
            switch (a) {
            case kFunc:
            case kFuncSameBucket: return 0xC1;
            case kStackFunc: return 0xC0;
            case kString: return 0xE0;
            case kUniString: return 0xE2;
            case kRomObject: return 0x70;
            default: return 0;
            }
        });
        loadImage(image);

        for (glui32 meta : {kClass, kObject, kRoutine, kStringMeta}) object(meta, kClass, 0);
        object(kAnimal, kClass, 0x600);
        propTable(0x600, {{5, 1, 0x680, 0}, {kIndivStart, 1, 0x684, 0}});
        memWrite32(0x680, 0xAA);
        memWrite32(0x684, 0xBB);
        object(kThing, kClass, 0);
        object(kDog, 0, 0x700);
        propTable(0x700, {{2, 1, 0x780, 0},
                          {3, 1, 0x784, 0},
                          {kPrivateProp, 1, 0x788, 1},
                          {kIndivProp, 2, 0x78C, 0}});
        memWrite32(0x780, kAnimal);
        memWrite32(0x784, 33);
        memWrite32(0x788, 77);
        memWrite32(0x78C, 88);
        object(kBox, 0, 0);
        memWrite32(kClassesTable + 4, kAnimal);
        memWrite32(kClassesTable + 8, kThing);
        memWrite32(kCpvStart + 4 * 3, 0x3333);
        memWrite32(kCpvStart + 4 * 4, 0x4444);

        init_accel();
        const glui32 params[] = {kClassesTable, kIndivStart, kClass,    kObject,      kRoutine,
                                 kStringMeta,   kSelfVar,    kNumAttrBytes, kCpvStart};
        for (glui32 i = 0; i < 9; i++) accel_set_param(i, params[i]);
        openOutput();
    }
    void TearDown() override {
        glk_stream_close(out, nullptr);
        init_accel();
        shutdownMemory();
    }

    static void object(glui32 a, glui32 classWord, glui32 propTableAddr) {
        memWrite8(a, 0x70);
        memWrite32(a + 13 + kNumAttrBytes, classWord);
        memWrite32(a + 16, propTableAddr);
    }
    static void propTable(glui32 a, std::initializer_list<PropEntry> entries) {
        memWrite32(a, (glui32)entries.size());
        a += 4;
        for (const PropEntry &e : entries) {
            memWrite16(a, e.id);
            memWrite16(a + 2, e.words);
            memWrite32(a + 4, e.data);
            memWrite8(a + 9, e.flags);
            a += 10;
        }
    }

    // Calls native routine n with the arguments in call order; the routine receives them
    // last argument first, as the interpreter passes them.
    static glui32 call(glui32 n, std::initializer_list<glui32> args) {
        std::vector<glui32> buf(std::rbegin(args), std::rend(args));
        AccelFunc f = accel_find_func(n);
        EXPECT_NE(f, nullptr);
        return f((glui32)buf.size(), buf.data());
    }

    // What the routines have printed on the current stream since the last call.
    std::string printed() {
        stream_result_t result{0, 0};
        glk_stream_close(out, &result);
        std::string text(buffer, std::min<glui32>(result.writecount, sizeof buffer));
        openOutput();
        return text;
    }
    void openOutput() {
        out = glk_stream_open_memory(buffer, sizeof buffer, filemode_Write, 0);
        glk_stream_set_current(out);
    }

    std::vector<unsigned char> image;
    char buffer[512];
    strid_t out = nullptr;
};

TEST_F(AccelTest, RegistryIsAbsentUntilTheFirstAccelfunc) {
    EXPECT_EQ(gAccelTable, nullptr);
    EXPECT_EQ(accel_get_func(kFunc), nullptr);
    // An unknown routine number creates the registry but no entry.
    accel_set_func(8, kFunc);
    EXPECT_NE(gAccelTable, nullptr);
    EXPECT_EQ(accel_get_func(kFunc), nullptr);
    EXPECT_EQ(gAccelTable[kFunc % kAccelBuckets], nullptr);
    accel_set_func(3, kFunc);
    EXPECT_EQ(accel_get_func(kFunc), accel_find_func(3));
    EXPECT_EQ(accel_get_func(kStackFunc), nullptr);
    init_accel();
    EXPECT_EQ(gAccelTable, nullptr);
    EXPECT_EQ(accel_get_func(kFunc), nullptr);
}

TEST_F(AccelTest, RegistryReplacesAndDisables) {
    accel_set_func(3, kFunc);
    accel_set_func(5, kFuncSameBucket);
    accel_set_func(1, kStackFunc);
    EXPECT_EQ(accel_get_func(kFunc), accel_find_func(3));
    EXPECT_EQ(accel_get_func(kFuncSameBucket), accel_find_func(5));
    EXPECT_EQ(accel_get_func(kStackFunc), accel_find_func(1));
    accel_set_func(4, kFunc);
    EXPECT_EQ(accel_get_func(kFunc), accel_find_func(4));
    // Routine 0 (or any unknown number) on a registered address disables it but keeps the
    // entry, which a later accelfunc enables again.
    accel_set_func(0, kFunc);
    EXPECT_EQ(accel_get_func(kFunc), nullptr);
    EXPECT_EQ(accel_get_func(kFuncSameBucket), accel_find_func(5));
    int entries = 0;
    for (AccelEntry *e = gAccelTable[kFunc % kAccelBuckets]; e; e = e->next) entries++;
    EXPECT_EQ(entries, 2);
    accel_set_func(6, kFunc);
    EXPECT_EQ(accel_get_func(kFunc), accel_find_func(6));
}

TEST_F(AccelTest, KnownRoutineNumbers) {
    for (glui32 n = 1; n <= 7; n++) EXPECT_NE(accel_find_func(n), nullptr) << n;
    for (glui32 n : {0u, 8u, 9u, 0xFFFFFFFFu}) EXPECT_EQ(accel_find_func(n), nullptr) << n;
}

using AccelDeathTest = AccelTest;

TEST_F(AccelDeathTest, AcceleratingANonFunctionIsFatal) {
    const char *msg = "\\*\\*\\* fatal error: Attempt to accelerate non-function\\. \\*\\*\\*";
    EXPECT_EXIT(accel_set_func(1, kNotFunc), ::testing::ExitedWithCode(1), msg);
    EXPECT_EXIT(accel_set_func(1, kString), ::testing::ExitedWithCode(1), msg);
    // Also when the routine number is unknown, and with the registry already present.
    accel_set_func(2, kFunc);
    EXPECT_EXIT(accel_set_func(0, kDog), ::testing::ExitedWithCode(1), msg);
    EXPECT_EXIT(accel_set_func(1, kEndMem), ::testing::ExitedWithCode(1),
                "Out-of-bounds memory access");
}

TEST_F(AccelTest, ZRegion) {
    const struct {
        glui32 addr, region;
    } cases[] = {
        {35, 0},         {36, 0},        {kFunc, 2},    {kStackFunc, 2}, {kString, 3},
        {kUniString, 3}, {kRomObject, 0}, {kDog, 1},    {kClass, 1},     {kDog + 1, 0},
        {kEndMem - 1, 0}, {kEndMem, 0},   {0xFFFFFFFF, 0},
    };
    for (const auto &c : cases) EXPECT_EQ(call(1, {c.addr}), c.region) << std::hex << c.addr;
    EXPECT_EQ(call(1, {}), 0u);
    EXPECT_EQ(printed(), "");
}

TEST_F(AccelTest, CpTabFindsPropertyEntries) {
    EXPECT_EQ(call(2, {kDog, 2}), 0x704u);
    EXPECT_EQ(call(2, {kDog, kIndivProp}), 0x704u + 30);
    EXPECT_EQ(call(2, {kDog, 4}), 0u);
    EXPECT_EQ(call(2, {kBox, 3}), 0u); // no property table
    EXPECT_EQ(printed(), "");
    EXPECT_EQ(call(2, {kString, 3}), 0u);
    EXPECT_EQ(printed(), kFindError);
    EXPECT_EQ(call(2, {}), 0u);
    EXPECT_EQ(printed(), kFindError);
}

TEST_F(AccelTest, PropertyAddressLengthAndValue) {
    EXPECT_EQ(call(3, {kDog, 3}), 0x784u);
    EXPECT_EQ(call(4, {kDog, 3}), 4u);
    EXPECT_EQ(call(6, {kDog, 3}), 33u);
    EXPECT_EQ(call(3, {kDog, kIndivProp}), 0x78Cu);
    EXPECT_EQ(call(4, {kDog, kIndivProp}), 8u);
    EXPECT_EQ(call(6, {kDog, kIndivProp}), 88u);
    EXPECT_EQ(call(3, {kDog, 4}), 0u);
    EXPECT_EQ(call(4, {kDog, 4}), 0u);
    EXPECT_EQ(printed(), "");
}

TEST_F(AccelTest, CommonPropertyDefault) {
    // An absent common property reads the default; an absent individual one is an error.
    EXPECT_EQ(call(6, {kDog, 4}), 0x4444u);
    EXPECT_EQ(call(6, {kBox, 3}), 0x3333u);
    EXPECT_EQ(printed(), "");
    EXPECT_EQ(call(6, {kDog, kIndivStart + 20}), 0u);
    EXPECT_EQ(printed(), kReadError);
    EXPECT_EQ(call(6, {kDog, 0}), 0u);
    EXPECT_EQ(printed(), kReadError);
    // With one argument the id is 0: no default either.
    EXPECT_EQ(call(6, {kDog}), 0u);
    EXPECT_EQ(printed(), kReadError);
    // A non-object reports both the failed lookup and the failed read.
    EXPECT_EQ(call(6, {kFunc, kIndivProp}), 0u);
    EXPECT_EQ(printed(), std::string(kFindError) + kReadError);
}

TEST_F(AccelTest, PrivatePropertyOnlyForSelf) {
    memWrite32(kSelfVar, kBox);
    EXPECT_EQ(call(3, {kDog, kPrivateProp}), 0u);
    EXPECT_EQ(call(7, {kDog, kPrivateProp}), 0u);
    EXPECT_EQ(call(6, {kDog, kPrivateProp}), 0u);
    EXPECT_EQ(printed(), kReadError);
    memWrite32(kSelfVar, kDog);
    EXPECT_EQ(call(3, {kDog, kPrivateProp}), 0x788u);
    EXPECT_EQ(call(7, {kDog, kPrivateProp}), 1u);
    EXPECT_EQ(call(6, {kDog, kPrivateProp}), 77u);
    EXPECT_EQ(printed(), "");
}

TEST_F(AccelTest, ClassProperties) {
    // A class object shows only the metaclass properties of its own table...
    EXPECT_EQ(call(3, {kAnimal, 5}), 0u);
    EXPECT_EQ(call(6, {kAnimal, kIndivStart}), 0xBBu);
    // ...while Class::property, id (property << 16) | class slot, reads the class's table for
    // an object of that class.
    EXPECT_EQ(call(6, {kDog, (5 << 16) | 1}), 0xAAu);
    EXPECT_EQ(call(4, {kDog, (5 << 16) | 1}), 4u);
    EXPECT_EQ(call(3, {kDog, (5 << 16) | 2}), 0u); // kDog is not a Thing
    EXPECT_EQ(call(3, {kDog, (9 << 16) | 1}), 0u); // Animal has no property 9
    EXPECT_EQ(printed(), "");
}

TEST_F(AccelTest, OfClass) {
    const struct {
        glui32 obj, cla, result;
    } cases[] = {
        {kDog, kAnimal, 1},      {kDog, kThing, 0},          {kBox, kAnimal, 0},
        {kDog, kObject, 1},      {kDog, kClass, 0},          {kAnimal, kClass, 1},
        {kAnimal, kObject, 0},   {kObject, kClass, 1},       {kStringMeta, kObject, 0},
        {kString, kStringMeta, 1}, {kUniString, kStringMeta, 1}, {kString, kRoutine, 0},
        {kFunc, kRoutine, 1},    {kFunc, kObject, 0},        {kDog, kStringMeta, 0},
        {kDog, kRoutine, 0},     {35, kClass, 0},            {kRomObject, kObject, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(call(5, {c.obj, c.cla}), c.result) << std::hex << c.obj << " " << c.cla;
    }
    EXPECT_EQ(printed(), "");
    EXPECT_EQ(call(5, {kDog, kBox}), 0u);
    EXPECT_EQ(printed(), kOfclassError);
}

TEST_F(AccelTest, Provides) {
    const struct {
        glui32 obj, id, result;
    } cases[] = {
        {kString, kIndivStart + 6, 1}, {kString, kIndivStart + 7, 1},
        {kString, kIndivStart + 5, 0}, {kFunc, kIndivStart + 5, 1},
        {kFunc, kIndivStart + 6, 0},   {kDog, 3, 1},
        {kDog, kIndivProp, 1},         {kDog, 4, 0},
        {kDog, kIndivStart + 3, 0},    {kAnimal, kIndivStart + 3, 1},
        {kAnimal, kIndivStart + 8, 0}, {kAnimal, 5, 0},
        {kDog, (5 << 16) | 1, 1},      {35, 3, 0},
        {kRomObject, 3, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(call(7, {c.obj, c.id}), c.result) << std::hex << c.obj << " " << c.id;
    }
    EXPECT_EQ(printed(), "");
}

TEST_F(AccelTest, ZeroDataAddressMeansNotProvided) {
    propTable(0x700, {{3, 1, 0, 0}});
    EXPECT_EQ(call(3, {kDog, 3}), 0u);
    EXPECT_EQ(call(7, {kDog, 3}), 0u);
    // No class list: ofclass is false, without an error.
    EXPECT_EQ(call(5, {kDog, kAnimal}), 0u);
    EXPECT_EQ(printed(), "");
}

// The routines keep their searches of property tables, and every change of a table reaches
// them at once, however it is written: the accessors, the bulk writes of the Glk bridge, a
// change of memory's size (which may move it) and restart (which restores the image, here
// without the object table).
TEST_F(AccelTest, KeptSearchesSeeEveryChangeOfTheTables) {
    constexpr glui32 kThirdEntry = 0x704 + 10; // kDog's property 3
    EXPECT_EQ(call(6, {kDog, 3}), 33u);
    memWrite16(kThirdEntry, 4);
    EXPECT_EQ(call(6, {kDog, 3}), 0x3333u); // no longer there: the default
    EXPECT_EQ(call(6, {kDog, 4}), 33u);
    const unsigned char three[] = {0, 3};
    memWriteBytes(kThirdEntry, 2, three);
    EXPECT_EQ(call(6, {kDog, 3}), 33u);
    memWrite8(kThirdEntry + 9, 1); // private
    EXPECT_EQ(call(6, {kDog, 3}), 0x3333u);
    memWrite32(kSelfVar, kDog);
    EXPECT_EQ(call(6, {kDog, 3}), 33u);
    const glui32 one = 1;
    memWriteWords(0x700, 1, &one); // only property 2 left
    EXPECT_EQ(call(6, {kDog, 3}), 0x3333u);
    EXPECT_EQ(call(5, {kDog, kAnimal}), 1u);
    memWrite32(0x780, kThing); // the class list
    EXPECT_EQ(call(5, {kDog, kAnimal}), 0u);
    EXPECT_EQ(call(5, {kDog, kThing}), 1u);
    ASSERT_EQ(resizeMemory(kEndMem + 0x10000, 0), 0);
    EXPECT_EQ(call(5, {kDog, kThing}), 1u);
    EXPECT_EQ(call(2, {kDog, 2}), 0x704u);
    resetMemory(0, 0);
    EXPECT_EQ(printed(), "");
    EXPECT_EQ(call(2, {kDog, 2}), 0u);
    EXPECT_EQ(printed(), kFindError);
}

TEST_F(AccelTest, ParametersDefaultToZeroAndUnknownIndexesAreIgnored) {
    init_accel();
    accel_set_param(9, kClass);
    accel_set_param(0xFFFFFFFF, kClass);
    // With class_metaclass 0 an object whose class word is 0 counts as a class...
    EXPECT_EQ(call(5, {kDog, 0}), 1u);
    // ...and nothing of its own table lies in the metaclass range, which is 0 to 7 with
    // indiv_prop_start 0.
    EXPECT_EQ(call(3, {kDog, 3}), 0x784u);
    EXPECT_EQ(call(3, {kDog, 71}), 0u);
    EXPECT_EQ(printed(), "");
}

// ---- Acceleration in assembled games ----

enum : uint32_t { op_accelfunc = 0x180, op_accelparam = 0x181 };

class AccelExecution : public ::testing::Test {
protected:
    void SetUp() override {
        out = glk_stream_open_memory(buffer, sizeof buffer, filemode_Write, 0);
        glk_stream_set_current(out);
    }
    void TearDown() override {
        glk_stream_close(out, nullptr);
        init_accel();
        unloadImage();
    }

    // Functions whose own code returns a marker (99, 98, 77, 66), so that a result shows
    // whether the native routine or the game's code ran; RAM holds the results area, an
    // object with one property, and the parameters' targets.
    // The parameters the property routines read: the first individual property, the Class
    // metaclass, self, the number of attribute bytes and cpv__start.
    static void setParameters(GlulxAsm &a) {
        a.op(op_accelparam, {imm(1), imm(64)});
        a.op(op_accelparam, {imm(2), a.ref("classMeta")});
        a.op(op_accelparam, {imm(6), a.ref("self")});
        a.op(op_accelparam, {imm(7), imm(7)});
        a.op(op_accelparam, {imm(8), a.ref("cpv")});
    }

    GlulxAsm game() {
        GlulxAsm a;
        a.function("region", 0xC1, 1);
        a.op(gop::return_, {imm(99)});
        a.function("stackRegion", 0xC0, 0);
        a.op(gop::return_, {imm(98)});
        a.function("other", 0xC1, 0);
        a.op(gop::return_, {imm(77)});
        a.function("readProp", 0xC1, 2);
        a.op(gop::return_, {imm(66)});
        a.function("viaTailcall", 0xC1, 1);
        a.op(gop::copy, {local(0), stack()});
        a.op(gop::tailcall, {a.ref("region"), imm(1)});
        a.label("string");
        a.bytes({0xE0, 'h', 'i', 0});
        a.function("main", 0xC1, 1);
        return a;
    }
    void layOutData(GlulxAsm &a) {
        a.startRam();
        a.label("results");
        for (int i = 0; i < 32; i++) a.word32(0);
        a.label("obj"); // type, 7 attribute bytes, links and name, property table, class
        a.byte(0x70);
        for (int i = 1; i < 16; i++) a.byte(0);
        a.word32("ptab");
        a.word32(0);
        a.label("ptab");
        a.word32(1);
        a.label("ptabEntry");
        a.word16(3);
        a.word16(1);
        a.word32("pdata");
        a.word16(0);
        a.label("pdata");
        a.word32(0x1234);
        a.label("self");
        a.word32(0);
        a.label("cpv");
        for (int i = 0; i < 8; i++) a.word32(0x5000 + i);
        a.label("classMeta");
        a.byte(0x70);
        for (int i = 1; i < 24; i++) a.byte(0);
    }
    void build(GlulxAsm &a) {
        a.op(gop::return_, {zero()});
        layOutData(a);
        image = a.build();
    }
    std::string printed() {
        stream_result_t result{0, 0};
        glk_stream_close(out, &result);
        std::string text(buffer, std::min<glui32>(result.writecount, sizeof buffer));
        out = glk_stream_open_memory(buffer, sizeof buffer, filemode_Write, 0);
        glk_stream_set_current(out);
        return text;
    }

    std::vector<unsigned char> image;
    char buffer[512];
    strid_t out = nullptr;
};

TEST_F(AccelExecution, CallsOfAcceleratedFunctions) {
    GlulxAsm a = game();
    a.op(gop::callfi, {a.ref("region"), a.ref("obj"), ram(0)});
    a.op(op_accelfunc, {imm(1), a.ref("region")});
    a.op(gop::callfi, {a.ref("region"), a.ref("obj"), ram(4)});
    a.op(gop::callf, {a.ref("region"), ram(8)}); // no argument: 0
    a.op(gop::callfi, {a.ref("region"), imm(35), ram(12)});
    a.op(gop::callfii, {a.ref("region"), a.ref("string"), imm(5), ram(16)});
    // Arguments from the stack, and results to the stack and to a local.
    a.op(gop::copy, {a.ref("other"), stack()});
    a.op(gop::call, {a.ref("region"), imm(1), stack()});
    a.op(gop::copy, {stack(), ram(20)});
    a.op(gop::callfi, {a.ref("viaTailcall"), a.ref("obj"), local(0)});
    a.op(gop::copy, {local(0), ram(24)});
    a.op(op_accelfunc, {imm(1), a.ref("stackRegion")});
    a.op(gop::callfi, {a.ref("stackRegion"), a.ref("string"), ram(28)});
    // Unknown routine numbers leave an address alone, and disable a registered one.
    a.op(op_accelfunc, {imm(8), a.ref("other")});
    a.op(gop::callf, {a.ref("other"), ram(32)});
    a.op(op_accelfunc, {zero(), a.ref("region")});
    a.op(gop::callfi, {a.ref("region"), a.ref("obj"), ram(36)});
    a.op(op_accelfunc, {imm(1), a.ref("region")});
    a.op(gop::callfi, {a.ref("region"), a.ref("obj"), ram(40)});
    a.op(gop::stkcount, {ram(44)});
    build(a);
    runImage(image);
    const glui32 expected[] = {99, 1, 0, 0, 3, 2, 1, 3, 77, 99, 1, 0};
    for (glui32 i = 0; i < std::size(expected); i++) {
        EXPECT_EQ(ramWord(4 * i), expected[i]) << "result " << i;
    }
    EXPECT_EQ(printed(), "");
}

TEST_F(AccelExecution, GestaltAnswers) {
    GlulxAsm a = game();
    const glui32 args[] = {0, 1, 7, 8, 0xFFFFFFFF};
    glui32 slot = 0;
    a.op(gop::gestalt, {imm(9), zero(), ram(slot)});
    for (glui32 n : args) a.op(gop::gestalt, {imm(10), imm32(n), ram(slot += 4)});
    build(a);
    runImage(image);
    const glui32 expected[] = {1, 0, 1, 1, 0, 0};
    for (glui32 i = 0; i < std::size(expected); i++) {
        EXPECT_EQ(ramWord(4 * i), expected[i]) << "result " << i;
    }
}

TEST_F(AccelExecution, ParametersAndErrorReports) {
    GlulxAsm a = game();
    setParameters(a);
    a.op(op_accelparam, {imm(9), imm(1)}); // ignored
    a.op(op_accelfunc, {imm(6), a.ref("readProp")});
    a.op(gop::callfii, {a.ref("readProp"), a.ref("obj"), imm(3), ram(0)});
    a.op(gop::callfii, {a.ref("readProp"), a.ref("obj"), imm(5), ram(4)}); // the default
    // A read on a non-object prints two reports and returns 0; the game goes on.
    a.op(gop::callfii, {a.ref("readProp"), imm(35), imm(70), ram(8)});
    a.op(gop::copy, {imm(1), ram(12)});
    build(a);
    runImage(image);
    EXPECT_EQ(ramWord(0), 0x1234u);
    EXPECT_EQ(ramWord(4), 0x5005u);
    EXPECT_EQ(ramWord(8), 0u);
    EXPECT_EQ(ramWord(12), 1u);
    EXPECT_EQ(printed(), std::string(kFindError) + kReadError);
}

TEST_F(AccelExecution, RegistryOutlivesRestart) {
    // First pass: accelerate, mark the pass in a protected word, restart. Second pass: the
    // call is still served natively.
    GlulxAsm a = game();
    a.op(gop::protect, {a.ref("self"), imm(4)});
    a.op(gop::jnz, {a.memAt("self"), a.to("second")});
    a.op(op_accelfunc, {imm(1), a.ref("region")});
    a.op(gop::copy, {imm(1), a.memAt("self")});
    a.op(gop::restart);
    a.label("second");
    a.op(gop::callfi, {a.ref("region"), a.ref("obj"), ram(0)});
    build(a);
    runImage(image);
    EXPECT_EQ(ramWord(0), 1u);
}

// The game's own stores, mcopy and mzero reach the searches the routines keep at once.
TEST_F(AccelExecution, TablesTheGameChangesGiveNewAnswersAtOnce) {
    GlulxAsm a = game();
    setParameters(a);
    a.op(op_accelfunc, {imm(6), a.ref("readProp")});
    a.op(gop::callfii, {a.ref("readProp"), a.ref("obj"), imm(3), ram(0)});
    a.op(gop::astores, {a.ref("ptab"), imm(2), imm(4)}); // the entry's number: 4
    a.op(gop::callfii, {a.ref("readProp"), a.ref("obj"), imm(3), ram(4)});
    a.op(gop::callfii, {a.ref("readProp"), a.ref("obj"), imm(4), ram(8)});
    a.op(gop::mcopy, {imm(2), a.ref("three"), a.ref("ptabEntry")}); // back to 3
    a.op(gop::callfii, {a.ref("readProp"), a.ref("obj"), imm(3), ram(12)});
    a.op(gop::mzero, {imm(4), a.ref("ptab")}); // no entries
    a.op(gop::callfii, {a.ref("readProp"), a.ref("obj"), imm(3), ram(16)});
    a.op(gop::return_, {zero()});
    a.label("three");
    a.word16(3);
    layOutData(a);
    image = a.build();
    runImage(image);
    const glui32 expected[] = {0x1234, 0x5003, 0x1234, 0x1234, 0x5003};
    for (glui32 i = 0; i < std::size(expected); i++) {
        EXPECT_EQ(ramWord(4 * i), expected[i]) << "result " << i;
    }
    EXPECT_EQ(printed(), "");
}

using AccelExecutionDeathTest = AccelExecution;

// An accelerated function returns at once, without a frame or a stub on the stack, but the
// call still needs the room for its stub and stores its result as the stub would: the same
// errors as a call of the game's own code.
TEST_F(AccelExecutionDeathTest, AcceleratedCallsFailAsStubsWould) {
    // main's frame takes 4 of the stack's 256 words; pushes leave 4 words, or 3, for a stub.
    for (uint32_t pushes : {248u, 249u}) {
        SCOPED_TRACE(pushes);
        GlulxAsm a = game();
        a.stackSize = 0x400;
        a.op(op_accelfunc, {imm(1), a.ref("region")});
        a.label("push");
        a.op(gop::copy, {zero(), stack()});
        a.op(gop::add, {local(0), imm(1), local(0)});
        a.op(gop::jlt, {local(0), imm32(pushes), a.to("push")});
        a.op(gop::callfi, {a.ref("region"), a.ref("obj"), stack()});
        a.op(gop::copy, {stack(), ram(0)});
        build(a);
        if (pushes == 249) {
            EXPECT_FATAL(image, 0, "Stack overflow");
            continue;
        }
        runImage(image);
        EXPECT_EQ(ramWord(0), 1u);
        unloadImage();
    }
    GlulxAsm a = game();
    a.op(op_accelfunc, {imm(1), a.ref("region")});
    a.op(gop::callfi, {a.ref("region"), a.ref("obj"), local32(0x40000000)});
    build(a);
    EXPECT_FATAL(image, 0, "Local variable out of range");
}

TEST_F(AccelExecutionDeathTest, AcceleratingANonFunctionStopsTheRun) {
    for (const char *target : {"string", "obj"}) {
        GlulxAsm a = game();
        a.op(op_accelfunc, {imm(1), a.ref(target)});
        build(a);
        EXPECT_FATAL(image, 0, "Attempt to accelerate non-function.") << target;
    }
}

} // namespace
