// Programs the app starts on the desktop (the URL opener, the browser behind
// the web view) start with a fresh process state, not the app's.
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "Foundation/ChildProcess.h"
#include "Foundation/DesktopOpener.h"
#include "WebKit/ChromiumBrowser.h"
#include "support/child_state.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;

namespace {

struct Starter {
    const char* name;
    std::function<void()> start;  // the probe, as the app starts that program
    const char* fds;  // the descriptors the program is meant to get
};

TEST(ChildProcess, ProgramsStartWithNoSignalBlockedDefaultSigpipeAndNoOtherDescriptor) {
    TempDir dir;
    const std::string report = dir.path() + "/report";
    setenv("VISTLE_PROBE_REPORT", report.c_str(), 1);
    const Starter starters[] = {
        {"URL opener",
         [] {
             setenv("VISTLE_URL_OPENER", CHILD_STATE_PROBE, 1);
             std::string error;
             EXPECT_TRUE(foundation::openURLOnDesktop("https://example.org/", &error)) << error;
             setenv("VISTLE_URL_OPENER", "none", 1);
         },
         ""},
        {"browser",
         [] {
             // The probe answers nothing and ends: the page does not load.
             webkit::ChromiumBrowser::Options options;
             options.executable = CHILD_STATE_PROBE;
             std::string error;
             EXPECT_EQ(webkit::ChromiumBrowser::open("about:blank", options, &error), nullptr);
         },
         "3,4"},
        {"any program",
         [] {
             std::string error;
             pid_t pid = foundation::spawnChild({CHILD_STATE_PROBE}, foundation::ChildOptions{}, &error);
             ASSERT_GT(pid, 0) << error;
             waitpid(pid, nullptr, 0);
         },
         ""},
    };
    for (const Starter& s : starters) {
        SCOPED_TRACE(s.name);
        unlink(report.c_str());
        {
            SpoiledProcessState spoiled;
            s.start();
        }
        EXPECT_EQ(awaitProbeReport(report, 30s), std::string("blocked=0 sigpipe=default fds=") + s.fds);
    }
    unsetenv("VISTLE_PROBE_REPORT");
}

}  // namespace
