// The vistle program as a person uses it: its HTTP server seen by curl, the
// mode switched by `vistle --send-url` while it runs, the mode kept across a
// restart. Runs in a network namespace of its own (the HTTP port and the
// adb server's port are fixed).
#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "programs.h"
#include "support/temp_dir.h"

namespace {

constexpr auto kWait = std::chrono::seconds(30);

class VistleAppModesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The page needs no browser here.
        setenv("VISTLE_WEB_BROWSER", "none", 1);
        unsetenv("VISTLE_DATA_DIR");
        unsetenv("VISTLE_BUNDLE_DIR");
    }

    std::unique_ptr<PromptedProgram> launch() {
        auto app = std::make_unique<PromptedProgram>(
                std::vector<std::string>{VISTLE_PROGRAM, "--data-dir", data_.path(), "--prompt"},
                data_.path() + "/stderr.log");
        std::string text;
        EXPECT_TRUE(app->readUntil("vistle> ", kWait, &text)) << text;
        return app;
    }

    // The screen as the prompt dumps it.
    std::string dump(PromptedProgram& app) {
        std::string text;
        app.send("dump");
        // Prompts printed before (after a notice of an alert) come first.
        do {
            if (!app.readUntil("vistle> ", kWait, &text)) {
                ADD_FAILURE() << "no dump: " << text;
                break;
            }
        } while (text.find("@0 ") == std::string::npos);
        return text;
    }

    int sendURL(const std::string& url) {
        return runProgram({VISTLE_PROGRAM, "--data-dir", data_.path(), "--send-url", url}, kWait).status;
    }

    // Hands the URL over, waits for the mode alert and answers it.
    void switchTo(PromptedProgram& app, const std::string& url, const std::string& modeName) {
        ASSERT_EQ(0, sendURL(url));
        std::string text;
        ASSERT_TRUE(app.readUntil("alert: Vistle | Vistle is Switching to " + modeName + " Mode! | [OK]", kWait, &text))
                << text;
        ASSERT_TRUE(app.readUntil("vistle> ", kWait, &text)) << text;  // the notice's prompt
        app.send("answer OK");
        ASSERT_TRUE(app.readUntil("vistle> ", kWait, &text)) << text;
    }

    void quit(std::unique_ptr<PromptedProgram> app) {
        app->send("quit");
        EXPECT_EQ(0, app->waitForExit(kWait));
    }

    TempDir data_;
};

std::string curl(const std::vector<std::string>& options, const std::string& path) {
    std::vector<std::string> args = {"curl", "-s", "-S", "--path-as-is", "--max-time", "20"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("http://127.0.0.1:25900" + path);
    return runProgram(args, kWait).output;
}

bool isVNCScreen(const std::string& dump) {
    return dump.find("title=\"Vistle VNC Client\"") != std::string::npos;
}
bool isADBScreen(const std::string& dump) {
    return dump.find("ADB Host (Both IPv4/IPv6 are Supported)") != std::string::npos;
}

TEST_F(VistleAppModesTest, TheRunningAppServesTheWebClientAndNothingElse) {
    std::unique_ptr<PromptedProgram> app = launch();
    EXPECT_TRUE(isVNCScreen(dump(*app))) << "first launch: VNC mode";
    ASSERT_TRUE(waitUntil([] { return acceptsConnections(25900); }, kWait));

    const std::vector<std::string> head = {"-I"};
    const std::vector<std::string> status_and_type = {"-o", "/dev/null", "-w", "%{http_code} %{content_type}"};
    std::string page = curl(head, "/vnc.html");
    EXPECT_EQ(0u, page.find("HTTP/1.1 200")) << page;
    EXPECT_EQ(std::string::npos, page.find("Content-Type")) << page;
    EXPECT_EQ("200 application/javascript", curl(status_and_type, "/app/ui.js"));
    EXPECT_EQ("200 image/svg+xml", curl(status_and_type, "/app/images/connect.svg"));
    EXPECT_EQ("200 ", curl(status_and_type, "/app/styles/base.css"));
    // Outside the web client's folder: the bundle's programs and files.
    for (const char* path : {"/missing.html", "/../vistle", "/%2e%2e/vistle-server", "/%2E%2E/%2E%2E/etc/passwd",
                             "/app/../../vistle", "/../vnc-web/../vistle"}) {
        EXPECT_EQ("404 ", curl(status_and_type, path)) << path;
        EXPECT_EQ("", curl({}, path)) << path;
    }
    EXPECT_EQ("405 ", curl({"-X", "POST", "--data", "x=1", "-o", "/dev/null", "-w", "%{http_code} %{content_type}"},
                           "/vnc.html"));
    quit(std::move(app));
}

// As `kill` from a shell or a service manager ends it, while the prompt
// still waits for its next line.
TEST_F(VistleAppModesTest, SIGTERMEndsTheAppWhileThePromptWaits) {
    std::unique_ptr<PromptedProgram> app = launch();
    ASSERT_TRUE(waitUntil([] { return acceptsConnections(25900); }, kWait));
    app->signal(SIGTERM);
    EXPECT_EQ(0, app->waitForExit(kWait));
    EXPECT_FALSE(acceptsConnections(25900));
}

TEST_F(VistleAppModesTest, URLsSwitchTheModeOfTheRunningAppAndTheModeLasts) {
    std::unique_ptr<PromptedProgram> app = launch();
    ASSERT_TRUE(waitUntil([] { return acceptsConnections(25900); }, kWait));

    ASSERT_NO_FATAL_FAILURE(switchTo(*app, "vistle2://adb", "ADB"));
    EXPECT_TRUE(isADBScreen(dump(*app)));
    EXPECT_FALSE(acceptsConnections(25900)) << "the HTTP server went with the VNC screen";

    ASSERT_NO_FATAL_FAILURE(switchTo(*app, "vistle2://vnc", "VNC"));
    EXPECT_TRUE(isVNCScreen(dump(*app)));
    EXPECT_TRUE(waitUntil([] { return acceptsConnections(25900); }, kWait)) << "bound again after VNC, ADB, VNC";
    quit(std::move(app));

    app = launch();
    EXPECT_TRUE(isVNCScreen(dump(*app))) << "restarted in VNC mode";
    ASSERT_NO_FATAL_FAILURE(switchTo(*app, "vistle2://switch?mode=adb", "ADB"));
    quit(std::move(app));

    app = launch();
    EXPECT_TRUE(isADBScreen(dump(*app))) << "restarted in ADB mode";
    quit(std::move(app));
}

TEST_F(VistleAppModesTest, OnlyTheAppsOwnSchemeIsTaken) {
    EXPECT_EQ(1, sendURL("vistle2://vnc")) << "no app running";
    EXPECT_EQ(2, sendURL("http://adb"));
    ProgramResult launched = runProgram({VISTLE_PROGRAM, "--data-dir", data_.path(), "--url", "https://x/?password=y"},
                                        kWait);
    EXPECT_EQ(2, launched.status);
}

// A refused URL is refused for what is wrong with it, and never echoed.
TEST_F(VistleAppModesTest, ARefusedURLSaysWhy) {
    struct Case {
        const char* option;
        const char* url;
        const char* message;
    } cases[] = {
        {"--url", "vistle2://h:99999", "vistle: --url: the port 99999 is out of range (0-65535)\n"},
        {"--send-url", "vistle2://h:99999?password=secret",
         "vistle: --send-url: the port 99999 is out of range (0-65535)\n"},
        {"--url", "https://h/?password=secret", "vistle: --url takes only vistle2: URLs\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const std::string errors = data_.path() + "/refused-" + std::to_string(&c - cases) + ".txt";
        ProgramResult run = runProgram({VISTLE_PROGRAM, "--data-dir", data_.path(), c.option, c.url}, kWait, errors);
        EXPECT_EQ(2, run.status);
        std::ifstream in(errors);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(text.str(), c.message);
    }
}

}  // namespace
