// test_fileref.cpp: file references: name cleaning, the prompt with its texts, trimming and
// suffix rule, end of input at the prompt, the base directory, temporary files, existence
// and deletion, iteration, rocks, the registry hooks and the error reports.

#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "glkstart.h"
#include "run.h"
#include "tamblinglk.h"

namespace {

// Every test leaves the reference list and the base directory as it found them.
class FilerefTest : public ::testing::Test {
  protected:
    // gtest runs this even when an ASSERT ended the test early, so references and hooks left
    // behind by a failed test cannot reach the next one. It also clears the two registry hooks,
    // which are process-wide just as the list is.
    void TearDown() override {
        // Ends only because each destroy unlinks the current head. It runs before the hooks are
        // cleared, so references made while the hooks were set are destroyed with them still in
        // place.
        while (gli_filereflist)
            glk_fileref_destroy(gli_filereflist);
        // The "./" in front of the expected paths below is this directory plus a slash.
        strcpy(workingdir, ".");
        gli_register_obj = nullptr;
        gli_unregister_obj = nullptr;
    }
};

// glkunix_set_base_file takes the path of a game file and keeps what stands before its last slash.
// Passing dir alone would therefore cut off its last component, so a file name is added; for
// "/tmp/d" the call gets "/tmp/d/game.ulx" and sets "/tmp/d".
void setBaseDir(const std::string &dir) {
    std::string file = dir + "/game.ulx";
    glkunix_set_base_file(file.data());
}

// Makes a reference by name, copies its path and destroys it again, so that calls in a loop leave
// nothing in the list. If no reference is made the test fails but goes on, and the result is an
// empty string.
std::string pathByName(glui32 usage, const std::string &name) {
    frefid_t fref = glk_fileref_create_by_name(usage, name.c_str(), 0);
    EXPECT_NE(fref, nullptr);
    std::string path = fref ? fref->filename : "";
    if (fref)
        glk_fileref_destroy(fref);
    return path;
}

// The usage and raw name given to the library, and the whole path expected while the base
// directory is ".".
struct NameCase {
    glui32 usage;
    std::string name;
    std::string path;
};

TEST_F(FilerefTest, ByNameCleansTheNameAndAddsTheUsageSuffix) {
    const std::vector<NameCase> cases = {
        {fileusage_SavedGame, "save.game", "./save.glksave"},
        {fileusage_Data, "a:b/c", "./abc.glkdata"},
        {fileusage_Data, "", "./null.glkdata"},
        {fileusage_Data, "...", "./null.glkdata"},
        {fileusage_SavedGame, "///", "./null.glksave"},
        {fileusage_Data, ".hidden", "./null.glkdata"},
        {fileusage_Data, "x\"*/:<>?\\|y", "./xy.glkdata"},
        {fileusage_Data, "a b\tc\x01", "./a b\tc\x01.glkdata"},
        {fileusage_Data, "caf\xe9", "./caf\xe9.glkdata"},
        {fileusage_Transcript | fileusage_TextMode, "log", "./log.txt"},
        {fileusage_InputRecord, "cmds.rec", "./cmds.txt"},
        {fileusage_Data | fileusage_TextMode, "d", "./d.glkdata"},
        {7, "other", "./other"},
        {0x0F, "other", "./other"},
    };
    for (const NameCase &c : cases)
        EXPECT_EQ(pathByName(c.usage, c.name), c.path) << "name \"" << c.name << "\"";
}

TEST_F(FilerefTest, ByNameKeepsAtMost255CharactersNotCountingSkippedOnes) {
    EXPECT_EQ(pathByName(fileusage_Data, std::string(300, 'a')),
              "./" + std::string(255, 'a') + ".glkdata");
    // If the ten dropped stars counted towards the limit, only 245 of the b's would be left.
    EXPECT_EQ(pathByName(fileusage_Data, std::string(10, '*') + std::string(300, 'b')),
              "./" + std::string(255, 'b') + ".glkdata");
    // A dot right after a name of the full length still ends it. The suffix is not part of the
    // limit: the path is 2 + 255 + 8 = 265 characters long.
    EXPECT_EQ(pathByName(fileusage_Data, std::string(255, 'c') + ".x"),
              "./" + std::string(255, 'c') + ".glkdata");
}

// The usage word carries two things: the type in its low bits and a separate text flag. A saved
// game asked for without the flag must come out binary.
TEST_F(FilerefTest, UsageGivesTypeAndTextMode) {
    frefid_t text = glk_fileref_create_by_name(fileusage_Transcript | fileusage_TextMode, "t", 5);
    frefid_t binary = glk_fileref_create_by_name(fileusage_SavedGame, "s", 6);
    ASSERT_TRUE(text && binary);
    EXPECT_EQ(text->filetype, 2);
    EXPECT_EQ(text->textmode, 1);
    EXPECT_EQ(binary->filetype, 1);
    EXPECT_EQ(binary->textmode, 0);
    EXPECT_EQ(text->magicnum, (glui32)MAGIC_FILEREF_NUM);
    EXPECT_EQ(glk_fileref_get_rock(text), 5u);
    EXPECT_EQ(glk_fileref_get_rock(binary), 6u);
}

// The text flag is masked off before the suffix is chosen, and a type without a suffix gives an
// empty string, not a null pointer.
TEST_F(FilerefTest, SuffixForUsage) {
    EXPECT_STREQ(gli_suffix_for_usage(fileusage_Data), ".glkdata");
    EXPECT_STREQ(gli_suffix_for_usage(fileusage_SavedGame | fileusage_TextMode), ".glksave");
    EXPECT_STREQ(gli_suffix_for_usage(fileusage_Transcript), ".txt");
    EXPECT_STREQ(gli_suffix_for_usage(fileusage_InputRecord), ".txt");
    EXPECT_STREQ(gli_suffix_for_usage(4), "");
    EXPECT_STREQ(gli_suffix_for_usage(0x10), ".glkdata"); // only the low four bits count
}

TEST_F(FilerefTest, BaseFileSetsTheDirectoryOfRelativeNames) {
    char game[] = "/some/dir/game.ulx";
    glkunix_set_base_file(game);
    EXPECT_STREQ(workingdir, "/some/dir");
    EXPECT_EQ(pathByName(fileusage_Data, "x"), "/some/dir/x.glkdata");

    // Must follow the call above: the check is that the directory set there survives.
    char bare[] = "game.ulx"; // no slash: left alone
    glkunix_set_base_file(bare);
    EXPECT_STREQ(workingdir, "/some/dir");

    char root[] = "/game.ulx";
    glkunix_set_base_file(root);
    // Nothing stands before the only slash, so the directory is empty. The slash added when the
    // path is joined then gives "/x.glkdata", not a relative name.
    EXPECT_STREQ(workingdir, "");
    EXPECT_EQ(pathByName(fileusage_Data, "x"), "/x.glkdata");

    // The directory part is 301 characters, a slash and 300 d's. It is cut to 255, the slash and
    // 254 d's, instead of running past the end of workingdir.
    std::string longName = "/" + std::string(300, 'd') + "/g";
    glkunix_set_base_file(longName.data());
    EXPECT_EQ(strlen(workingdir), 255u);
    EXPECT_EQ(std::string(workingdir), "/" + std::string(254, 'd'));
}

// The prompt runs in a child, whose standard input is the reply.
struct PromptRun {
    RunResult child;
    std::string path() const { return child.report; }
};

// Asks once with input as the whole of standard input, and reports the path, or "<null>" when no
// reference comes back. It needs a child because end of input at the prompt ends the process,
// which would otherwise be the test runner. A base directory set by the test beforehand holds in
// the child too.
PromptRun prompt(glui32 usage, glui32 fmode, const std::string &input) {
    PromptRun run;
    run.child = runInChild(
        [&] {
            frefid_t fref = glk_fileref_create_by_prompt(usage, fmode, 0);
            reportToParent(fref ? fref->filename : "<null>");
        },
        input);
    return run;
}

// text is all that the child may print, so an echo or an added newline would fail the case.
struct PromptTextCase {
    glui32 usage;
    glui32 fmode;
    std::string text;
};

// Only filemode_Read asks for a file "to load"; write, append and read-write all say "to store". A
// type with no wording of its own, such as 9, is called a data file.
TEST_F(FilerefTest, PromptTextsComeFromUsageAndMode) {
    const std::vector<PromptTextCase> cases = {
        {fileusage_SavedGame, filemode_Read, "Enter saved game to load: "},
        {fileusage_SavedGame, filemode_Write, "Enter saved game to store: "},
        {fileusage_Transcript | fileusage_TextMode, filemode_WriteAppend,
         "Enter transcript file to store: "},
        {fileusage_InputRecord, filemode_Write, "Enter command record file to store: "},
        {fileusage_InputRecord, filemode_Read, "Enter command record file to load: "},
        {fileusage_Data, filemode_ReadWrite, "Enter data file to store: "},
        {9, filemode_Read, "Enter data file to load: "},
    };
    for (const PromptTextCase &c : cases) {
        // The reply must not be empty of input: with nothing to read, the prompt would end the
        // child.
        PromptRun run = prompt(c.usage, c.fmode, "x\n");
        EXPECT_EQ(run.child.status, 0);
        EXPECT_EQ(run.child.out, c.text) << "usage " << c.usage << " mode " << c.fmode;
    }
}

struct ReplyCase {
    std::string input;
    std::string path; // "<null>" for no reference
};

// Spaces are trimmed at both ends and carriage returns at the end, but a leading tab stays. Unlike
// names given by the game, a reply keeps characters such as * and :, and an absolute path ignores
// the base directory. A dot counts as a suffix only in the last path component: "dir.d/x" gets
// ".glksave", while "x." is left as it is.
TEST_F(FilerefTest, PromptReplyIsTrimmedAndGetsTheSuffixUnlessItHasOne) {
    const std::vector<ReplyCase> cases = {
        {"  mygame  \n", "./mygame.glksave"},
        {"mygame", "./mygame.glksave"}, // no newline before the end of input
        {"mygame \r\n", "./mygame.glksave"},
        {"mygame\r\n\r\n", "./mygame.glksave"},
        {"/tmp/x\n", "/tmp/x.glksave"},
        {"/tmp/x.sav\n", "/tmp/x.sav"},
        {"dir.d/x\n", "./dir.d/x.glksave"},
        {"x.\n", "./x."},
        {"my game\n", "./my game.glksave"},
        {"a*b:c\n", "./a*b:c.glksave"},
        {"\tx\n", "./\tx.glksave"},
        {"\n", "<null>"},
        {"     \n", "<null>"},
        {" \r \n", "<null>"},
    };
    for (const ReplyCase &c : cases) {
        PromptRun run = prompt(fileusage_SavedGame, filemode_Read, c.input);
        EXPECT_EQ(run.child.status, 0);
        // A cancelled prompt returns null to its caller. That sets it apart from end of input,
        // where the call does not return.
        EXPECT_TRUE(run.child.returned);
        EXPECT_EQ(run.path(), c.path) << "reply \"" << c.input << "\"";
        // An empty reply cancels silently: nothing but the prompt is printed.
        EXPECT_EQ(run.child.out, "Enter saved game to load: ") << "reply \"" << c.input << "\"";
    }
}

TEST_F(FilerefTest, PromptReplyUsesTheBaseDirectoryAndReadsOneLineOfAtMost254Bytes) {
    char game[] = "/base/game.ulx";
    glkunix_set_base_file(game);
    EXPECT_EQ(prompt(fileusage_Data, filemode_Write, "notes\nsecond\n").path(),
              "/base/notes.glkdata");

    // A reply keeps its first 254 bytes and the rest of its line is dropped; a CR LF line
    // end goes as a newline does.
    const RunResult child = runInChild(
        [] {
            // Both prompts run in one child so that they read the same input. Of the 300 p's the
            // first keeps 254; if the other 46 were not dropped, they would become the second
            // reply.
            frefid_t first = glk_fileref_create_by_prompt(fileusage_Data, filemode_Write, 0);
            frefid_t second = glk_fileref_create_by_prompt(fileusage_Data, filemode_Write, 0);
            reportToParent(std::string(first ? first->filename : "<null>") + "|" +
                           (second ? second->filename : "<null>"));
        },
        std::string(300, 'p') + "\nnext \r\n");
    EXPECT_EQ(child.report, "/base/" + std::string(254, 'p') + ".glkdata|/base/next.glkdata");
}

TEST_F(FilerefTest, EndOfInputAtThePromptEndsTheProgram) {
    PromptRun run = prompt(fileusage_SavedGame, filemode_Read, "");
    // The process exits with status 0, so end of input counts as a normal end. That it came from
    // inside the prompt shows in returned being false.
    EXPECT_EQ(run.child.status, 0);
    EXPECT_FALSE(run.child.returned);
    EXPECT_EQ(run.child.out, "Enter saved game to load: \n<end of input>\n");

    // The second prompt finds the input used up.
    const RunResult child = runInChild(
        [] {
            // This prompt takes "first" and returns, so only the next one meets the end of input,
            // and the report after it is not reached. Input is not echoed, which is why the two
            // prompt texts stand side by side in the output.
            glk_fileref_create_by_prompt(fileusage_Transcript, filemode_Write, 0);
            glk_fileref_create_by_prompt(fileusage_Transcript, filemode_Write, 0);
            reportToParent("returned");
        },
        "first\n");
    EXPECT_EQ(child.status, 0);
    EXPECT_FALSE(child.returned);
    EXPECT_EQ(child.out, "Enter transcript file to store: Enter transcript file to store: "
                         "\n<end of input>\n");
}

TEST_F(FilerefTest, DoesFileExistAnswersOnlyForRegularFiles) {
    const TempDir dir;
    setBaseDir(dir.path);
    // Making a reference by name creates no file. The file and the directory made below carry the
    // ".glkdata" suffix because that is the path the references hold.
    frefid_t file = glk_fileref_create_by_name(fileusage_Data, "file", 0);
    frefid_t directory = glk_fileref_create_by_name(fileusage_Data, "sub", 0);
    frefid_t missing = glk_fileref_create_by_name(fileusage_Data, "missing", 0);
    ASSERT_TRUE(file && directory && missing);
    writeFile(dir.file("file.glkdata"), "data");
    ASSERT_EQ(mkdir((dir.file("sub.glkdata")).c_str(), 0700), 0);

    EXPECT_EQ(glk_fileref_does_file_exist(file), 1u);
    EXPECT_EQ(glk_fileref_does_file_exist(directory), 0u);
    EXPECT_EQ(glk_fileref_does_file_exist(missing), 0u);

    // Library errors are printed on standard output, as the test of null references shows, so an
    // empty capture means that none was reported.
    testing::internal::CaptureStdout();
    glk_fileref_delete_file(file);
    glk_fileref_delete_file(missing);   // fails silently
    glk_fileref_delete_file(directory); // not a file: left alone, silently
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(glk_fileref_does_file_exist(file), 0u);
    struct stat info;
    // The directory is still there after the delete call.
    EXPECT_EQ(stat((dir.file("sub.glkdata")).c_str(), &info), 0);

    // Destroying a reference leaves its file alone.
    writeFile(dir.file("file.glkdata"), "again");
    glk_fileref_destroy(file);
    EXPECT_EQ(readFile(dir.file("file.glkdata")), "again");
}

TEST_F(FilerefTest, TemporaryReferenceNamesAFreshPrivateFileWithoutSuffix) {
    frefid_t a = glk_fileref_create_temp(fileusage_SavedGame, 1);
    frefid_t b = glk_fileref_create_temp(fileusage_Data | fileusage_TextMode, 2);
    ASSERT_TRUE(a && b);
    // Copied because the paths are needed for comparison and for stat, apart from the references.
    const std::string pa = a->filename, pb = b->filename;
    EXPECT_NE(pa, pb);
    EXPECT_EQ(pa.find(".glk"), std::string::npos);
    EXPECT_EQ(pa.find('.'), std::string::npos) << pa;
    // The path is absolute, so the base directory plays no part in it.
    EXPECT_EQ(pa[0], '/');
    EXPECT_EQ(b->textmode, 1);
    EXPECT_EQ(glk_fileref_get_rock(b), 2u);

    // The file exists from the start, so that no other process can take the name.
    struct stat info;
    ASSERT_EQ(stat(pa.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    // Only the owner may read and write the file.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(glk_fileref_does_file_exist(a), 1u);

    glk_fileref_delete_file(a);
    glk_fileref_delete_file(b);
    EXPECT_NE(stat(pa.c_str(), &info), 0);
}

// A temporary file goes with the last reference that names it: a reference made from it
// shares it, and a stream still open on it goes on working until it is closed.
TEST_F(FilerefTest, ATemporaryFileGoesWithItsLastReference) {
    struct stat info;
    frefid_t a = glk_fileref_create_temp(fileusage_Data, 0);
    ASSERT_NE(a, nullptr);
    const std::string pa = a->filename;
    glk_fileref_destroy(a);
    EXPECT_NE(stat(pa.c_str(), &info), 0);

    frefid_t b = glk_fileref_create_temp(fileusage_Data, 0);
    // The new usage does not alter the path, so both references name one file and the first
    // destroy must leave it in place.
    frefid_t copy = glk_fileref_create_from_fileref(fileusage_SavedGame, b, 0);
    ASSERT_TRUE(b && copy);
    const std::string pb = b->filename;
    glk_fileref_destroy(b);
    EXPECT_EQ(glk_fileref_does_file_exist(copy), 1u);
    strid_t str = glk_stream_open_file(copy, filemode_ReadWrite, 0);
    ASSERT_NE(str, nullptr);
    // This was the last reference, so the name goes at once. The open stream keeps the contents
    // alive, as POSIX does for an unlinked file.
    glk_fileref_destroy(copy);
    EXPECT_NE(stat(pb.c_str(), &info), 0);
    glk_put_string_stream(str, "scratch");
    // The stream has one position for reading and writing. Without going back to the start, the
    // read would begin after the text just written.
    glk_stream_set_position(str, 0, seekmode_Start);
    char buf[8];
    // Eight characters are asked for and "scratch" has seven, so the count also shows that nothing
    // else is in the file.
    EXPECT_EQ(glk_get_buffer_stream(str, buf, 8), 7u);
    glk_stream_close(str, nullptr);
}

TEST_F(FilerefTest, FromFilerefKeepsThePathAndTakesTheNewUsage) {
    frefid_t old = glk_fileref_create_by_name(fileusage_SavedGame, "game", 1);
    frefid_t copy =
        glk_fileref_create_from_fileref(fileusage_Transcript | fileusage_TextMode, old, 9);
    ASSERT_TRUE(old && copy);
    // The suffix stays that of a saved game although the new type is a transcript: the usage
    // changes how the file is opened, not its name.
    EXPECT_STREQ(copy->filename, "./game.glksave");
    EXPECT_NE(copy->filename, old->filename); // a private copy
    EXPECT_EQ(copy->filetype, 2);
    EXPECT_EQ(copy->textmode, 1);
    EXPECT_EQ(glk_fileref_get_rock(copy), 9u);
    // Reading the copy's path after the original is gone shows that it does not depend on the
    // original's memory.
    glk_fileref_destroy(old);
    EXPECT_STREQ(copy->filename, "./game.glksave");
}

TEST_F(FilerefTest, IterateGoesNewestFirstAndGivesRocks) {
    frefid_t first = glk_fileref_create_by_name(0, "a", 11);
    frefid_t second = glk_fileref_create_by_name(0, "b", 22);
    frefid_t third = glk_fileref_create_by_name(0, "c", 33);
    // A value that no reference has, so that each write to rock can be seen, the 0 at the end of
    // the list included.
    glui32 rock = 99;
    EXPECT_EQ(glk_fileref_iterate(nullptr, &rock), third);
    EXPECT_EQ(rock, 33u);
    EXPECT_EQ(glk_fileref_iterate(third, &rock), second);
    EXPECT_EQ(rock, 22u);
    // The rock pointer may be null when the caller does not want the rock.
    EXPECT_EQ(glk_fileref_iterate(second, nullptr), first);
    EXPECT_EQ(glk_fileref_iterate(first, &rock), nullptr);
    EXPECT_EQ(rock, 0u);

    // Unlinking from the middle, the head and the tail keeps the list whole.
    glk_fileref_destroy(second);
    EXPECT_EQ(glk_fileref_iterate(third, nullptr), first);
    EXPECT_EQ(first->prev, third);
    glk_fileref_destroy(third);
    EXPECT_EQ(gli_filereflist, first);
    EXPECT_EQ(first->prev, nullptr);
    glk_fileref_destroy(first);
    EXPECT_EQ(glk_fileref_iterate(nullptr, &rock), nullptr);
    EXPECT_EQ(rock, 0u);
}

// Records each hook call as text, in order. Rocks count up from 100, so each registered object has
// its own number and none is mistaken for the empty rock of an object that was not registered.
struct HookLog {
    std::vector<std::string> calls;
    int nextRock = 100;
};
HookLog sHooks; // what the registry hooks of the next test saw

// Reads the filename, so the library must have filled in the reference before it calls this hook.
// The rock returned is stored in the object and handed back when it is unregistered.
gidispatch_rock_t recordRegister(void *obj, glui32 objclass) {
    gidispatch_rock_t rock;
    rock.num = sHooks.nextRock++;
    sHooks.calls.push_back("reg " + std::to_string(objclass) + " " + std::to_string(rock.num) +
                           " " + static_cast<fileref_t *>(obj)->filename);
    return rock;
}

// Also reads the filename, so it must be called while the reference is still whole, before its
// memory is released.
void recordUnregister(void *obj, glui32 objclass, gidispatch_rock_t rock) {
    sHooks.calls.push_back("unreg " + std::to_string(objclass) + " " + std::to_string(rock.num) +
                           " " + static_cast<fileref_t *>(obj)->filename);
}

TEST_F(FilerefTest, CreationAndDeletionGoThroughTheRegistryHooks) {
    // Made before the hooks are set, so its rock stays empty. It is destroyed only in TearDown,
    // after the log has been compared, and so adds nothing to the expected calls.
    frefid_t before = glk_fileref_create_by_name(0, "before", 0);
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(before->disprock.ptr, nullptr);
    // Starts the numbering at 100 again, so the test also holds when it is repeated in one
    // process.
    sHooks = HookLog();
    gli_register_obj = recordRegister;
    gli_unregister_obj = recordUnregister;
    frefid_t fref = glk_fileref_create_by_name(fileusage_SavedGame, "x", 0);
    frefid_t copy = glk_fileref_create_from_fileref(0, fref, 0);
    ASSERT_TRUE(fref && copy);
    EXPECT_EQ(fref->disprock.num, 100u);
    glk_fileref_destroy(fref);
    glk_fileref_destroy(copy);
    // The 2 is the dispatch layer's class number for file references. Each object gets back the
    // rock it was registered with: 100 for the first, 101 for the copy.
    const std::vector<std::string> expected = {"reg 2 100 ./x.glksave", "reg 2 101 ./x.glksave",
                                               "unreg 2 100 ./x.glksave",
                                               "unreg 2 101 ./x.glksave"};
    EXPECT_EQ(sHooks.calls, expected);
}

// A null reference is reported on standard output and the call returns null or 0 instead of ending
// the program. The messages are compared exactly and in call order; the one for the rock ends in a
// full stop, the others do not.
TEST_F(FilerefTest, NullReferencesAreReported) {
    testing::internal::CaptureStdout();
    glk_fileref_destroy(nullptr);
    EXPECT_EQ(glk_fileref_create_from_fileref(0, nullptr, 0), nullptr);
    EXPECT_EQ(glk_fileref_get_rock(nullptr), 0u);
    EXPECT_EQ(glk_fileref_does_file_exist(nullptr), 0u);
    glk_fileref_delete_file(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Glk library error: fileref_destroy: invalid ref\n"
              "Glk library error: fileref_create_from_fileref: invalid ref\n"
              "Glk library error: fileref_get_rock: invalid ref.\n"
              "Glk library error: fileref_does_file_exist: invalid ref\n"
              "Glk library error: fileref_delete_file: invalid ref\n");
}

} // namespace
