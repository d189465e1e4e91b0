// The connect sequence and the reaction to adb states, against a scripted
// adb command line: which commands run in which order, what is reported.
#include <string.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AppShell.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/Paths.h"
#include "Foundation/RunLoop.h"
#include "VistleClient.h"
#include "stderr_capture.h"
#include "support/temp_dir.h"

namespace {

using Commands = std::vector<std::string>;

// Answers command lines from a table (words joined by spaces -> output) and
// records them in order.
// The recorded commands outlive the script: a command thread of the client
// may still run the command line after the case ended.
class ScriptedAdb {
  public:
    // The table and the record live in a State behind a shared_ptr, and the installed lambda holds
    // its own copy of that pointer. A command thread that is still inside the lambda after this
    // object is gone therefore still has valid state. Installing the lambda replaces the command
    // line that the shared client had before.
    explicit ScriptedAdb(std::initializer_list<std::pair<const std::string, std::string>> outputs)
        : state_(std::make_shared<State>()) {
        state_->outputs = std::move(outputs);
        VistleClient::sharedClient().setAdbCommandLine(
                [state = state_](int argc, const char* const* argv, char** output) {
                    std::string line;
                    for (int i = 0; i < argc; ++i) line += (i ? " " : "") + std::string(argv[i]);
                    std::unique_lock<std::mutex> lock(state->mutex);
                    // Recorded before the answer and before any hold, so waitForCommand sees a
                    // held command as soon as it has been called.
                    state->commands.push_back(line);
                    auto found = state->outputs.find(line);
                    *output = strdup(found == state->outputs.end() ? "" : found->second.c_str());
                    // Wakes every waiter: waitForCommand callers check the record again, and other
                    // held calls check `held` again and keep waiting.
                    state->changed.notify_all();
                    // Blocks this command thread, with the mutex released while it waits, until
                    // release() empties `held`. Lines that were never held pass straight through.
                    // The exit status is 0 in every case.
                    state->changed.wait(lock, [&] { return state->held.count(line) == 0; });
                    return 0;
                });
    }
    // Releases first so that no command thread stays blocked, then removes the hook from the
    // shared client.
    ~ScriptedAdb() {
        release();
        VistleClient::sharedClient().setAdbCommandLine(nullptr);
    }

    // The command line `line` answers only once released, as a connect to a
    // host that never answers.
    void hold(const std::string& line) {
        // A hold only affects calls that reach the wait after it. A command already past its wait
        // check is not held, so hold before the command runs.
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->held.insert(line);
    }
    void release() {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // There is no release of a single line: every held line is let go at once.
        state_->held.clear();
        state_->changed.notify_all();
    }

    Commands commands() {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // A copy, so the caller can compare it while command threads go on appending.
        return state_->commands;
    }
    bool waitForCommand(const std::string& line) {
        std::unique_lock<std::mutex> lock(state_->mutex);
        // The wait is bounded at 10 s and gives false if the line never ran. The predicate
        // searches the whole record, so a line that ran before this call is found at once.
        return state_->changed.wait_for(lock, std::chrono::seconds(10), [&] {
            return std::find(state_->commands.begin(), state_->commands.end(), line) != state_->commands.end();
        });
    }

  private:
    // Shared by the test thread and the client's command threads; the mutex guards every other
    // field.
    struct State {
        std::map<std::string, std::string> outputs;
        std::set<std::string> held;
        std::mutex mutex;
        std::condition_variable changed;
        Commands commands;
    };
    // Shared rather than owned, so a late command thread keeps the state alive.
    std::shared_ptr<State> state_;
};

// What the status block was told, in order: "serial state".
struct StatusReports {
    std::mutex mutex;
    std::vector<std::string> reports;
    void install() {
        // Replaces the client's status callback. The lambda captures `this`, so TearDown clears
        // the callback before the object goes.
        VistleClient::sharedClient().setAdbStatusUpdated([this](const std::string& serial, const std::string& state) {
            std::lock_guard<std::mutex> lock(mutex);
            reports.push_back(serial + " " + state);
        });
    }
    std::vector<std::string> get() {
        std::lock_guard<std::mutex> lock(mutex);
        return reports;
    }
};

// The header with no device rows is the "devices" output for an empty list.
const char kDevicesHeader[] = "List of devices attached\n";

// Runs what has been posted to the main thread so far (the controller tells
// the screens there).
void runMainTasks() {
    // A zero wait, so this runs what is already posted instead of blocking for more.
    foundation::RunLoop::main().runInMode(foundation::kRunLoopDefaultMode, 0, false);
}

}  // namespace

// Callbacks capture the tests' locals: none outlives its test.
class ConnectTest : public testing::Test {
  protected:
    // The order matters. The cancel comes first so that a posted run is dropped. The main tasks
    // then run so that none of them is left for the next case. The queue drains before the
    // callbacks, which capture a finished case's locals, are cleared.
    void TearDown() override {
        VistleClient& client = VistleClient::sharedClient();
        // A run posted by a case is dropped, not started by the next one.
        client.cancelConnect();
        runMainTasks();
        client.adbStartQueue().waitUntilAllDone();
        client.setOnADBConnecting(nullptr);
        client.setOnADBConnected(nullptr);
        client.setOnADBUnauthorized(nullptr);
        client.setOnADBConnectFailed(nullptr);
        client.setAdbStatusUpdated(nullptr);
        // A device a case reported connected would make the next case's
        // start stop that run first.
        client.setConnectedSerial("");
    }
};
using ConnectSequence = ConnectTest;
using ConnectRequest = ConnectTest;

// Each case gets a fresh ScriptedAdb and StatusReports inside the loop, so its record starts
// empty.
TEST_F(ConnectSequence, DevicesListTable) {
    struct Case {
        const char* why;
        std::string devices;
        std::string connectOutput;
        Commands commands;
        std::vector<std::string> reports;
        bool connectFailed;
    };
    // The sequence runs "devices". A target row in state "device" or "unauthorized" is reported
    // and ends the sequence. Otherwise it runs a bare "disconnect", then "connect", "get-serialno"
    // and "devices" again. Success is judged from the connect output: "already connected to"
    // succeeds, while a bad port, a refusal or an empty output each count as one failure.
    const Case cases[] = {
            {"no device: disconnect every device, connect, ask the serial", kDevicesHeader, "connected to 10.0.0.5:5555",
             {"devices", "disconnect", "connect 10.0.0.5:5555", "get-serialno", "devices"}, {}, false},
            {"the target ready: reported, nothing else runs",
             std::string(kDevicesHeader) + "10.0.0.5:5555\tdevice\n", "", {"devices"}, {"10.0.0.5:5555 device"},
             false},
            {"the target unauthorized: reported, nothing else runs",
             std::string(kDevicesHeader) + "10.0.0.5:5555\tunauthorized\n", "", {"devices"},
             {"10.0.0.5:5555 unauthorized"}, false},
            {"another device ready and the target offline: disconnect and connect",
             std::string(kDevicesHeader) + "10.0.0.9:5555\tdevice\n10.0.0.5:5555\toffline\n",
             "already connected to 10.0.0.5:5555",
             {"devices", "disconnect", "connect 10.0.0.5:5555", "get-serialno", "devices"}, {}, false},
            {"a serial that merely contains the target is another device",
             std::string(kDevicesHeader) + "110.0.0.5:55555\tdevice\n", "connected to 10.0.0.5:5555",
             {"devices", "disconnect", "connect 10.0.0.5:5555", "get-serialno", "devices"}, {}, false},
            {"a state that merely contains 'device' is not ready",
             std::string(kDevicesHeader) + "10.0.0.5:5555\tno device\n", "connected to 10.0.0.5:5555",
             {"devices", "disconnect", "connect 10.0.0.5:5555", "get-serialno", "devices"}, {}, false},
            {"a failed connect is reported and the serial still asked",
             kDevicesHeader, "failed to connect to '10.0.0.5:5555': Connection refused",
             {"devices", "disconnect", "connect 10.0.0.5:5555", "get-serialno", "devices"}, {}, true},
            {"a port out of range is a failure, though the output never says so",
             kDevicesHeader, "bad port number '99999' in '10.0.0.5:5555'",
             {"devices", "disconnect", "connect 10.0.0.5:5555", "get-serialno", "devices"}, {}, true},
            {"no output at all is no success either", kDevicesHeader, "",
             {"devices", "disconnect", "connect 10.0.0.5:5555", "get-serialno", "devices"}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ScriptedAdb adb({{"devices", c.devices}, {"connect 10.0.0.5:5555", c.connectOutput}});
        StatusReports reports;
        reports.install();
        std::vector<std::string> failures;
        VistleClient::sharedClient().setOnADBConnectFailed(
                [&](const std::string& target, const std::string& output) { failures.push_back(target + "|" + output); });

        // The checks read the record right after this call, so adbConnect runs the whole sequence
        // before it returns.
        VistleClient::sharedClient().adbConnect("10.0.0.5", "");
        // The status reports and failures are checked after the main tasks have been run.
        runMainTasks();

        EXPECT_EQ(adb.commands(), c.commands);
        EXPECT_EQ(reports.get(), c.reports);
        if (c.connectFailed) {
            EXPECT_EQ(failures, std::vector<std::string>{"10.0.0.5:5555|" + c.connectOutput});
        } else {
            EXPECT_TRUE(failures.empty());
        }
        // Cleared in every case, because the lambda captures this case's `failures`.
        VistleClient::sharedClient().setOnADBConnectFailed(nullptr);
    }
}

// An empty host gives a bare "disconnect". A host with an empty port gets 5555, and a given port
// is used as it is.
TEST_F(ConnectSequence, DisconnectOfOneDeviceOrAll) {
    StderrCapture log;
    ScriptedAdb adb({{"disconnect", "disconnected everything"}});
    VistleClient::sharedClient().adbDisconnect("", "");
    VistleClient::sharedClient().adbDisconnect("10.0.0.5", "");
    VistleClient::sharedClient().adbDisconnect("10.0.0.5", "6000");
    EXPECT_EQ(adb.commands(), (Commands{"disconnect", "disconnect 10.0.0.5:5555", "disconnect 10.0.0.5:6000"}));
    // Only the bare disconnect has an output in the table. The other two answer empty and must log
    // nothing, so the count is exactly 1.
    EXPECT_EQ(log.count("adb disconnect: disconnected everything"), 1u) << "empty outputs are not logged";
}

// Unlike adbConnect, startWith runs the sequence on the adb start queue. The test therefore waits
// for a late command and then for the queue to drain.
TEST_F(ConnectRequest, BracketsIPv6DefaultsThePortAndEnqueuesTheSequence) {
    StderrCapture log;
    ScriptedAdb adb({{"devices", kDevicesHeader}});
    std::vector<std::string> connecting;
    VistleClient::sharedClient().setOnADBConnecting([&](const std::string& target) { connecting.push_back(target); });

    VistleClient::sharedClient().startWith("fe80::1", "", VistleClient::defaultVistleOptions());
    ASSERT_TRUE(adb.waitForCommand("get-serialno"));
    VistleClient::sharedClient().adbStartQueue().waitUntilAllDone();

    EXPECT_EQ(connecting, std::vector<std::string>{"[fe80::1]:5555"});
    EXPECT_TRUE(log.contains("Fixed IPv6 Addr => [fe80::1]"));
    EXPECT_EQ(adb.commands(),
              (Commands{"devices", "disconnect", "connect [fe80::1]:5555", "get-serialno", "devices"}));
}

// The sequence finds nothing, so every state below comes through the status callback that
// startWith installed.
TEST_F(ConnectRequest, EachStateIsPassedOnOnceAndOneDeviceReportStartsOneRun) {
    StderrCapture log;
    VistleClient& client = VistleClient::sharedClient();
    std::vector<std::string> connected;
    std::vector<std::string> unauthorized;
    client.setOnADBConnected([&](const std::string& serial) { connected.push_back(serial); });
    client.setOnADBUnauthorized([&](const std::string& serial) { unauthorized.push_back(serial); });
    {
        // The sequence itself finds nothing; the states come from "the adb
        // server" below.
        ScriptedAdb adb({{"devices", kDevicesHeader}});
        client.startWith("10.0.0.5", "5555", {"--no-audio"});
        ASSERT_TRUE(adb.waitForCommand("get-serialno"));
        client.adbStartQueue().waitUntilAllDone();
    }

    // Each call below hands a state to that callback, as a report from the server would.
    auto report = client.adbStatusUpdated();
    ASSERT_TRUE(report);
    // Expected: "offline" passes both times, while "unauthorized" and "device" pass once each.
    // Their second reports are the two logged as ignored.
    report("10.0.0.5:5555", "offline");
    report("10.0.0.5:5555", "offline");
    report("10.0.0.5:5555", "unauthorized");
    report("10.0.0.5:5555", "unauthorized");
    report("10.0.0.5:5555", "device");
    report("10.0.0.5:5555", "device");
    runMainTasks();

    EXPECT_EQ(log.count("ADB Status Updated: 10.0.0.5:5555 - offline"), 2u) << "other states pass each time";
    EXPECT_EQ(log.count("ADB Status Updated: 10.0.0.5:5555 - unauthorized"), 1u);
    EXPECT_EQ(log.count("ADB Status Updated: 10.0.0.5:5555 - device"), 1u);
    EXPECT_EQ(log.count("Ignore this status update, because already changed before"), 2u);
    EXPECT_EQ(unauthorized, std::vector<std::string>{"10.0.0.5:5555"});
    EXPECT_EQ(connected, std::vector<std::string>{"10.0.0.5:5555"});
    // The "device" report is what sets the connected serial.
    EXPECT_EQ(client.connectedSerial(), "10.0.0.5:5555");
    // The run itself waits on the main queue (not run here).
}

// A cancel abandons the request at once: the command it waits for is left
// behind, its late output is no failure to tell, its later states start
// nothing, and the next request runs without waiting for it.
TEST_F(ConnectRequest, ACancelledRequestIsAbandonedAndTheNextStartsAtOnce) {
    ScriptedAdb adb({{"devices", kDevicesHeader},
                     {"connect 10.0.0.5:5555", "failed to connect to '10.0.0.5:5555': Connection timed out"},
                     {"connect 10.0.0.6:5555", "connected to 10.0.0.6:5555"}});
    // Held before startWith, so the first request's connect blocks its command thread.
    adb.hold("connect 10.0.0.5:5555");
    VistleClient& client = VistleClient::sharedClient();
    std::vector<std::string> told;
    client.setOnADBConnectFailed([&](const std::string& target, const std::string&) { told.push_back("failed " + target); });
    client.setOnADBConnected([&](const std::string& serial) { told.push_back("connected " + serial); });
    client.setOnADBUnauthorized([&](const std::string& serial) { told.push_back("unauthorized " + serial); });
    client.setVistleStatusUpdated(nullptr);

    client.startWith("10.0.0.5", "", {});
    // Kept before the second startWith installs its own callback, so that late states can be fed
    // to the abandoned request.
    VistleClient::AdbStatusCallback first = client.adbStatusUpdated();
    ASSERT_TRUE(first);
    ASSERT_TRUE(adb.waitForCommand("connect 10.0.0.5:5555"));
    client.cancelConnect();

    client.startWith("10.0.0.6", "", {});
    // Bounded at 10 s. The second connect could only come behind the held one if the cancel left
    // the queue waiting.
    EXPECT_TRUE(adb.waitForCommand("connect 10.0.0.6:5555")) << "the next request waits for the abandoned one";
    // The abandoned connect now returns its timed-out output; this must not reach the failure
    // callback.
    adb.release();
    client.adbStartQueue().waitUntilAllDone();
    runMainTasks();

    // The abandoned request's states, as the adb server would report them.
    first("10.0.0.5:5555", "unauthorized");
    first("10.0.0.5:5555", "device");
    // Run a second time so that work posted by the first round's tasks also runs before the
    // checks.
    runMainTasks();
    runMainTasks();
    EXPECT_TRUE(told.empty()) << testing::PrintToString(told);
    EXPECT_FALSE(client.vistleStatusUpdated()) << "no run started";
    Commands commands = adb.commands();
    // Only the second request got as far as "get-serialno".
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "get-serialno"), 1)
            << "the abandoned sequence went no further: " << testing::PrintToString(commands);
}

// A cancel at "connected", before the run that the device's state posted has
// begun: that run never starts.
TEST_F(ConnectRequest, ACancelAtConnectedStartsNoRun) {
    // The target is already ready, so the sequence ends after "devices" and its report posts the
    // run.
    ScriptedAdb adb({{"devices", std::string(kDevicesHeader) + "10.0.0.5:5555\tdevice\n"}});
    VistleClient& client = VistleClient::sharedClient();
    std::vector<std::string> connected;
    client.setOnADBConnected([&](const std::string& serial) { connected.push_back(serial); });
    client.setVistleStatusUpdated(nullptr);

    client.startWith("10.0.0.5", "", {});
    client.adbStartQueue().waitUntilAllDone();
    runMainTasks();
    EXPECT_EQ(connected, std::vector<std::string>{"10.0.0.5:5555"});

    // The cancel comes after the connected report but before the posted run has been taken from
    // the main queue. The main tasks that run next must start nothing.
    client.cancelConnect();
    runMainTasks();
    EXPECT_FALSE(client.vistleStatusUpdated()) << "the run of a cancelled request started";
}

// The server start goes before connect sequences that are still waiting.
TEST_F(ConnectRequest, TheServerStartOvertakesWaitingConnectSequences) {
    ScriptedAdb adb({{"devices", kDevicesHeader}});
    VistleClient& client = VistleClient::sharedClient();
    std::mutex gate;
    // The test holds the gate, so the task queued next blocks the start queue until `closed`
    // unlocks it.
    std::unique_lock<std::mutex> closed(gate);
    client.adbStartQueue().add([&] { std::lock_guard<std::mutex> wait(gate); });  // holds the queue
    client.startWith("10.0.0.5", "5555", {});
    // Added after startWith's sequence, yet it must run first; the expected record puts
    // "start-server" first.
    client.startADBServer();
    closed.unlock();
    client.adbStartQueue().waitUntilAllDone();
    EXPECT_EQ(adb.commands(),
              (Commands{"start-server", "devices", "disconnect", "connect 10.0.0.5:5555", "get-serialno", "devices"}));
}

TEST_F(ConnectRequest, AUrlWaitsForAKeyWindowAndOtherSchemesAreRefused) {
    StderrCapture log;
    ScriptedAdb adb({{"devices", kDevicesHeader}});
    VistleClient& client = VistleClient::sharedClient();
    // Dereferences the parse result, so only URLs that parse are posted here.
    auto post = [](const std::string& text) {
        foundation::UserInfo info;
        info["URL"] = *foundation::URL::parse(text);
        foundation::NotificationCenter::defaultCenter().post(VistleConnectWithSchemeNotification, nullptr, info);
    };
    TempDir data;
    std::string error;
    // Paths are configured before setup, because setup points HOME into `data`.
    ASSERT_TRUE(foundation::Paths::configure(data.path(), &error)) << error;
    client.setup();  // observes the notifications (and points HOME into `data`)

    // A scheme other than vistle2 is refused and leaves nothing pending.
    post("http://10.0.0.5:5555");
    EXPECT_TRUE(log.contains("-> Invalid URL Scheme: URL is not supported"));
    EXPECT_FALSE(client.pendingScheme());

    appSetHasKeyWindow(false);
    post("vistle2://10.0.0.5:6000?power-saving=1");
    // With no key window, becoming active keeps the URL pending and runs no command.
    foundation::NotificationCenter::defaultCenter().post(UIApplicationDidBecomeActiveNotification);
    ASSERT_TRUE(client.pendingScheme());
    EXPECT_TRUE(adb.commands().empty()) << "nothing starts without a key window";

    appSetHasKeyWindow(true);
    // With a key window, the same notification starts the pending connect and clears it.
    foundation::NotificationCenter::defaultCenter().post(UIApplicationDidBecomeActiveNotification);
    EXPECT_FALSE(client.pendingScheme());
    ASSERT_TRUE(adb.waitForCommand("get-serialno"));
    EXPECT_EQ(adb.commands(), (Commands{"devices", "disconnect", "connect 10.0.0.5:6000", "get-serialno"}));
    // The query's power-saving=1 turns the mode on.
    EXPECT_TRUE(client.enablePowerSavingMode());
    EXPECT_TRUE(log.contains("-> URL Scheme: vistle2://10.0.0.5:6000?power-saving=1"));
    EXPECT_TRUE(log.contains("-> Vistle Options: "));
}

// The stop waits for the run's end report: "stopped" or "connect failed",
// and not forever when neither comes.
TEST_F(ConnectRequest, StopWaitsForStoppedOrConnectFailedAndIsBounded) {
    StderrCapture log;
    ScriptedAdb adb({});
    VistleClient& client = VistleClient::sharedClient();

    // The run has already reported its end, so the stop does not wait and runs only the bare
    // "disconnect".
    ios_client_status_changed(ClientStatusConnectFailed);
    client.stopVistle();
    EXPECT_EQ(adb.commands(), Commands{"disconnect"});

    // A report that arrives while the stop waits ends the wait.
    ios_client_status_changed(ClientStatusStarting);
    // The report comes from another thread while stopVistle is waiting, which ends the wait early
    // and without the warning.
    std::thread([] { ios_client_status_changed(ClientStatusConnectFailed); }).detach();
    client.stopVistle();
    EXPECT_EQ(client.status(), ClientStatusConnectFailed);
    EXPECT_FALSE(log.contains("has not reported its end"));

    ios_client_status_changed(ClientStatusStarting);  // and nothing more comes
    auto start = std::chrono::steady_clock::now();
    client.stopVistle();
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The bound is 5 s; 4.9 leaves room for clock rounding.
    EXPECT_GE(waited, 4.9);
    EXPECT_TRUE(log.contains("[WARN] The mirroring run has not reported its end within 5 s; going on"));
    // Leaves a stopped status as the last report.
    ios_client_status_changed(ClientStatusStopped);
}
