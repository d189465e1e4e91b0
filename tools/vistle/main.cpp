// vistle: the app. main stands in for the platform's application start: it
// answers "inc-server" (a second process of this program), takes the launch
// options, creates the controller and hands over to the application shell.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

#include "AppDelegate.h"
#include "AppShell.h"
#include "Foundation/RunLoop.h"
#include "UIKit/Prompt.h"
#include "Foundation/Bundle.h"
#include "Foundation/Paths.h"
#include "URLReceiver.h"
#include "VistleClient.h"
#include "client/inc_server_command.h"

namespace {

constexpr char kUsage[] =
        "usage: vistle [--data-dir DIR] [--bundle-dir DIR] [--prompt] [--url URL]\n"
        "       vistle [--data-dir DIR] --send-url URL\n"
        "\n"
        "  --data-dir DIR    where the app keeps its files (default: $VISTLE_DATA_DIR,\n"
        "                    else $XDG_DATA_HOME/vistle, else ~/.local/share/vistle)\n"
        "  --bundle-dir DIR  the app's resources (default: $VISTLE_BUNDLE_DIR, else the\n"
        "                    program's folder)\n"
        "  --prompt          drive the app from this terminal (dump, tap, type, answer,\n"
        "                    open-url, snapshot, background, foreground, quit)\n"
        "  --url URL         open URL at launch, such as\n"
        "                    vistle2://192.168.1.20:5555?max-size=1024&turn-screen-off=true\n"
        "  --send-url URL    hand URL to the vistle running on the same data folder\n"
        "                    (such as vistle2://vnc) and end\n"
        "  --help            show this help\n"
        "\n"
        "Only URLs of the app's own scheme, vistle2:, are taken.\n";

struct LaunchOptions {
    std::string data_dir;
    std::string bundle_dir;
    std::optional<std::string> url;
    std::optional<std::string> send_url;
    bool prompt = false;
};

// Takes "--name VALUE" or "--name=VALUE" at argv[*i]; false when it is not
// that option. A missing value is an error.
bool takeValue(int argc, char** argv, int* i, const char* name, std::string* value, bool* error) {
    const char* word = argv[*i];
    size_t length = strlen(name);
    if (strncmp(word, name, length) != 0) {
        return false;
    }
    if (word[length] == '=') {
        *value = word + length + 1;
        return true;
    }
    if (word[length] != '\0') {
        return false;
    }
    if (*i + 1 >= argc) {
        fprintf(stderr, "vistle: %s needs a value\n", name);
        *error = true;
        return true;
    }
    *value = argv[++*i];
    return true;
}

// The app has no standard input of its own, as on the platform: the prompt
// reads its own copy of the terminal, and the device shell that a mirroring
// run starts through the in-process adb forwards standard input to the
// device, so it would take the lines typed at the prompt.
void detachStandardInput() {
    int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_fd < 0) {
        fprintf(stderr, "vistle: cannot open /dev/null: %s\n", strerror(errno));
        return;
    }
    if (null_fd != STDIN_FILENO) {
        dup2(null_fd, STDIN_FILENO);
        close(null_fd);
    }
}

// 0: go on; otherwise the exit status.
int parseLaunchOptions(int argc, char** argv, LaunchOptions* options) {
    for (int i = 1; i < argc; ++i) {
        bool error = false;
        std::string url;
        if (strcmp(argv[i], "--prompt") == 0) {
            options->prompt = true;
            continue;
        }
        if (strcmp(argv[i], "--help") == 0) {
            fputs(kUsage, stdout);
            return -1;
        }
        if (takeValue(argc, argv, &i, "--data-dir", &options->data_dir, &error) ||
            takeValue(argc, argv, &i, "--bundle-dir", &options->bundle_dir, &error)) {
            if (error) return 2;
            continue;
        }
        bool send = false;
        if (takeValue(argc, argv, &i, "--url", &url, &error) ||
            (send = takeValue(argc, argv, &i, "--send-url", &url, &error))) {
            if (error) return 2;
            // As the system delivers an app only URLs of its own schemes.
            std::string refusal = ownSchemeURLRefusal(url);
            if (!refusal.empty()) {
                // Not echoed: a URL may carry a password.
                const char* option = send ? "--send-url" : "--url";
                if (refusal == "takes only vistle2: URLs") {
                    fprintf(stderr, "vistle: %s %s\n", option, refusal.c_str());
                } else {
                    fprintf(stderr, "vistle: %s: %s\n", option, refusal.c_str());
                }
                return 2;
            }
            (send ? options->send_url : options->url) = url;
            continue;
        }
        fprintf(stderr, "vistle: unknown argument '%s'\n%s", argv[i], kUsage);
        return 2;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // An incremental install's block server: this program started again.
    run_inc_server_if_asked(argc, argv);

    LaunchOptions options;
    if (int status = parseLaunchOptions(argc, argv, &options)) {
        return status < 0 ? 0 : status;
    }
    std::string error;
    if (!foundation::Paths::configure(options.data_dir, &error) ||
        !foundation::Bundle::configureMain(options.bundle_dir, &error)) {
        fprintf(stderr, "vistle: %s\n", error.c_str());
        return 1;
    }

    if (options.send_url) {
        if (!sendURLToRunningApp(urlSocketPath(), *options.send_url, &error)) {
            fprintf(stderr, "vistle: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }

    // Before any thread starts: the set-up exports adb's environment.
    VistleClient::sharedClient().setup();
    // The prompt keeps the terminal: it copies the descriptors before the
    // ADB-mode screen sends standard output and error to the log file.
    std::unique_ptr<uikit::Prompt> prompt;
    if (options.prompt) {
        prompt = uikit::Prompt::attach(STDIN_FILENO, STDOUT_FILENO, &error);
        if (!prompt) {
            fprintf(stderr, "vistle: %s\n", error.c_str());
            return 1;
        }
        prompt->setQuitHandler([] { foundation::performOnMain([] { appRequestQuit(); }); });
        // Commands wait for the launch to end (the app active, its screens
        // built); they would act on screens that the start-up replaces.
        prompt->holdUntil(UIApplicationDidBecomeActiveNotification);
        prompt->start();
    }
    detachStandardInput();

    // URLs opened in the app reach its delegate; the entry shows the main
    // window with the stored mode's screen.
    AppDelegate::install();
    appSetRootScreenInstaller([] { showMainWindow(); });
    return runApplicationShell(argc, argv, options.url);
}
