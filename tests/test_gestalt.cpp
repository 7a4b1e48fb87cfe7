// test_gestalt.cpp: the gestalt answers with and without UTF-8 input and output, the style
// calls, and the refusals of the sound-channel calls.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tamblinglk.h"

namespace {

// The UTF-8 switches of one case, restored afterwards.
class GestaltTest : public ::testing::Test {
  protected:
    // Runs after a failed assertion too. The two switches are library globals that outlive a test,
    // so leaving them at 1 would change the answers the next test sees. Both go to 0 rather than
    // back to a saved value.
    void TearDown() override { gli_utf8input = gli_utf8output = 0; }
};

// One question asked twice, once with both switches off and once with both on. A row whose two
// answers are equal states that the switches must not matter for it. What val means depends on
// sel: a character or key code, a window type, or a plain 0.
struct GestaltCase {
    glui32 sel;
    glui32 val;
    glui32 plain; // the answer without UTF-8
    glui32 utf8;  // the answer with UTF-8 input and output
};

// The character rows sit on both sides of each limit: 126 and 127, 159 and 160, 0x10FFFF and
// 0x110000, with 0xD800 and 0xDFFF from the surrogate range. For example, typing character 160
// goes from 0 to 1 with UTF-8, while line input of 233 stays 0 either way. The last three rows
// give selectors as bare numbers and expect 0.
TEST_F(GestaltTest, AnswersBySelector) {
    const std::vector<GestaltCase> cases = {
        {gestalt_Version, 0, 0x704, 0x704},
        {gestalt_CharInput, 'a', 1, 1},
        {gestalt_CharInput, 32, 1, 1},
        {gestalt_CharInput, 126, 1, 1},
        {gestalt_CharInput, 31, 0, 0},
        {gestalt_CharInput, 127, 0, 0},
        {gestalt_CharInput, 159, 0, 0},
        {gestalt_CharInput, 160, 0, 1},
        {gestalt_CharInput, 233, 0, 1},
        {gestalt_CharInput, 0x10FFFF, 0, 1},
        {gestalt_CharInput, 0xD800, 0, 0}, // what UTF-8 cannot carry cannot be typed
        {gestalt_CharInput, 0x110000, 0, 0},
        {gestalt_CharInput, 0x200000, 0, 0},
        {gestalt_CharInput, keycode_Return, 1, 1},
        {gestalt_CharInput, keycode_Left, 0, 0},
        {gestalt_CharInput, keycode_Escape, 0, 0},
        {gestalt_CharInput, keycode_Func12, 0, 0},
        {gestalt_LineInput, 'z', 1, 1},
        {gestalt_LineInput, 10, 0, 0},
        {gestalt_LineInput, 127, 0, 0},
        {gestalt_LineInput, 233, 0, 0},
        {gestalt_CharOutput, 65, gestalt_CharOutput_ExactPrint, gestalt_CharOutput_ExactPrint},
        {gestalt_CharOutput, 10, gestalt_CharOutput_CannotPrint, gestalt_CharOutput_CannotPrint},
        {gestalt_CharOutput, 127, gestalt_CharOutput_CannotPrint, gestalt_CharOutput_CannotPrint},
        {gestalt_CharOutput, 159, gestalt_CharOutput_CannotPrint, gestalt_CharOutput_CannotPrint},
        {gestalt_CharOutput, 233, gestalt_CharOutput_CannotPrint, gestalt_CharOutput_ExactPrint},
        {gestalt_CharOutput, 0x1F600, gestalt_CharOutput_CannotPrint,
         gestalt_CharOutput_ExactPrint},
        {gestalt_CharOutput, 0xDFFF, gestalt_CharOutput_CannotPrint,
         gestalt_CharOutput_CannotPrint},
        {gestalt_CharOutput, 0x110000, gestalt_CharOutput_CannotPrint,
         gestalt_CharOutput_CannotPrint},
        {gestalt_CharOutput, 0x200000, gestalt_CharOutput_CannotPrint,
         gestalt_CharOutput_CannotPrint},
        {gestalt_MouseInput, wintype_TextBuffer, 0, 0},
        {gestalt_Timer, 0, 0, 0},
        {gestalt_Graphics, 0, 0, 0},
        {gestalt_DrawImage, wintype_TextBuffer, 0, 0},
        {gestalt_Sound, 0, 0, 0},
        {gestalt_SoundVolume, 0, 0, 0},
        {gestalt_SoundNotify, 0, 0, 0},
        {gestalt_Hyperlinks, 0, 0, 0},
        {gestalt_HyperlinkInput, wintype_TextBuffer, 0, 0},
        {gestalt_SoundMusic, 0, 0, 0},
        {gestalt_GraphicsTransparency, 0, 0, 0},
        {gestalt_Unicode, 0, 1, 1},
        {gestalt_UnicodeNorm, 0, 1, 1},
        {gestalt_LineInputEcho, 0, 0, 0},
        {gestalt_LineTerminators, 0, 0, 0},
        {gestalt_LineTerminatorKey, keycode_Escape, 0, 0},
        {gestalt_DateTime, 0, 1, 1},
        {gestalt_Sound2, 0, 0, 0},
        {gestalt_ResourceStream, 0, 1, 1},
        {23, 0, 0, 0},
        {0x7940, 0, 0, 0},
        {0xFFFFFFFF, 1, 0, 0},
    };
    for (const GestaltCase &c : cases) {
        // Needed on every pass, because the previous row left both switches at 1. Without it the
        // plain answer for character input 160 would be checked with UTF-8 on and come back as 1
        // instead of 0.
        gli_utf8input = gli_utf8output = 0;
        EXPECT_EQ(glk_gestalt(c.sel, c.val), c.plain) << "selector " << c.sel << " val " << c.val;
        gli_utf8input = gli_utf8output = 1;
        EXPECT_EQ(glk_gestalt(c.sel, c.val), c.utf8)
            << "selector " << c.sel << " val " << c.val << " with UTF-8";
    }
}

// The table above moves both switches together, so it would not notice an answer that consults the
// wrong one. Here 233 is asked about with just one switch on at a time.
TEST_F(GestaltTest, InputAndOutputSwitchesAreConsultedSeparately) {
    gli_utf8input = 1;
    EXPECT_EQ(glk_gestalt(gestalt_CharInput, 233), 1u);
    EXPECT_EQ(glk_gestalt(gestalt_CharOutput, 233), (glui32)gestalt_CharOutput_CannotPrint);
    // Input has to go off before output goes on, or the next check would still find 233 typeable.
    gli_utf8input = 0;
    gli_utf8output = 1;
    EXPECT_EQ(glk_gestalt(gestalt_CharInput, 233), 0u);
    EXPECT_EQ(glk_gestalt(gestalt_CharOutput, 233), (glui32)gestalt_CharOutput_ExactPrint);
}

TEST_F(GestaltTest, CharOutputStoresTheGlyphCountWhenGivenRoom) {
    // 77 is a marker that differs from the glyph count of 1, so an element still holding it was
    // not written. The second element shows whether a call stores more than one value.
    glui32 arr[2] = {77, 77};
    EXPECT_EQ(glk_gestalt_ext(gestalt_CharOutput, 65, arr, 1),
              (glui32)gestalt_CharOutput_ExactPrint);
    EXPECT_EQ(arr[0], 1u);
    EXPECT_EQ(arr[1], 77u);

    // The first call left 1 here, which is also the next expected count; without the marker a call
    // that stored nothing would pass.
    arr[0] = 77;
    EXPECT_EQ(glk_gestalt_ext(gestalt_CharOutput, 233, arr, 2),
              (glui32)gestalt_CharOutput_CannotPrint);
    EXPECT_EQ(arr[0], 1u); // stored even for a character that cannot be printed
    EXPECT_EQ(arr[1], 77u);

    arr[0] = 77;
    glk_gestalt_ext(gestalt_CharOutput, 65, arr, 0); // no room: nothing stored
    EXPECT_EQ(arr[0], 77u);
    // A null array with a nonzero length must still give the answer, without a store through the
    // pointer.
    EXPECT_EQ(glk_gestalt_ext(gestalt_CharOutput, 65, nullptr, 5),
              (glui32)gestalt_CharOutput_ExactPrint);

    // The array still holds 77 from the zero-length call, so one check afterwards covers both of
    // these calls.
    glk_gestalt_ext(gestalt_Version, 0, arr, 2); // other selectors never store
    glk_gestalt_ext(gestalt_CharInput, 65, arr, 2);
    EXPECT_EQ(arr[0], 77u);
}

TEST(StyleTest, StylesAreAcceptedAndAllLookAlike) {
    // Capture spans all the style calls, so a library error printed by one of them, for instance
    // about the null window, fails the final comparison with "".
    testing::internal::CaptureStdout();
    glk_stylehint_set(wintype_TextBuffer, style_Emphasized, stylehint_Weight, 1);
    glk_stylehint_clear(wintype_AllTypes, style_Header, stylehint_Size);
    EXPECT_EQ(glk_style_distinguish(nullptr, style_Normal, style_Emphasized), 0u);
    glui32 result = 1234;
    EXPECT_EQ(glk_style_measure(nullptr, style_Normal, stylehint_Indentation, &result), 0u);
    EXPECT_EQ(result, 1234u); // nothing measured, nothing written
    EXPECT_EQ(glk_style_measure(nullptr, style_Normal, stylehint_Size, nullptr), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Every call is reduced to a number that must be 0: void calls through a comma expression ending
// in 0u, the create calls by comparing the pointer with null. The report leaves out the common
// prefix and newline, which the loop adds.
struct SoundCase {
    std::function<glui32()> call;
    std::string report; // the message of the error report, or "" for none
};

// Any pointer will do as a channel: none is ever valid.
schanid_t fakeChannel() { return reinterpret_cast<schanid_t>(&fakeChannel); }

// Destroying a channel is expected to be silent for a fake and a null one alike, whereas the other
// calls that take a single channel must report an invalid id.
TEST(SoundTest, ChannelsNeverExistAndEveryCallOnOneIsRefused) {
    const std::vector<SoundCase> cases = {
        {[] { return glui32(glk_schannel_create(1) != nullptr); }, ""},
        {[] { return glui32(glk_schannel_create_ext(1, 0x10000) != nullptr); }, ""},
        {[] { return (glk_schannel_destroy(fakeChannel()), 0u); }, ""},
        {[] { return (glk_schannel_destroy(nullptr), 0u); }, ""},
        {[] { return glk_schannel_get_rock(fakeChannel()); }, "schannel_get_rock: invalid id."},
        {[] { return glk_schannel_get_rock(nullptr); }, "schannel_get_rock: invalid id."},
        {[] { return glk_schannel_play(fakeChannel(), 3); }, "schannel_play: invalid id."},
        {[] { return glk_schannel_play_ext(nullptr, 3, 1, 1); }, "schannel_play_ext: invalid id."},
        {[] { return (glk_schannel_stop(fakeChannel()), 0u); }, "schannel_stop: invalid id."},
        {[] { return (glk_schannel_pause(nullptr), 0u); }, "schannel_pause: invalid id."},
        {[] { return (glk_schannel_unpause(nullptr), 0u); }, "schannel_unpause: invalid id."},
        {[] { return (glk_schannel_set_volume(nullptr, 0), 0u); },
         "schannel_set_volume: invalid id."},
        {[] { return (glk_schannel_set_volume_ext(fakeChannel(), 0, 100, 0), 0u); },
         "schannel_set_volume_ext: invalid id."},
        {[] { return (glk_sound_load_hint(3, 1), 0u); }, "schannel_sound_load_hint: invalid id."},
        {[] {
             // Two channels and two sounds: the counts agree, so the result is 0 with no report,
             // although neither channel is valid.
             schanid_t chans[2] = {fakeChannel(), nullptr};
             glui32 sounds[2] = {1, 2};
             return glk_schannel_play_multi(chans, 2, sounds, 2, 0);
         },
         ""},
        {[] {
             // Two channels against one sound: the mismatch itself is what gets reported.
             schanid_t chans[2] = {fakeChannel(), nullptr};
             glui32 sounds[1] = {1};
             return glk_schannel_play_multi(chans, 2, sounds, 1, 0);
         },
         "schannel_play_multi: channel count does not match sound count."},
        {[] { return glk_schannel_play_multi(nullptr, 0, nullptr, 0, 0); }, ""},
    };
    for (size_t i = 0; i < cases.size(); i++) {
        // Capture starts and ends within each pass, so a report is charged to the row that caused
        // it. Google Test allows one stdout capture at a time, so it must be collected before the
        // next pass starts another.
        testing::internal::CaptureStdout();
        EXPECT_EQ(cases[i].call(), 0u) << "case " << i;
        // "schannel_stop: invalid id." becomes "Glk library error: schannel_stop: invalid id." and
        // a newline. The whole output is compared, so a second report would fail the row.
        const std::string expected =
            cases[i].report.empty() ? "" : "Glk library error: " + cases[i].report + "\n";
        EXPECT_EQ(testing::internal::GetCapturedStdout(), expected) << "case " << i;
    }
}

TEST(SoundTest, IterateFindsNoChannelAndClearsTheRock) {
    // Starts nonzero so that the 0 checked below can come only from the call.
    glui32 rock = 55;
    EXPECT_EQ(glk_schannel_iterate(nullptr, &rock), nullptr);
    EXPECT_EQ(rock, 0u);
    // Iterating onward from a non-null channel ends at once too, and the rock pointer may be null.
    EXPECT_EQ(glk_schannel_iterate(fakeChannel(), nullptr), nullptr);
}

} // namespace
