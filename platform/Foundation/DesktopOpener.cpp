#include "Foundation/DesktopOpener.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <thread>

#include "Foundation/ChildProcess.h"

namespace foundation {

namespace {

constexpr char kDefaultOpener[] = "xdg-open";

bool isWebPage(const std::string& url) {
    std::string start = url.substr(0, 8);
    std::transform(start.begin(), start.end(), start.begin(), [](unsigned char c) { return std::tolower(c); });
    return start.rfind("http://", 0) == 0 || start.rfind("https://", 0) == 0;
}

}  // namespace

bool openURLOnDesktop(const std::string& url, std::string* error) {
    if (!isWebPage(url)) {
        *error = "only web pages (http, https) are opened outside the app";
        return false;
    }
    const char* chosen = getenv("VISTLE_URL_OPENER");
    std::string opener = chosen && *chosen ? chosen : kDefaultOpener;
    if (opener == "none") {
        *error = "VISTLE_URL_OPENER is \"none\"";
        return false;
    }
    // The browser it starts lives on after the app: it gets none of the
    // app's signal state or descriptors. Its messages go to the app's log.
    pid_t pid = spawnChild({opener, url}, ChildOptions{}, error);
    if (pid < 0) return false;
    // The opener hands the page to the browser and ends; it is reaped here,
    // without holding up the caller.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

}  // namespace foundation
