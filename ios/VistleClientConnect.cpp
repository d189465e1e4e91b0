// Set-up, the adb server start, connect requests and the connect sequence,
// and the reaction to the adb states that the adb server reports.
#include <time.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>

#include <android-base/parsenetaddress.h>

#include "AppShell.h"
#include "ClientOptionCheck.h"
#include "Foundation/Log.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/Paths.h"
#include "Foundation/RunLoop.h"
#include "UIKit/Application.h"
#include "VistleClient.h"

using foundation::Log;

namespace {

constexpr int64_t kAdbDaemonPort = 15037;
// How long a connect request follows its device's listed state after the
// connect (time for the person to accept on the device), and how often it
// looks.
std::atomic<std::chrono::milliseconds> followLimit{std::chrono::seconds(60)};
constexpr std::chrono::milliseconds kFollowInterval{250};
const char kDefaultAdbPort[] = "5555";

// The states of one connect request already passed on: each request starts
// at most one run and raises at most one unauthorized prompt. Called on the
// adb event-loop thread and on the adb start queue, which are not serialised.
class SeenStates {
  public:
    // True the first time `state` is marked.
    bool mark(const std::string& state) {
        std::lock_guard<std::mutex> lock(mutex_);
        return states_.insert(state).second;
    }

  private:
    std::mutex mutex_;
    std::set<std::string> states_;
};

std::string dateText() {
    time_t now = time(nullptr);
    tm utc{};
    gmtime_r(&now, &utc);
    char text[40];
    strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S +0000", &utc);
    return text;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The command says "connected to ..." or "already connected to ..." when it
// worked; anything else (a refused or unreachable target, a port that is no
// port) is its failure, whatever its wording and status.
bool connectSucceeded(const std::string& output) {
    return output.rfind("connected to ", 0) == 0 || output.rfind("already connected to ", 0) == 0;
}

// The serial the adb server gives the transport of "connect <target>": the
// address in its canonical form ("h:05555" is "h:5555").
std::string serialOfTarget(const std::string& target) {
    std::string host;
    int port = 0;
    std::string canonical;
    std::string error;
    if (!android::base::ParseNetAddress(target, &host, &port, &canonical, &error)) {
        return target;
    }
    return canonical;
}

// The state "devices" lists for `serial` ("serial<TAB>state" lines: the
// serial and the state must match exactly: "1.2.3.4:555" is not
// "11.2.3.4:5555"); nothing when it is not listed.
std::optional<std::string> listedState(const std::string& devices, const std::string& serial) {
    for (const std::string& line : splitLines(devices)) {
        size_t tab = line.find('\t');
        if (tab == std::string::npos || tab != serial.size() || line.compare(0, tab, serial) != 0) {
            continue;
        }
        return line.substr(tab + 1);
    }
    return std::nullopt;
}

}  // namespace

void VistleClient::setup() {
    if (set_up_) {
        return;
    }
    set_up_ = true;
    setAdbDaemonPort(kAdbDaemonPort);
    setAdbHomePath(foundation::Paths::documentsDirectory());
    auto& center = foundation::NotificationCenter::defaultCenter();
    center.addObserver(UIApplicationDidBecomeActiveNotification, nullptr, [this](const foundation::Notification&) {
        app_active_ = true;
        onApplicationEnterForeground();
    });
    center.addObserver(uikit::kApplicationWillResignActiveNotification, nullptr,
                       [this](const foundation::Notification&) { app_active_ = false; });
    center.addObserver(VistleConnectWithSchemeNotification, nullptr,
                       [this](const foundation::Notification& notification) { handleVistleURLScheme(notification); });
}

void VistleClient::startADBServer() {
    adb_start_queue_.add(
            [this] {
                Log("%s: Starting ADB Server...", dateText().c_str());
                auto start = std::chrono::steady_clock::now();
                std::string output;
                bool started = adbExecute({"start-server"}, &output);
                std::chrono::duration<double> cost = std::chrono::steady_clock::now() - start;
                Log("Start ADB Server: %s, Time cost: %.3f", started ? "YES" : "NO", cost.count());
                if (!output.empty()) {
                    printf("-> %s\n", output.c_str());
                    fflush(stdout);
                }
            },
            foundation::QueuePriority::VeryHigh);
}

void VistleClient::startWith(const std::string& hostText, const std::string& portText,
                             const ClientOptionList& options, const std::vector<RefusedOption>& refused) {
    // Checked before anything of the request starts (or anything before it
    // stops): a run with an option the client refuses ends before it begins.
    std::optional<std::string> refusal;
    if (!refused.empty()) {
        refusal = refusedOptionMessage(refused.front());
    } else {
        refusal = unusableOptionMessage(options);
    }
    if (refusal) {
        Log("-> Connect request refused: %s", refusal->c_str());
        if (MessageCallback callback = onOptionRefused()) {
            callback(*refusal);
        }
        return;
    }
    if (!connectedSerial().empty() || status() == ClientStatusConnected) {
        stopVistle();
    }
    std::string host = hostText;
    if (host.find(':') != std::string::npos && !(host.front() == '[' && host.back() == ']')) {
        host = "[" + host + "]";
        Log("Fixed IPv6 Addr => %s", host.c_str());
    }

    auto attempt = std::make_shared<ConnectAttempt>();
    if (std::shared_ptr<ConnectAttempt> previous = connect_attempt_.get()) {
        previous->cancel();
    }
    connect_attempt_.set(attempt);

    std::string port = portText.empty() ? kDefaultAdbPort : portText;
    // The adb server reports every transport to the request in flight, also
    // one that an abandoned request left connecting: the request acts only
    // on the device it asked for.
    const std::string wanted = serialOfTarget(host + ":" + port);
    auto seen = std::make_shared<SeenStates>();
    AdbStatusCallback report = [this, seen, options, attempt, wanted](const std::string& serial,
                                                                      const std::string& state) {
        if (attempt->cancelled()) {
            return;
        }
        if (serial != wanted) {
            Log("-> Status of %s ignored: this connect request is for %s", serial.c_str(), wanted.c_str());
            return;
        }
        bool first = seen->mark(state);
        if (!first && (state == "device" || state == "unauthorized")) {
            Log("Ignore this status update, because already changed before");
            return;
        }
        reactToAdbStatus(serial, state, options, attempt);
    };
    setAdbStatusUpdated(report);

    if (TargetCallback callback = onADBConnecting()) {
        callback(host + ":" + port);
    }
    adb_start_queue_.add([this, host, port, attempt, report] { connectSequence(host, port, attempt, report); });
}

void VistleClient::cancelConnect() {
    if (std::shared_ptr<ConnectAttempt> attempt = connect_attempt_.get()) {
        if (!attempt->cancelled()) {
            Log("-> Connect request cancelled: nothing more of it is told or started");
        }
        attempt->cancel();
    }
    // A run posted by that request but not begun yet (a run still on the
    // stack holds it back) is part of it.
    deferred_start_.reset();
}

std::shared_ptr<ConnectAttempt> VistleClient::currentAttempt() {
    std::shared_ptr<ConnectAttempt> attempt = connect_attempt_.get();
    if (!attempt || attempt->cancelled()) {
        attempt = std::make_shared<ConnectAttempt>();
        connect_attempt_.set(attempt);
    }
    return attempt;
}

void VistleClient::reportForAttempt(const std::shared_ptr<ConnectAttempt>& attempt, std::function<void()> report) {
    foundation::performOnMain([attempt, report = std::move(report)] {
        if (!attempt->cancelled()) {
            report();
        }
    });
}

std::optional<ConnectAttempt::CommandResult> VistleClient::runForAttempt(ConnectAttempt& attempt,
                                                                        const std::vector<std::string>& arguments) {
    // The command line is taken now: the command may outlive this request.
    AdbCommandLine commandLine = adb_command_line_.get();
    std::optional<ConnectAttempt::CommandResult> result = attempt.run([commandLine, arguments] {
        ConnectAttempt::CommandResult done;
        done.code = executeWith(commandLine, arguments, &done.output);
        return done;
    });
    if (!result) {
        Log("-> \"adb %s\" left behind: its connect request was abandoned", arguments.front().c_str());
    }
    return result;
}

void VistleClient::adbConnect(const std::string& host, const std::string& port) {
    connectSequence(host, port, currentAttempt(), adbStatusUpdated());
}

void VistleClient::connectSequence(const std::string& host, const std::string& portText,
                                   const std::shared_ptr<ConnectAttempt>& attempt, const AdbStatusCallback& report) {
    std::string port = portText.empty() ? kDefaultAdbPort : portText;
    std::string target = host + ":" + port;
    auto tell = [&report](const std::string& serial, const std::string& state) {
        if (report) {
            report(serial, state);
        }
    };

    const std::string serial = serialOfTarget(target);
    std::optional<ConnectAttempt::CommandResult> devices = runForAttempt(*attempt, {"devices"});
    if (!devices) {
        return;
    }
    std::optional<std::string> listed = listedState(devices->output, serial);
    if (listed == "unauthorized") {
        Log("adb device unauthorized %s", target.c_str());
        tell(serial, "unauthorized");
        return;
    }
    if (listed == "device") {
        Log("adb device already connected %s", target.c_str());
        tell(serial, "device");
        return;
    }

    std::optional<ConnectAttempt::CommandResult> disconnected = runForAttempt(*attempt, {"disconnect"});
    if (!disconnected) {
        return;
    }
    if (!disconnected->output.empty()) {
        Log("adb disconnect: %s", disconnected->output.c_str());
    }

    std::optional<ConnectAttempt::CommandResult> connected = runForAttempt(*attempt, {"connect", target});
    if (!connected) {
        return;
    }
    Log("adb connnect code: %ld, message: %s", static_cast<long>(connected->code), connected->output.c_str());

    std::optional<ConnectAttempt::CommandResult> serialNumber = runForAttempt(*attempt, {"get-serialno"});
    if (!serialNumber) {
        return;
    }
    Log("adb get-serialno: %s", serialNumber->output.c_str());

    followTarget(target, serial, attempt, tell, connected->output);
}

void VistleClient::followTarget(const std::string& target, const std::string& serial,
                                const std::shared_ptr<ConnectAttempt>& attempt, const AdbStatusCallback& tell,
                                const std::string& connectOutput) {
    // What came of the connect, as the server lists it. The status reports
    // come only from an adb server inside this process: another server of
    // this user that holds the port serves the command line as well, and
    // reports nothing. And a device that waits for its user's approval
    // makes the connect say "failed to authenticate", though it comes
    // online once approved: that is no failure to tell.
    const bool failed = !connectSucceeded(connectOutput);
    auto tellFailure = [this, attempt, target, connectOutput] {
        reportForAttempt(attempt, [this, target, connectOutput] {
            if (ConnectFailedCallback callback = onADBConnectFailed()) {
                callback(target, connectOutput);
            }
        });
    };
    bool toldUnauthorized = false;
    const auto deadline = std::chrono::steady_clock::now() + followLimit.load();
    for (;;) {
        std::optional<ConnectAttempt::CommandResult> devices = runForAttempt(*attempt, {"devices"});
        if (!devices) {
            return;
        }
        std::optional<std::string> state = listedState(devices->output, serial);
        if (state == "device") {
            tell(serial, "device");
            return;
        }
        if (state == "unauthorized" && !toldUnauthorized) {
            tell(serial, "unauthorized");
            toldUnauthorized = true;
        }
        bool onItsWay = state == "unauthorized" || state == "authorizing" || state == "connecting";
        if (!onItsWay) {
            // Gone, offline, or some other state: nothing more comes of it.
            if (failed) {
                tellFailure();
            }
            return;
        }
        // Still on its way (waiting for approval, authorizing): the request
        // goes on until it is cancelled, replaced, or the bound has passed.
        if (std::chrono::steady_clock::now() >= deadline) {
            Log("-> %s is still %s: no longer followed", serial.c_str(), state->c_str());
            // Never approved: the connect's failure is what the person is
            // left with.
            if (failed) {
                tellFailure();
            }
            return;
        }
        if (attempt->waitForCancel(kFollowInterval)) {
            return;
        }
    }
}

std::chrono::milliseconds VistleClient::setFollowLimitForTesting(std::chrono::milliseconds limit) {
    return followLimit.exchange(limit);
}

void VistleClient::adbDisconnect(const std::string& host, const std::string& port) {
    std::vector<std::string> arguments = {"disconnect"};
    if (!host.empty()) {
        arguments.push_back(host + ":" + (port.empty() ? kDefaultAdbPort : port));
    }
    std::string output;
    adbExecute(arguments, &output);
    if (!output.empty()) {
        Log("adb disconnect: %s", output.c_str());
    }
}

void VistleClient::onADBStatusChanged(const std::string& serial, const std::string& state,
                                      const ClientOptionList& options) {
    reactToAdbStatus(serial, state, options, currentAttempt());
}

void VistleClient::reactToAdbStatus(const std::string& serial, const std::string& state,
                                    const ClientOptionList& options, const std::shared_ptr<ConnectAttempt>& attempt) {
    // On the adb event-loop thread, under the adb transport lock: nothing
    // here may wait for the main thread or run an adb command.
    Log("ADB Status Updated: %s - %s", serial.c_str(), state.c_str());
    if (state == "device" && status() != ClientStatusConnected) {
        setConnectedSerial(serial);
        // The run mirrors the device that reported ready, also while other
        // devices are connected.
        ClientOptionList runOptions = options;
        runOptions.push_back("--serial=" + serial);
        reportForAttempt(attempt, [this, serial, runOptions, attempt] {
            if (SerialCallback callback = onADBConnected()) {
                callback(serial);
            }
            // A task of its own: a cancel at "connected" may still come first.
            reportForAttempt(attempt, [this, runOptions] { startWithOptions(runOptions); });
        });
    } else if (state == "unauthorized") {
        reportForAttempt(attempt, [this, serial] {
            if (SerialCallback callback = onADBUnauthorized()) {
                callback(serial);
            }
        });
    }
}
