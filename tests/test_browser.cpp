// test_browser.cpp: zorv-remote in a real browser: remote-if.py (../shared/clients, copied to
// a temporary directory, as it reads its page from the current one) serves the GlkOte page on
// 127.0.0.1 and runs zorv-remote with the demo game, one process for the game or one per turn
// (--session=single); headless Chromium driven by puppeteer-core (tests/browser/play.js) signs
// in, types three commands and reads the status line and the story back. The screenshots stay
// in the build tree. Skipped, with the reason, where a tool is missing; scripts/test installs
// them all.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "remote.h"
#include "run.h"

namespace {

const std::string kClient = std::string(ZORV_SHARED_DIR) + "/clients/remote-if-demo";
const std::string kModules = ZORV_BUILD_DIR "/npm/node_modules";

// A port on 127.0.0.1 that nothing listens on now.
int freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (bind(fd, (sockaddr *)&addr, sizeof addr) == 0 &&
        getsockname(fd, (sockaddr *)&addr, &len) == 0)
        port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

bool accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uint16_t(port));
    const bool ok = connect(fd, (sockaddr *)&addr, sizeof addr) == 0;
    close(fd);
    return ok;
}

// remote-if with the session of its --session option ("persist": one zorv-remote for the
// whole game; "single": a process per turn, the game carried by the autosave in the server's
// savedir/SESSION), played from sign-in to three commands; the screenshot goes to screenshot.
void playTheDemo(const std::string &session, const std::string &screenshot) {
    const std::string node = findOnPath("node"), chromium = findOnPath("chromium");
    if (!std::filesystem::is_directory(kClient)) GTEST_SKIP() << "no remote-if in " << kClient;
    if (node.empty()) GTEST_SKIP() << "node is missing";
    if (chromium.empty()) GTEST_SKIP() << "chromium is missing";
    if (!std::filesystem::exists(kModules + "/puppeteer-core/package.json"))
        GTEST_SKIP() << "puppeteer-core is missing from " << kModules;
    if (runProgram(kSystemPython, {"-c", "import tornado"}).status != 0)
        GTEST_SKIP() << "Debian's python3-tornado is missing";

    TempDir dir;
    const std::string site = dir.file("remote-if");
    std::filesystem::copy(kClient, site, std::filesystem::copy_options::recursive);
    const int port = freePort();
    ASSERT_NE(port, 0);
    ChildProcess server;
    ASSERT_TRUE(server.startProgram(
        kSystemPython,
        {"remote-if.py", "--port=" + std::to_string(port), "--session=" + session,
         std::string("--command=") + ZORV_REMOTE_BINARY + " " + ZORV_BUILD_DIR "/games/demo.ulx"},
        site));
    for (int tries = 0; tries < 200 && !accepts(port); tries++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(accepts(port)) << "remote-if.py did not start";

    std::filesystem::create_directories(std::filesystem::path(screenshot).parent_path());
    std::filesystem::remove(screenshot);
    const RunResult play = runProgram(
        node,
        {ZORV_SOURCE_DIR "/tests/browser/play.js", "http://127.0.0.1:" + std::to_string(port),
         chromium, kModules, screenshot, dir.file("profile"), "north=Lighthouse Hall",
         "take lantern=Taken.", "examine lantern=dented brass"},
        "", 90.0);
    ASSERT_EQ(play.status, 0) << play.err;
    const Json seen = Json::parse(play.out);
    const std::string status = seen["status"], story = seen["story"];
    EXPECT_NE(status.find("Lighthouse Hall"), std::string::npos) << status;
    EXPECT_NE(status.find("Moves: 3"), std::string::npos) << status;
    for (const char *text : {"THE KEEPER'S LAMP", "Grey Beach", "north", "A round stone hall.",
                             "take lantern", "Taken.", "A keeper's lantern of dented brass."})
        EXPECT_NE(story.find(text), std::string::npos) << text << " in\n" << story;
    EXPECT_TRUE(std::filesystem::exists(screenshot));
    if (session == "single") {
        // The player's autosave, in the directory of the session.
        bool saved = false;
        for (const auto &entry : std::filesystem::directory_iterator(site + "/savedir"))
            saved |= std::filesystem::exists(entry.path() / "autosave.zorvstate");
        EXPECT_TRUE(saved);
    }
}

TEST(Browser, RemoteIfPlaysTheDemoInChromium) {
    playTheDemo("persist", ZORV_BUILD_DIR "/tests/browser/remote-if.png");
}

// The same with a zorv-remote process per turn.
TEST(Browser, RemoteIfPlaysTheDemoAProcessPerTurn) {
    playTheDemo("single", ZORV_BUILD_DIR "/tests/browser/remote-if-single.png");
}

} // namespace
