// test_infglk.cpp: the generated Inform 6 header infglk.h: one constant per dispatch
// constant, one wrapper per dispatchable function with its number and VM argument count,
// and a game built on the standard library that compiles against it with inform6.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>

#include "gi_dispa.h"
#include "run.h"

namespace {

const std::string kHeader = std::string(ZORV_INFGLK_DIR) + "/infglk.h";
const std::string kLibraryDir = "/usr/share/inform6/library";

// The inform6 compiler on the search path, or "" when there is none.
std::string findInform() {
    const char *path = getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = dir + "/inform6";
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

struct Wrapper {
    int args = -1;
    glui32 number = 0;
};

// The wrappers of the header by name: their parameter count and the number they call.
std::map<std::string, Wrapper> wrappers(const std::string &text) {
    std::map<std::string, Wrapper> found;
    const std::string opening = "\n[ glk_";
    for (size_t at = text.find(opening); at != std::string::npos; at = text.find(opening, at + 1)) {
        const size_t lineEnd = text.find('\n', at + 1);
        const size_t end = text.find("\n];\n", at);
        if (lineEnd == std::string::npos || end == std::string::npos)
            break;
        std::istringstream head(text.substr(at + opening.size(), lineEnd - at - opening.size()));
        std::string name, word;
        head >> name;
        Wrapper w;
        w.args = 0;
        while (head >> word && word != "res;")
            w.args++;
        EXPECT_EQ(word, "res;") << name;
        const size_t call = text.find("    @glk $", lineEnd);
        if (call == std::string::npos || call > end) {
            ADD_FAILURE() << name << " calls no Glk function";
            continue;
        }
        std::istringstream op(text.substr(call + 10, end - call - 10));
        std::string number, count, store;
        op >> number >> count >> store;
        w.number = (glui32)std::stoul(number, nullptr, 16);
        EXPECT_EQ(count, std::to_string(w.args)) << name;
        EXPECT_EQ(store, "res;") << name;
        found[name] = w;
    }
    return found;
}

TEST(InfglkHeader, HasEveryConstant) {
    const std::string text = readFile(kHeader);
    ASSERT_FALSE(text.empty()) << kHeader;
    EXPECT_EQ(text.rfind("! infglk.h", 0), 0u);
    EXPECT_NE(text.find("Automatically generated file - do not edit"), std::string::npos);
    EXPECT_NE(text.find("\nSystem_file;\n"), std::string::npos);
    for (glui32 i = 0; i < gidispatch_count_intconst(); i++) {
        const gidispatch_intconst_t *c = gidispatch_get_intconst(i);
        const std::string decimal =
            "Constant " + std::string(c->name) + " = " + std::to_string(c->val) + ";\n";
        char hex[80];
        snprintf(hex, sizeof(hex), "Constant %s = $%X;\n", c->name, (unsigned)c->val);
        EXPECT_TRUE(text.find(decimal) != std::string::npos || text.find(hex) != std::string::npos)
            << c->name;
    }
    EXPECT_NE(text.find("Constant keycode_Unknown = $FFFFFFFF;\n"), std::string::npos);
}

TEST(InfglkHeader, HasAWrapperPerDispatchableFunction) {
    const std::map<std::string, Wrapper> found = wrappers(readFile(kHeader));
    EXPECT_EQ(found.size(), 122u);
    for (glui32 i = 0; i < gidispatch_count_functions(); i++) {
        const gidispatch_function_t *f = gidispatch_get_function(i);
        auto it = found.find(f->name);
        if (!gidispatch_prototype(f->id)) {
            EXPECT_EQ(it, found.end()) << f->name;
            continue;
        }
        ASSERT_NE(it, found.end()) << f->name;
        EXPECT_EQ(it->second.number, f->id) << f->name;
    }
    // Arrays count twice (address and length); the return value does not count.
    const std::map<std::string, int> samples = {
        {"exit", 0},
        {"gestalt", 2},
        {"gestalt_ext", 4},
        {"window_open", 5},
        {"window_get_size", 3},
        {"select", 1},
        {"request_line_event", 4},
        {"stream_open_memory", 4},
        {"schannel_play_multi", 5},
        {"image_draw_scaled", 6},
        {"time_to_date_utc", 2},
        {"date_to_simple_time_utc", 2},
        {"set_terminators_line_event", 3},
        {"put_string_uni", 1},
    };
    for (const auto &[name, args] : samples)
        EXPECT_EQ(found.at(name).args, args) << name;
}

TEST(InfglkHeader, PushesArgumentsLastFirst) {
    const std::string text = readFile(kHeader);
    EXPECT_NE(text.find("[ glk_window_get_size a1 a2 a3 res;\n"
                        "    ! prototype 3Qa<Iu<Iu:\n"
                        "    @copy a3 sp;\n"
                        "    @copy a2 sp;\n"
                        "    @copy a1 sp;\n"
                        "    @glk $0025 3 res;\n"
                        "    return res;\n"
                        "];\n"),
              std::string::npos);
    EXPECT_NE(text.find("[ glk_tick res;\n    ! prototype 0:\n    @glk $0003 0 res;\n"),
              std::string::npos);
}

TEST(InfglkHeader, StandardLibraryGameCompiles) {
    const std::string inform = findInform();
    if (inform.empty() || access((kLibraryDir + "/parser.h").c_str(), R_OK) != 0)
        GTEST_SKIP() << "inform6 or its library is not installed";

    const TempDir dir;
    writeFile(dir.file("tiny.inf"), R"(Constant Story "TINY ROOM";
Constant Headline "^A test of the Glk header.^";

Include "Parser";
Include "VerbLib";

Object Cell "Cell"
  with description "A small bare cell.",
  has light;

[ Initialise w h arr;
    location = Cell;
    arr = gg_arguments;
    glk_window_get_size(gg_mainwin, arr, arr + 4);
    w = glk_gestalt_ext(gestalt_CharOutput, 'A', arr, 1);
    h = glk_fileref_create_by_name(fileusage_Data + fileusage_TextMode, "notes", 0);
    if (h) glk_fileref_destroy(h);
    if (w == 0 && glk_gestalt(gestalt_Unicode, 0)) glk_put_char_uni($E9);
];

Include "Grammar";
)");
    const std::string includes =
        "+include_path=" + std::string(ZORV_INFGLK_DIR) + "," + kLibraryDir;
    RunResult run = runProgram(inform, {"-G", includes, "tiny.inf", "tiny.ulx"}, "", 120, dir.path);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("Error"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("infglk"), std::string::npos) << run.out; // no warning in the header
    const std::string game = readFile(dir.file("tiny.ulx"));
    ASSERT_GE(game.size(), 36u);
    EXPECT_EQ(game.substr(0, 4), "Glul");
}

} // namespace
