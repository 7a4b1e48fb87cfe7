// test_package.cpp: Zorv as it is installed: the tree that `cmake --install` makes, the
// installed program playing the installed demo game and a game compiled against the installed
// Inform 6 header, the manual page (rendered with no warnings, a tag for every option of
// --help), the Debian package's files, fields and changelog and what lintian says of it, and
// the version that --version shares with the project.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <unistd.h>

#include "run.h"

namespace {

namespace fs = std::filesystem;

const std::string kVersion = ZORV_PROJECT_VERSION;

// The files of an installation, relative to its prefix (for the package, to /usr).
const std::set<std::string> kInstalledFiles = {
    "bin/zorv",
    "bin/zorv-remote",
    "share/doc/zorv/LICENSE",
    "share/doc/zorv/NOTICE",
    "share/doc/zorv/README.md",
    "share/doc/zorv/copyright",
    "share/man/man6/zorv.6",
    "share/man/man6/zorv-remote.6",
    "share/zorv/demo.ulx",
    "share/zorv/infglk.h",
};

std::vector<std::string> linesOf(const std::string &text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::set<std::string> filesUnder(const std::string &root) {
    std::set<std::string> files;
    for (const auto &entry : fs::recursive_directory_iterator(root))
        if (!entry.is_directory()) files.insert(fs::relative(entry.path(), root).string());
    return files;
}

TEST(PackageVersion, VersionIsTheProjectVersion) {
    const RunResult run = runZorv({"--version"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind("zorv " + kVersion + ", Glulx ", 0), 0u)
        << "zorv --version says " << run.out << "but CMake's project version is " << kVersion;
}

// One installation into a temporary prefix, shared by the tests that look at it.
class InstallTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sPrefix = makeTempDir();
        sInstall = runProgram(ZORV_CMAKE_COMMAND,
                              {"--install", ZORV_BUILD_DIR, "--prefix", sPrefix}, "", 120.0);
    }
    static void TearDownTestSuite() { removeTree(sPrefix); }
    void SetUp() override {
        ASSERT_EQ(sInstall.status, 0) << sInstall.out << sInstall.err;
    }

    static std::string sPrefix;
    static RunResult sInstall;
};
std::string InstallTest::sPrefix;
RunResult InstallTest::sInstall;

TEST_F(InstallTest, TreeHoldsTheProgramItsManualItsDocumentsAndTheDemo) {
    EXPECT_EQ(filesUnder(sPrefix), kInstalledFiles);
    EXPECT_EQ(readFile(sPrefix + "/share/man/man6/zorv.6"), readFile(ZORV_MAN_PAGE));
    EXPECT_EQ(readFile(sPrefix + "/share/man/man6/zorv-remote.6"), readFile(ZORV_REMOTE_MAN_PAGE));
    EXPECT_EQ(readFile(sPrefix + "/share/doc/zorv/LICENSE"),
              readFile(ZORV_SOURCE_DIR "/LICENSE"));
    // Debian's copyright file carries the licence and the notices for others' material.
    const std::string copyright = readFile(sPrefix + "/share/doc/zorv/copyright");
    EXPECT_NE(copyright.find(readFile(ZORV_SOURCE_DIR "/LICENSE")), std::string::npos);
    EXPECT_NE(copyright.find(readFile(ZORV_SOURCE_DIR "/NOTICE")), std::string::npos);
}

TEST_F(InstallTest, InstalledProgramPlaysTheInstalledDemo) {
    const std::string zorv = sPrefix + "/bin/zorv";
    const TempDir dir;
    const RunResult run = runProgram(zorv, {"-q", sPrefix + "/share/zorv/demo.ulx"},
                                     "north\ntake lantern\nsave\nkeeper\n", 30.0, dir.path);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("THE KEEPER'S LAMP"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Lighthouse Hall"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Taken."), std::string::npos) << run.out;
    EXPECT_TRUE(fs::is_regular_file(dir.file("keeper.glksave")));
    const std::string end = "\n<end of input>\n";
    EXPECT_TRUE(run.out.size() >= end.size() &&
                run.out.compare(run.out.size() - end.size(), end.size(), end) == 0)
        << run.out;
    EXPECT_EQ(run.err, "");

    const RunResult version = runProgram(zorv, {"--version"});
    EXPECT_EQ(version.out, runZorv({"--version"}).out);

    // zorv-remote plays it too: started at once, it answers a line event with an update.
    const RunResult remote = runProgram(
        sPrefix + "/bin/zorv-remote", {sPrefix + "/share/zorv/demo.ulx", "-fixmetrics"},
        "{\"type\":\"line\",\"gen\":1,\"window\":1,\"value\":\"north\"}\n", 30.0, dir.path);
    EXPECT_EQ(remote.status, 0) << remote.err;
    EXPECT_EQ(remote.out.rfind("{\"type\":\"update\",\"gen\":1,", 0), 0u) << remote.out;
    EXPECT_NE(remote.out.find("{\"type\":\"update\",\"gen\":2,"), std::string::npos);
    EXPECT_NE(remote.out.find("\"Lighthouse Hall\""), std::string::npos) << remote.out;
}

// The installed Inform 6 header, with the command line that README and the manual page give:
// Debian's inform6 compiles a game of its standard library that calls Glk, and the game runs.
TEST_F(InstallTest, InstalledInformHeaderCompilesAGameThatCallsGlk) {
    const std::string inform = findOnPath("inform6");
    if (inform.empty() || !fs::is_regular_file("/usr/share/inform6/library/parser.h"))
        GTEST_SKIP() << "inform6 or its library is not installed (Debian's inform6-compiler and "
                        "inform6-library)";
    const TempDir dir;
    writeFile(dir.file("tiny.inf"), R"(Constant Story "TINY ROOM";
Constant Headline "^A game that calls Glk.^";
Include "Parser";
Include "VerbLib";
Object Cell "Cell" with description "A small bare cell.", has light;
[ Initialise;
    location = Cell;
    if (glk_gestalt(gestalt_Unicode, 0)) glk_put_char_uni($E9);
];
Include "Grammar";
)");
    const RunResult compiled = runProgram(
        inform, {"-G", "++include_path=" + sPrefix + "/share/zorv", "tiny.inf"}, "", 120.0,
        dir.path);
    ASSERT_EQ(compiled.status, 0) << compiled.out << compiled.err;
    const RunResult run =
        runProgram(sPrefix + "/bin/zorv", {"-q", "-u", dir.file("tiny.ulx")}, "", 30.0);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind("\n\xC3\xA9\nTINY ROOM\nA game that calls Glk.\n", 0), 0u) << run.out;
}

// A program and its manual page.
struct ManPage {
    const char *program, *page;
};
void PrintTo(const ManPage &m, std::ostream *os) { *os << m.page; }

class GroffTest : public ::testing::Test {
protected:
    void SetUp() override {
        groff = findOnPath("groff");
        if (groff.empty()) GTEST_SKIP() << "groff is not installed (Debian's groff-base)";
    }
    // The page as plain text: no bold or underline by overstriking, no escape sequences.
    RunResult renderPlain(const char *file) const {
        return runProgram(groff, {"-man", "-Tascii", "-P-c", "-P-b", "-P-u", file});
    }
    std::string groff;
};

class ManPageTest : public GroffTest, public ::testing::WithParamInterface<ManPage> {};

TEST_P(ManPageTest, RendersWithNoWarnings) {
    for (const char *device : {"-Tutf8", "-Tascii"}) {
        const RunResult run = runProgram(groff, {"-man", "-ww", "-z", device, GetParam().page});
        EXPECT_EQ(run.status, 0) << device;
        EXPECT_EQ(run.err, "") << device;
    }
}

// Every option that --help lists has its tag in the page, at the start of a line of the
// rendered text, and the page has the sections a user looks for.
TEST_P(ManPageTest, HasATagForEveryOptionOfHelpAndTheSections) {
    const RunResult page = renderPlain(GetParam().page);
    ASSERT_EQ(page.status, 0);
    std::set<std::string> lineStarts;
    for (std::string line : linesOf(page.out)) {
        line.erase(0, line.find_first_not_of(' '));
        lineStarts.insert(line.substr(0, line.find_first_of(" ,")));
    }

    const RunResult help = runProgram(GetParam().program, {"--help"});
    ASSERT_EQ(help.status, 0);
    int options = 0;
    for (const std::string &line : linesOf(help.out)) {
        if (line.rfind("  -", 0) != 0) continue;
        const std::string option = line.substr(2, line.find(' ', 2) - 2);
        EXPECT_TRUE(lineStarts.count(option)) << option << " has no tag in " << GetParam().page;
        options++;
    }
    EXPECT_GT(options, 0) << help.out;

    for (const char *section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "FILES",
                                "ENVIRONMENT", "EXAMPLES", "COPYRIGHT"})
        EXPECT_TRUE(lineStarts.count(section)) << section;
    for (const char *section : {"EXIT STATUS", "REPORTING BUGS"})
        EXPECT_NE(page.out.find(std::string("\n") + section + "\n"), std::string::npos)
            << section;
    EXPECT_TRUE(lineStarts.count("TMPDIR"));
}

INSTANTIATE_TEST_SUITE_P(Pages, ManPageTest,
                         ::testing::Values(ManPage{ZORV_BINARY, ZORV_MAN_PAGE},
                                           ManPage{ZORV_REMOTE_BINARY, ZORV_REMOTE_MAN_PAGE}),
                         [](const ::testing::TestParamInfo<ManPage> &param) {
                             return std::string(param.index == 0 ? "zorv" : "zorv_remote");
                         });

// The line of --fatal-detail is shown with its placeholders, in both of its forms and as an
// example; the page is dated, in its .TH line and so in its footer.
TEST_F(GroffTest, ZorvPageShowsTheFatalDetailLineAndItsDate) {
    const RunResult page = renderPlain(ZORV_MAN_PAGE);
    ASSERT_EQ(page.status, 0);
    std::set<std::string> lines;
    for (std::string line : linesOf(page.out))
        lines.insert(line.erase(0, line.find_first_not_of(' ')));
    for (const char *line : {"zorv: in function function at instruction",
                             "zorv: in function function at instruction, accessing address",
                             "zorv: in function 0x00003a1c at 0x00003a47, accessing 0x00ffff00"})
        EXPECT_TRUE(lines.count(line)) << line;

    const std::string source = readFile(ZORV_MAN_PAGE);
    // The .TH line's third field is the date, YYYY-MM-DD.
    const std::string th = "\n.TH ZORV 6 ";
    const size_t at = source.find(th);
    ASSERT_NE(at, std::string::npos) << "no .TH line";
    const std::string date = source.substr(at + th.size(), 10);
    bool isDate = date.size() == 10;
    for (size_t i = 0; isDate && i < date.size(); i++)
        isDate = i == 4 || i == 7 ? date[i] == '-' : isdigit(static_cast<unsigned char>(date[i]));
    ASSERT_TRUE(isDate) << "the .TH line has no date: " << date;
    const std::vector<std::string> rendered = linesOf(page.out);
    ASSERT_FALSE(rendered.empty());
    EXPECT_NE(rendered.back().find(date), std::string::npos) << rendered.back();
}

// The Debian package that cpack makes from the build tree, into a directory of its own, once
// for the tests that look at it; they are skipped without Debian's dpkg-dev.
class DebianPackageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sDpkgDeb = findOnPath("dpkg-deb");
        const std::string dpkg = findOnPath("dpkg");
        if (dpkg.empty() || sDpkgDeb.empty() || findOnPath("dpkg-shlibdeps").empty()) return;
        sDir = makeTempDir();
        sMade = runProgram(
            ZORV_CPACK_COMMAND,
            {"-G", "DEB", "--config", ZORV_BUILD_DIR "/CPackConfig.cmake", "-B", sDir}, "", 300.0);
        sArch = runProgram(dpkg, {"--print-architecture"}).out;
        sArch.erase(sArch.find_last_not_of('\n') + 1);
        sDeb = sDir + "/zorv_" + kVersion + "_" + sArch + ".deb";
    }
    static void TearDownTestSuite() {
        if (!sDir.empty()) removeTree(sDir);
    }
    void SetUp() override {
        if (sDir.empty())
            GTEST_SKIP() << "dpkg-deb or dpkg-shlibdeps is not installed (Debian's dpkg-dev)";
        ASSERT_EQ(sMade.status, 0) << sMade.out << sMade.err;
        ASSERT_TRUE(fs::is_regular_file(sDeb)) << sMade.out;
    }
    static std::string field(const char *name) {
        std::string value = runProgram(sDpkgDeb, {"-f", sDeb, name}).out;
        value.erase(value.find_last_not_of('\n') + 1);
        return value;
    }

    static std::string sDpkgDeb, sDir, sArch, sDeb;
    static RunResult sMade;
};
std::string DebianPackageTest::sDpkgDeb, DebianPackageTest::sDir, DebianPackageTest::sArch,
    DebianPackageTest::sDeb;
RunResult DebianPackageTest::sMade;

// The package holds what the install does, laid out as Debian's policy asks of a package in
// the section games: the program in /usr/games, the manual page compressed, a changelog.
TEST_F(DebianPackageTest, FileListAndControlFields) {
    std::set<std::string> expected = kInstalledFiles;
    for (const char *installed : {"bin/zorv", "bin/zorv-remote", "share/man/man6/zorv.6",
                                  "share/man/man6/zorv-remote.6"})
        expected.erase(installed);
    expected.insert({"games/zorv", "games/zorv-remote", "share/man/man6/zorv.6.gz",
                     "share/man/man6/zorv-remote.6.gz", "share/doc/zorv/changelog.gz"});

    // dpkg-deb -c lists "MODE OWNER SIZE DATE TIME ./PATH" per entry.
    const RunResult contents = runProgram(sDpkgDeb, {"-c", sDeb});
    ASSERT_EQ(contents.status, 0) << contents.err;
    std::set<std::string> files;
    for (const std::string &line : linesOf(contents.out)) {
        std::stringstream fields(line);
        std::string mode, owner, size, date, time, path;
        fields >> mode >> owner >> size >> date >> time >> path;
        EXPECT_EQ(owner, "root/root") << line;
        if (mode[0] == 'd') continue;
        const bool program = path == "./usr/games/zorv" || path == "./usr/games/zorv-remote";
        EXPECT_EQ(mode, program ? "-rwxr-xr-x" : "-rw-r--r--") << line;
        ASSERT_EQ(path.rfind("./usr/", 0), 0u) << line;
        files.insert(path.substr(6));
    }
    EXPECT_EQ(files, expected);

    EXPECT_EQ(field("Package"), "zorv");
    EXPECT_EQ(field("Version"), kVersion);
    EXPECT_EQ(field("Architecture"), sArch);
    EXPECT_EQ(field("Section"), "games");
    EXPECT_EQ(field("Maintainer"), ZORV_PACKAGE_MAINTAINER);
    // dpkg-shlibdeps found what the binary links against.
    const std::string depends = field("Depends");
    for (const char *library : {"libc6", "libstdc++6", "libgcc-s1"})
        EXPECT_NE(depends.find(library), std::string::npos) << depends;
    const std::string description = field("Description");
    EXPECT_EQ(description.rfind("command-line interpreter for Glulx interactive fiction\n", 0),
              0u)
        << description;
    EXPECT_NE(description.find("MIT licence"), std::string::npos) << description;
}

// The compressed files hold the manual page as written and a changelog whose latest entry is
// this version's, signed by the package's maintainer.
TEST_F(DebianPackageTest, ChangelogAndManualPage) {
    const std::string gzip = findOnPath("gzip");
    ASSERT_FALSE(gzip.empty());
    const TempDir tree;
    ASSERT_EQ(runProgram(sDpkgDeb, {"-x", sDeb, tree.path}).status, 0);
    const auto unpacked = [&](const std::string &file) {
        const RunResult run = runProgram(gzip, {"-dc", tree.path + "/usr/" + file});
        EXPECT_EQ(run.status, 0) << file << run.err;
        return run.out;
    };
    EXPECT_EQ(unpacked("share/man/man6/zorv.6.gz"), readFile(ZORV_MAN_PAGE));
    EXPECT_EQ(unpacked("share/man/man6/zorv-remote.6.gz"), readFile(ZORV_REMOTE_MAN_PAGE));
    const std::string changelog = unpacked("share/doc/zorv/changelog.gz");
    EXPECT_EQ(changelog.rfind("zorv (" + kVersion + ") unstable; urgency=medium\n", 0), 0u)
        << "packaging/changelog needs an entry for " << kVersion << ":\n" << changelog;
    const std::string signature = std::string("\n -- ") + ZORV_PACKAGE_MAINTAINER + "  ";
    EXPECT_NE(changelog.find(signature), std::string::npos) << changelog;
}

// Lintian, Debian's package checker, finds no error and nothing it warns of (its notes, such
// as the build's hardening flags, are not asked for here).
TEST_F(DebianPackageTest, LintianFindsNoErrorsOrWarnings) {
    const std::string lintian = findOnPath("lintian");
    if (lintian.empty()) GTEST_SKIP() << "lintian is not installed";
    const RunResult run = runProgram(lintian, {sDeb}, "", 300.0);
    std::string complaints;
    for (const std::string &line : linesOf(run.out))
        if (line.rfind("E: ", 0) == 0 || line.rfind("W: ", 0) == 0) complaints += line + "\n";
    EXPECT_EQ(complaints, "");
    EXPECT_EQ(run.status, 0) << run.out << run.err;
}

} // namespace
