// VNC mode end to end in a real browser: an X display with a small program
// on it, served by x11vnc and bridged to WebSocket by websockify; the app's
// VNC-mode screen connects to it, and its browser screen loads the web VNC
// client page from the app's HTTP server into a headless Chromium. The
// page's screenshot must show the program.
//
// Runs in a network namespace of its own: the app's HTTP port is fixed.
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "Foundation/Bundle.h"
#include "HTTPServer/HTTPServer.h"
#include "UIKit/Application.h"
#include "UIKit/Driver.h"
#include "UIKit/NavigationController.h"
#include "UIKit/Window.h"
#include "VNCBrowserViewController.h"
#include "VNCPageURL.h"
#include "VNCViewController.h"
#include "VNCWebServer.h"
#include "WebKit/WebView.h"
#include "programs.h"
#include "support/temp_dir.h"

namespace {

constexpr int kVNCPort = 5900;
constexpr int kWebSocketPort = 6080;
constexpr char kPassword[] = "pa&ss w=rd#1";  // survives the query only if encoded
// The program's colours: nothing of the page itself has them.
constexpr unsigned char kBackground[3] = {0x00, 0xc0, 0x00};
constexpr unsigned char kForeground[3] = {0xc0, 0x00, 0xc0};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct ColourShares {
    double background = 0;
    double foreground = 0;
};

bool near(const unsigned char* pixel, const unsigned char* colour) {
    for (int i = 0; i < 3; ++i) {
        if (abs(pixel[i] - colour[i]) > 24) return false;
    }
    return true;
}

// The shares of the program's two colours in a PNG picture (decoded by
// Debian's ffmpeg program).
ColourShares coloursIn(const std::string& pngFile) {
    ProgramResult raw = runProgram({"ffmpeg", "-v", "error", "-i", pngFile, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
                                   std::chrono::seconds(30));
    ColourShares shares;
    size_t pixels = raw.output.size() / 3;
    if (raw.status != 0 || pixels == 0) return shares;
    size_t background = 0, foreground = 0;
    for (size_t i = 0; i < pixels; ++i) {
        auto* pixel = reinterpret_cast<const unsigned char*>(raw.output.data() + 3 * i);
        background += near(pixel, kBackground);
        foreground += near(pixel, kForeground);
    }
    shares.background = static_cast<double>(background) / pixels;
    shares.foreground = static_cast<double>(foreground) / pixels;
    return shares;
}

class VNCBrowserEndToEnd : public testing::Test {
  protected:
    std::string log(const char* name) const { return dir_.path() + "/" + name + ".log"; }

    // An Xvfb on a display number it picks itself (X's sockets are shared
    // between network namespaces); its name in `display`.
    void startXvfb(const std::string& name, std::unique_ptr<BackgroundProgram>* server, std::string* display) {
        std::string number_file = dir_.path() + "/" + name + ".display";
        *server = std::make_unique<BackgroundProgram>(
            std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp"},
            log(name.c_str()), number_file);
        ASSERT_TRUE(waitUntil([&] { return readFile(number_file).find('\n') != std::string::npos; },
                              std::chrono::seconds(30)))
            << readFile(log(name.c_str()));
        std::string number = readFile(number_file);
        *display = ":" + number.substr(0, number.find('\n'));
    }

    // The remote display, with xlogo filling it.
    void startDisplay() {
        ASSERT_NO_FATAL_FAILURE(startXvfb("xvfb", &xvfb_, &display_));
        program_ = std::make_unique<BackgroundProgram>(
            std::vector<std::string>{"xlogo", "-display", display_, "-geometry", "640x480+0+0", "-bg", "#00c000", "-fg",
                                     "#c000c0"},
            log("xlogo"));
    }

    void startVNCServerAndBridge() {
        std::string password_file = dir_.path() + "/passwd";
        ASSERT_EQ(runProgram({"x11vnc", "-storepasswd", kPassword, password_file}, std::chrono::seconds(30)).status, 0);
        vnc_ = std::make_unique<BackgroundProgram>(
            std::vector<std::string>{"x11vnc", "-display", display_, "-localhost", "-rfbport", std::to_string(kVNCPort),
                                     "-rfbauth", password_file, "-forever", "-shared", "-noipv6"},
            log("x11vnc"));
        bridge_ = std::make_unique<BackgroundProgram>(
            std::vector<std::string>{"websockify", "127.0.0.1:" + std::to_string(kWebSocketPort),
                                     "127.0.0.1:" + std::to_string(kVNCPort)},
            log("websockify"));
        ASSERT_TRUE(waitUntil([] { return acceptsConnections(kVNCPort); }, std::chrono::seconds(30)))
            << readFile(log("x11vnc"));
        ASSERT_TRUE(waitUntil([] { return acceptsConnections(kWebSocketPort); }, std::chrono::seconds(30)))
            << readFile(log("websockify"));
    }

    // Screenshots of the page until it shows the remote display's colours.
    void expectShowsTheRemoteDisplay(webkit::ChromiumBrowser& browser) {
        std::string shot_file = dir_.path() + "/page.png";
        ColourShares shares;
        bool shown = waitUntil(
            [&] {
                std::string png, why;
                if (!browser.captureScreenshot(&png, &why)) return false;
                std::ofstream(shot_file, std::ios::binary) << png;
                shares = coloursIn(shot_file);
                return shares.background > 0.2 && shares.foreground > 0.03;
            },
            std::chrono::seconds(60));
        EXPECT_TRUE(shown) << "background share " << shares.background << ", foreground share " << shares.foreground
                           << "; last screenshot " << shot_file << "\nx11vnc: " << readFile(log("x11vnc"))
                           << "\nwebsockify: " << readFile(log("websockify"));
        if (!shown) {
            // Keep the picture for whoever looks into the failure.
            std::string kept = "/tmp/vistle-vnc-e2e-failure.png";
            std::ofstream(kept, std::ios::binary) << readFile(shot_file);
        }
    }

    TempDir dir_;
    std::string display_;
    std::unique_ptr<BackgroundProgram> xvfb_, program_, vnc_, bridge_;
};

TEST_F(VNCBrowserEndToEnd, TheVNCScreenConnectsAndThePageShowsTheRemoteDisplay) {
    ASSERT_NO_FATAL_FAILURE(startDisplay());
    ASSERT_NO_FATAL_FAILURE(startVNCServerAndBridge());

    // The app's VNC-mode screen, filled in and connected as a person would.
    setenv("VISTLE_DATA_DIR", dir_.path().c_str(), 1);
    webkit::WebView::setDefaultBrowserMode(webkit::BrowserMode::Headless);
    uikit::Application::shared().setURLSchemes({"vistle2"});
    auto screen = std::make_shared<VNCViewController>();
    auto navigation = std::make_shared<uikit::NavigationController>(screen);
    auto window = uikit::Window::create();
    window->setRootViewController(navigation);
    window->makeKeyAndVisible();
    uikit::Driver driver;
    driver.layout();
    screen->httpQueue().waitUntilAllDone();
    ASSERT_TRUE(screen->httpServer()->isRunning());

    std::string error;
    ASSERT_TRUE(driver.type(driver.findByOptionKey("vnc-host"), "127.0.0.1", &error)) << error;
    ASSERT_TRUE(driver.type(driver.findByOptionKey("vnc-port"), std::to_string(kWebSocketPort), &error)) << error;
    ASSERT_TRUE(driver.type(driver.findByOptionKey("vnc-password"), kPassword, &error)) << error;
    ASSERT_TRUE(driver.tap("key:vnc-auto-connect", &error)) << error;
    ASSERT_TRUE(driver.tap("Connect", &error)) << error;
    driver.settle();
    auto* browser = dynamic_cast<VNCBrowserViewController*>(navigation->topViewController());
    ASSERT_NE(browser, nullptr) << driver.alertText();
    webkit::WebView& view = *browser->webView;
    ASSERT_NE(view.browser(), nullptr);

    expectShowsTheRemoteDisplay(*view.browser());
}

TEST_F(VNCBrowserEndToEnd, APersonsBrowserWindowShowsTheSamePage) {
    ASSERT_NO_FATAL_FAILURE(startDisplay());
    ASSERT_NO_FATAL_FAILURE(startVNCServerAndBridge());
    // The person's own display, apart from the remote one.
    std::unique_ptr<BackgroundProgram> desk;
    std::string desk_display;
    ASSERT_NO_FATAL_FAILURE(startXvfb("desk", &desk, &desk_display));
    setenv("DISPLAY", desk_display.c_str(), 1);

    httpserver::HTTPServer server;
    configureVNCHTTPServer(server, foundation::Bundle::main().resourcePath(), false);
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
    VNCPageOptions options{"127.0.0.1", std::to_string(kWebSocketPort), kPassword, true, false};
    auto view = std::make_shared<webkit::WebView>(webkit::BrowserMode::Window);
    view->loadRequest({VNCPageURL(options)});
    ASSERT_NE(view->browser(), nullptr);
    // Other local users can read a command line: the password is not on it.
    std::string command_line = readFile("/proc/" + std::to_string(view->browser()->pid()) + "/cmdline");
    EXPECT_NE(std::string::npos, command_line.find("--app=about:blank")) << command_line;
    EXPECT_EQ(std::string::npos, command_line.find("vnc.html")) << command_line;
    expectShowsTheRemoteDisplay(*view->browser());
}

}  // namespace
