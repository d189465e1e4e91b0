// The static-file HTTP server of VNC mode, as curl sees it over loopback.
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "HTTPServer/HTTPServer.h"
#include "VNCWebServer.h"
#include "programs.h"
#include "support/temp_dir.h"

namespace {

struct Reply {
    int code = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

// Opens the file in binary mode and truncates it, so an empty content string leaves an empty file;
// a failure to open is silent.
void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// One request through curl, with the path sent exactly as written.
Reply request(uint16_t port, const std::string& method, const std::string& path) {
    // With -i curl prints the response headers before the body, which the parsing below relies on;
    // -s hides the progress meter while -S still reports errors, and --max-time 20 stays under the
    // 30-second limit given to runProgram, so curl normally ends by itself first.
    std::vector<std::string> args = {"curl", "-s", "-S", "-i", "--path-as-is", "--max-time", "20"};
    // With -I curl sends HEAD and prints only the headers, so the body found after the blank line
    // is empty.
    if (method == "HEAD") {
        args.push_back("-I");
    } else if (method != "GET") {
        // Any other method goes out with -X and a small form body, so methods such as POST carry
        // data.
        args.insert(args.end(), {"-X", method, "--data", "x=1"});
    }
    args.push_back("http://127.0.0.1:" + std::to_string(port) + path);
    ProgramResult run = runProgram(args, std::chrono::seconds(30));
    Reply reply;
    // A nonzero status (curl's exit code, or -1 when runProgram timed out) records a failure but
    // still returns the default reply: code 0, no headers, empty body.
    if (run.status != 0) {
        ADD_FAILURE() << "curl failed (" << run.status << ") for " << method << " " << path;
        return reply;
    }
    // The first blank line ends the header block: "HTTP/1.1 200 OK\r\nA: b\r\n\r\nxyz" gives a
    // head of "HTTP/1.1 200 OK\r\nA: b" and a body of "xyz".
    size_t end = run.output.find("\r\n\r\n");
    if (end == std::string::npos) {
        ADD_FAILURE() << "no header end in curl's output for " << path;
        return reply;
    }
    std::string head = run.output.substr(0, end);
    reply.body = run.output.substr(end + 4);
    size_t line_end = head.find("\r\n");
    std::string status_line = head.substr(0, line_end);
    // The code is the number after the first space of the status line; atoi stops at the next
    // space, so "HTTP/1.1 404 Not Found" gives 404.
    reply.code = atoi(status_line.substr(status_line.find(' ') + 1).c_str());
    // The last header line has no CRLF after it, so its substring runs to the end of head and
    // line_end becomes npos, which ends the loop.
    while (line_end != std::string::npos) {
        size_t start = line_end + 2;
        line_end = head.find("\r\n", start);
        std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        // Names are lower-cased so lookups do not depend on the server's capitalization; a
        // repeated header keeps only its last value.
        for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        // Spaces after the colon are dropped; the rest of the line is kept as the value.
        reply.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    }
    return reply;
}

// A document root "web" with a page, a script, an image and a few traps,
// beside a sibling "web-old" and a secret outside both.
class HTTPServerTest : public testing::Test {
  protected:
    // Builds the tree before starting the server; the ASSERTs stop the test if either symlink
    // cannot be made. "link-out" resolves to secret.txt beside the root, and "link-in.html" to
    // vnc.html inside it.
    void SetUp() override {
        root_ = dir_.path() + "/web";
        mkdir(root_.c_str(), 0700);
        mkdir((root_ + "/app").c_str(), 0700);
        mkdir((root_ + "/images").c_str(), 0700);
        mkdir((root_ + "/folder").c_str(), 0700);
        // web-old shares web's name as a prefix, which catches root checks that compare path
        // strings by prefix.
        mkdir((dir_.path() + "/web-old").c_str(), 0700);
        writeFile(root_ + "/vnc.html", kPage);
        writeFile(root_ + "/app/ui.js", "export const ui = 1;\n");
        writeFile(root_ + "/images/connect.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>\n");
        writeFile(root_ + "/a..b.js", "let twoDots = true;\n");
        writeFile(root_ + "/empty.txt", "");
        writeFile(dir_.path() + "/secret.txt", "outside the root\n");
        writeFile(dir_.path() + "/web-old/secret.txt", "in the sibling folder\n");
        ASSERT_EQ(symlink("../secret.txt", (root_ + "/link-out").c_str()), 0);
        ASSERT_EQ(symlink("vnc.html", (root_ + "/link-in.html").c_str()), 0);

        server_.setDocumentRoot(root_);
        // Per the VNCFileHeaders test below, this adds a Content-Type only for paths ending in .js
        // or .svg.
        server_.setFileHeaders(&VNCFileResponseHeaders);
        std::string error;
        // The port is read back from the server after start rather than fixed by the fixture.
        ASSERT_TRUE(server_.start(&error)) << error;
        port_ = server_.listeningPort();
        ASSERT_NE(port_, 0);
    }

    // The body expected for every path that reaches vnc.html.
    static constexpr char kPage[] = "<!DOCTYPE html><title>page</title>\n";
    // Members are destroyed in reverse order, so server_ goes before dir_ removes the files it
    // serves.
    TempDir dir_;
    std::string root_;
    httpserver::HTTPServer server_;
    uint16_t port_ = 0;
};

// A query string is not part of the file path, "a..b.js" shows two dots inside a name are not a
// parent step, and "./" or "../" steps that stay inside the root are accepted; HEAD cases expect
// an empty body.
TEST_F(HTTPServerTest, ServesFilesWithTheirTypeOnlyForScriptsAndImages) {
    struct Case {
        const char* method;
        const char* path;
        std::string body;
        const char* type;  // nullptr: no Content-Type at all
    } cases[] = {
        {"GET", "/vnc.html", kPage, nullptr},
        {"HEAD", "/vnc.html", "", nullptr},
        {"GET", "/vnc.html?host=10.0.0.2&port=6080&password=p%26ss", kPage, nullptr},
        {"GET", "/app/ui.js", "export const ui = 1;\n", "application/javascript"},
        {"HEAD", "/app/ui.js", "", "application/javascript"},
        {"GET", "/images/connect.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>\n", "image/svg+xml"},
        {"GET", "/a..b.js", "let twoDots = true;\n", "application/javascript"},
        {"GET", "/app/./ui.js", "export const ui = 1;\n", "application/javascript"},
        {"GET", "/app/../vnc.html", kPage, nullptr},
        {"GET", "/link-in.html", kPage, nullptr},
        {"GET", "/empty.txt", "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        Reply reply = request(port_, c.method, c.path);
        EXPECT_EQ(reply.code, 200);
        EXPECT_EQ(reply.body, c.body);
        if (c.type) {
            EXPECT_EQ(reply.headers["content-type"], c.type);
        } else {
            // count is used instead of operator[], which would insert an empty entry and hide a
            // missing header.
            EXPECT_EQ(reply.headers.count("content-type"), 0u);
        }
    }
    // HEAD announces the length of what GET sends.
    EXPECT_EQ(request(port_, "HEAD", "/vnc.html").headers["content-length"], std::to_string(strlen(kPage)));
}

// Missing files, folders, a trailing slash after a file, raw and percent-encoded parent steps,
// encoded slashes, a link leading out and an encoded NUL all get the same answer: 404, empty body,
// Content-Length 0.
TEST_F(HTTPServerTest, MissingFilesAndPathsOutsideTheRootAreNotFoundWithAnEmptyBody) {
    const char* paths[] = {
        "/missing.html",
        "/",
        "/folder",
        "/vnc.html/",
        "/../secret.txt",
        "/../../../../etc/passwd",
        "/%2e%2e/secret.txt",
        "/%2E%2E/%2e%2e/%2e%2e/etc/passwd",
        "/app/%2e%2e/%2e%2e/secret.txt",
        "/app/..%2f..%2fsecret.txt",
        "/app/../../secret.txt",
        // A sibling whose name begins with the root's name is still outside.
        "/../web-old/secret.txt",
        "/%2e%2e/web-old/secret.txt",
        // A link inside the root that points out of it.
        "/link-out",
        "",  // curl sends "/"
        "/vnc.html%00.js",
    };
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        Reply reply = request(port_, "GET", path);
        EXPECT_EQ(reply.code, 404);
        EXPECT_EQ(reply.body, "");
        // operator[] yields "" when the header is absent, so a missing Content-Length fails
        // against "0".
        EXPECT_EQ(reply.headers["content-length"], "0");
        EXPECT_EQ(request(port_, "HEAD", path).code, 404);
    }
}

// Each method must give 405, an Allow header naming exactly the two served methods, and an empty
// body.
TEST_F(HTTPServerTest, OtherMethodsAreRefused) {
    for (const char* method : {"POST", "PUT", "DELETE", "OPTIONS", "PATCH"}) {
        SCOPED_TRACE(method);
        Reply reply = request(port_, method, "/vnc.html");
        EXPECT_EQ(reply.code, 405);
        EXPECT_EQ(reply.headers["allow"], "GET, HEAD");
        EXPECT_EQ(reply.body, "");
    }
    // The server is still serving afterwards.
    EXPECT_EQ(request(port_, "GET", "/vnc.html").code, 200);
}

// CaptureStderr takes everything written to descriptor 2 during both requests, including anything
// the server's own thread prints.
TEST_F(HTTPServerTest, RequestsAreNotLogged) {
    testing::internal::CaptureStderr();
    request(port_, "GET", "/vnc.html?host=h&port=1&password=very-secret-word");
    request(port_, "GET", "/missing?password=very-secret-word");
    std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(logged.find("very-secret-word"), std::string::npos) << logged;
}

// The listening socket's local address, from the kernel's table of this
// process's network namespace: "0100007F" (127.0.0.1) or "00000000".
std::string listeningAddress(uint16_t port) {
    // Each row holds a slot, a local "address:port" in hex, the remote end and a state; state 0A
    // is TCP's listening state.
    std::ifstream table("/proc/self/net/tcp");
    std::string line;
    char wanted[8];
    // Matches the last five characters of the local field: port 8080 gives ":1F90". Eight bytes
    // hold the colon, four hex digits and the terminator.
    snprintf(wanted, sizeof(wanted), ":%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == wanted) {
            return local.substr(0, local.size() - 5);
        }
    }
    // Empty when no listening row has this port.
    return "";
}

// The fixture's server sets no interface option and must listen on loopback; a second server told
// to use all interfaces shows the wildcard address.
TEST_F(HTTPServerTest, ListensOnLoopbackOnlyUnlessAskedFor) {
    EXPECT_EQ(listeningAddress(port_), "0100007F");

    httpserver::HTTPServer everywhere;
    everywhere.setDocumentRoot(root_);
    everywhere.setListensOnAllInterfaces(true);
    std::string error;
    ASSERT_TRUE(everywhere.start(&error)) << error;
    EXPECT_EQ(listeningAddress(everywhere.listeningPort()), "00000000");
}

// The idle connection stays open through stop and restart, so stop must neither wait for clients
// nor keep the port held.
TEST_F(HTTPServerTest, StopFreesThePortForTheNextStart) {
    // An idle client connection stays open across the stop.
    int idle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(idle, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(request(port_, "GET", "/vnc.html").code, 200);

    server_.stop();
    EXPECT_FALSE(server_.isRunning());
    EXPECT_FALSE(acceptsConnections(port_));
    server_.stop();  // a second stop does nothing

    // Starting again on the very same port shows the old listening socket is gone.
    server_.setPort(port_);
    std::string error;
    ASSERT_TRUE(server_.start(&error)) << error;
    EXPECT_EQ(server_.listeningPort(), port_);
    EXPECT_EQ(request(port_, "GET", "/vnc.html").code, 200);
    close(idle);
}

// From now on every poll of the calling thread, and of the threads it
// starts, fails with EINVAL (as one does under a descriptor limit lowered
// below its descriptors); the rest of the process is left alone.
bool failPollsOfThisThread() {
    // Loads the system call number; a match on poll jumps 2 (past the ppoll check and the allow)
    // and a match on ppoll jumps 1 (past the allow) to the errno return. Architectures without
    // __NR_poll match ppoll alone.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
#ifdef __NR_poll
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_poll, 2, 0),
#endif
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_ppoll, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof(filter) / sizeof(filter[0])), filter};
    // PR_SET_NO_NEW_PRIVS must be set before an unprivileged thread may install a filter. Without
    // the thread-sync flag, the filter applies only to this thread and to threads it creates
    // afterwards.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// A serving loop whose wait for connections fails for good: the server says
// it stopped, refuses clients instead of leaving them waiting, and can be
// started again.
TEST_F(HTTPServerTest, AServingLoopThatCannotWaitStopsAndSaysSo) {
    // Frees the fixture's port so the failing server can take it.
    server_.stop();
    httpserver::HTTPServer failing;
    failing.setDocumentRoot(root_);
    failing.setPort(port_);
    testing::internal::CaptureStderr();
    bool filtered = false;
    bool started = false;
    std::string error;
    // The filter goes on a short-lived thread, so only it and the server threads it starts are
    // hit; the test thread and curl still poll normally. The results come back through references,
    // read after join.
    std::thread([&] {
        filtered = failPollsOfThisThread();
        // errno is read before anything else can change it.
        if (!filtered) error = strerror(errno);
        if (filtered) started = failing.start(&error);
    }).join();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Checks every 10 ms, for up to 10 seconds, until the failed loop reports port 0; this is
    // skipped when start failed, so the asserts below say why.
    while (started && failing.listeningPort() != 0 && std::chrono::steady_clock::now() < deadline) {
        usleep(10000);
    }
    // Capture ends before any ASSERT can return early and leave stderr redirected.
    std::string logged = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(filtered) << "cannot filter system calls: " << error;
    ASSERT_TRUE(started) << error;
    EXPECT_EQ(failing.listeningPort(), 0);
    EXPECT_FALSE(failing.isRunning());
    EXPECT_NE(logged.find("-> HTTP server stopped: waiting for connections failed: Invalid argument"),
              std::string::npos)
        << logged;
    EXPECT_FALSE(acceptsConnections(port_));

    // Started from this thread, its loop waits as it should.
    ASSERT_TRUE(failing.start(&error)) << error;
    EXPECT_TRUE(failing.isRunning());
    EXPECT_EQ(request(failing.listeningPort(), "GET", "/vnc.html").code, 200);
}

// Error texts are compared exactly for a taken port, a second start and a root that is a file; a
// root that does not exist is only expected to fail.
TEST_F(HTTPServerTest, StartFailsReadablyWhenThePortIsTakenOrTheRootIsNoFolder) {
    httpserver::HTTPServer second;
    second.setDocumentRoot(root_);
    second.setPort(port_);
    std::string error;
    EXPECT_FALSE(second.start(&error));
    EXPECT_EQ(error, "cannot listen on 127.0.0.1:" + std::to_string(port_) + ": Address already in use");

    EXPECT_FALSE(server_.start(&error));
    EXPECT_EQ(error, "the server is running already");

    httpserver::HTTPServer rootless;
    rootless.setDocumentRoot(root_ + "/vnc.html");
    EXPECT_FALSE(rootless.start(&error));
    EXPECT_EQ(error, "the document root is not a folder: " + root_ + "/vnc.html");
    rootless.setDocumentRoot(dir_.path() + "/nothing-here");
    EXPECT_FALSE(rootless.start(&error));
}

TEST_F(HTTPServerTest, AnnouncingWithoutAnAvahiDaemonIsLoggedAndServingGoesOn) {
    // No system bus here: the announcement cannot reach any daemon (and never
    // the real network).
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + dir_.path() + "/no-bus").c_str(), 1);
    // The announcement's failure must be logged, yet start still succeeds and the server answers.
    httpserver::HTTPServer announced;
    announced.setDocumentRoot(root_);
    announced.setBonjourType(kVNCBonjourType);
    announced.setPublishesOverBonjour(true);
    testing::internal::CaptureStderr();
    std::string error;
    bool started = announced.start(&error);
    std::string logged = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(started) << error;
    EXPECT_NE(logged.find("-> Bonjour: the HTTP server is not announced: "), std::string::npos) << logged;
    EXPECT_EQ(request(announced.listeningPort(), "GET", "/vnc.html").code, 200);
}

// A path outside the root, a path without a leading slash and an empty path all resolve to ""; r2
// shares r's name as a prefix. With "/" as root, every absolute path lies below it.
TEST(HTTPServerPaths, ResolvingKeepsToTheRoot) {
    TempDir dir;
    std::string root = dir.path() + "/r";
    mkdir(root.c_str(), 0700);
    mkdir((dir.path() + "/r2").c_str(), 0700);
    writeFile(root + "/f", "");
    writeFile(dir.path() + "/r2/f", "");
    EXPECT_EQ(httpserver::resolveBelowRoot(root, "/f"), root + "/f");
    EXPECT_EQ(httpserver::resolveBelowRoot(root, "/"), root);
    EXPECT_EQ(httpserver::resolveBelowRoot(root, "/../r2/f"), "");
    EXPECT_EQ(httpserver::resolveBelowRoot(root, "f"), "");  // not a path from the root
    EXPECT_EQ(httpserver::resolveBelowRoot(root, ""), "");
    EXPECT_EQ(httpserver::resolveBelowRoot("/", "/etc/hostname"), "/etc/hostname");
}

// Only the endings ".js" and ".svg" count: ".js.map" and the bare names "svg" and "js" get no
// type, nor do html, css or png.
TEST(VNCFileHeaders, OnlyScriptsAndSvgImagesGetAType) {
    using httpserver::HTTPHeaders;
    EXPECT_EQ(VNCFileResponseHeaders("/b/app/ui.js"), (HTTPHeaders{{"Content-Type", "application/javascript"}}));
    EXPECT_EQ(VNCFileResponseHeaders("/b/x.svg"), (HTTPHeaders{{"Content-Type", "image/svg+xml"}}));
    for (const char* path : {"/b/vnc.html", "/b/app/styles/base.css", "/b/x.png", "/b/x.js.map", "/b/svg", "/b/js"}) {
        EXPECT_TRUE(VNCFileResponseHeaders(path).empty()) << path;
    }
}

}  // namespace
