#pragma once

// The process-wide controller between the app's screens and the two engines
// inside the process: the in-process adb command line and the mirroring
// client. It holds the state that the screens and the hooks share, builds
// the option list that becomes a mirroring run's argument vector, connects
// devices, starts and stops runs on the main thread and reports progress
// through callbacks.
//
// The mirroring run's callbacks arrive on the mirroring client's threads: a
// screen hops to the main queue before it touches its views. The connect
// request's (connecting, connected, unauthorized, connect failed) arrive on
// the main thread, and only while the request stands (not cancelled, not
// replaced): a screen acts on them at once (foundation::MainHop::AtOnce), as
// a hop to a later task would let a cancel come in between. Every callback
// slot and shared text is guarded; a callback is copied under its lock and
// called outside it.

#include <stdint.h>

#include <SDL2/SDL_keyboard.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ConnectAttempt.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/SerialQueue.h"
#include "Foundation/URL.h"
#include "Guarded.h"
#include "client_hooks.h"

union SDL_Event;

// Entries "--name" or "--name=value"; a mirroring run's argument vector
// after the leading "vistle".
using ClientOptionList = std::vector<std::string>;

// Posted with the URL (a foundation::URL) under the user-info key "URL" when
// the app is asked to open a "vistle2" URL that names a device.
extern const char VistleConnectWithSchemeNotification[];

enum class InterfaceIdiom { Phone, Pad };

// An option value refused as not plain words: never handed on.
struct RefusedOption {
    std::string name;
    std::string value;
};

// What a "vistle2" URL that names a device asks for.
struct SchemeConnectRequest {
    std::string host;  // an IPv6 literal without brackets
    std::string port;  // "5555" when the URL has none
    ClientOptionList options;
    std::optional<bool> showNavButtons;  // set when the URL has the item
    std::optional<bool> powerSaving;
    std::vector<RefusedOption> refused;  // values that are not plain words
};

class VistleClient {
  public:
    using TargetCallback = std::function<void(const std::string& target)>;  // "host:port"
    using SerialCallback = std::function<void(const std::string& serial)>;
    using ConnectFailedCallback = std::function<void(const std::string& target, const std::string& output)>;
    using RunCallback = std::function<void()>;
    using RunEndedCallback = std::function<void(const std::string& reason)>;
    using AdbStatusCallback = std::function<void(const std::string& serial, const std::string& state)>;
    using MessageCallback = std::function<void(const std::string& message)>;
    using VistleStatusCallback = std::function<void(int status)>;
    // The entry that runs one adb command line: adb_commandline_with_output
    // unless a test installs a scripted one.
    using AdbCommandLine = std::function<int(int argc, const char* const* argv, char** output)>;

    static VistleClient& sharedClient();

    // Shared state.
    bool shouldAlwaysShowNavButtons() const { return should_always_show_nav_buttons_.load(); }
    void setShouldAlwaysShowNavButtons(bool show) { should_always_show_nav_buttons_.store(show); }
    bool enablePowerSavingMode() const;
    void setEnablePowerSavingMode(bool enable);
    // The current ClientStatus; written only through ios_client_status_changed.
    int status() const { return client_status(); }
    int64_t adbDaemonPort() const { return adb_daemon_port_.load(); }
    // Also exported as ANDROID_ADB_SERVER_PORT; call before other threads run.
    void setAdbDaemonPort(int64_t port);
    std::string adbHomePath() const { return adb_home_path_.get(); }
    // Also exported as HOME (adb keeps ".android" there); before other threads run.
    void setAdbHomePath(const std::string& path);

    TargetCallback onADBConnecting() const { return on_adb_connecting_.get(); }
    void setOnADBConnecting(TargetCallback callback) { on_adb_connecting_.set(std::move(callback)); }
    SerialCallback onADBConnected() const { return on_adb_connected_.get(); }
    void setOnADBConnected(SerialCallback callback) { on_adb_connected_.set(std::move(callback)); }
    SerialCallback onADBUnauthorized() const { return on_adb_unauthorized_.get(); }
    void setOnADBUnauthorized(SerialCallback callback) { on_adb_unauthorized_.set(std::move(callback)); }
    // For the screens; the controller itself never calls it.
    SerialCallback onADBDisconnected() const { return on_adb_disconnected_.get(); }
    void setOnADBDisconnected(SerialCallback callback) { on_adb_disconnected_.set(std::move(callback)); }
    ConnectFailedCallback onADBConnectFailed() const { return on_adb_connect_failed_.get(); }
    void setOnADBConnectFailed(ConnectFailedCallback callback) { on_adb_connect_failed_.set(std::move(callback)); }
    // A connect request refused before it started (an option the mirroring
    // client cannot use): what to tell the person. Main thread.
    MessageCallback onOptionRefused() const { return on_option_refused_.get(); }
    void setOnOptionRefused(MessageCallback callback) { on_option_refused_.set(std::move(callback)); }
    RunCallback onVistleConnected() const { return on_vistle_connected_.get(); }
    void setOnVistleConnected(RunCallback callback) { on_vistle_connected_.set(std::move(callback)); }
    RunCallback onVistleConnectFailed() const { return on_vistle_connect_failed_.get(); }
    void setOnVistleConnectFailed(RunCallback callback) { on_vistle_connect_failed_.set(std::move(callback)); }
    RunCallback onVistleDisconnected() const { return on_vistle_disconnected_.get(); }
    void setOnVistleDisconnected(RunCallback callback) { on_vistle_disconnected_.set(std::move(callback)); }
    // A run that connected and then ended without being stopped (the device
    // went away, its server ended): why, for the person. Main thread.
    RunEndedCallback onVistleEnded() const { return on_vistle_ended_.get(); }
    void setOnVistleEnded(RunEndedCallback callback) { on_vistle_ended_.set(std::move(callback)); }

    std::optional<foundation::URL> pendingScheme() const { return pending_scheme_.get(); }
    void setPendingScheme(std::optional<foundation::URL> url) { pending_scheme_.set(std::move(url)); }
    std::string connectedSerial() const { return connected_serial_.get(); }
    void setConnectedSerial(const std::string& serial) { connected_serial_.set(serial); }

    // Called by the adb status hook; installed by each connect request.
    AdbStatusCallback adbStatusUpdated() const { return adb_status_updated_.get(); }
    void setAdbStatusUpdated(AdbStatusCallback callback) { adb_status_updated_.set(std::move(callback)); }
    // Called by the client status hook; installed by each mirroring start.
    VistleStatusCallback vistleStatusUpdated() const { return vistle_status_updated_.get(); }
    void setVistleStatusUpdated(VistleStatusCallback callback) { vistle_status_updated_.set(std::move(callback)); }

    // The server start and the connect sequences, one at a time.
    foundation::SerialQueue& adbStartQueue() { return adb_start_queue_; }

    // The option list.
    static ClientOptionList defaultVistleOptions();
    static ClientOptionList defaultVistleOptions(InterfaceIdiom idiom);
    static const std::vector<std::string>& availableOptions();
    // A copy of `list` with the option set (Linux: see the .cpp); `list`
    // itself never changes. An empty value gives an entry without "=".
    static ClientOptionList setVistleOption(const ClientOptionList& list, const std::string& name,
                                            const std::string& value);
    // The same; a value refused as not plain words is added to `refused`.
    static ClientOptionList setVistleOption(const ClientOptionList& list, const std::string& name,
                                            const std::string& value, std::vector<RefusedOption>* refused);
    // One line for the log: ("--a", "--b=1").
    static std::string describeOptions(const ClientOptionList& list);

    // In-process adb commands, on the caller's thread. `message` (optional)
    // receives the captured text.
    bool adbExecute(const std::vector<std::string>& arguments, std::string* message);
    int adbExecuteUnderlying(const std::vector<std::string>& arguments, std::string* message);
    void setAdbCommandLine(AdbCommandLine commandLine);

    // Navigation keys for a running mirroring run, as SDL key events.
    void sendKeycodeEvent(SDL_Scancode scancode, SDL_Keycode keycode, uint16_t keymod);
    void sendHomeButton();
    void sendBackButton();
    void sendSwitchAppButton();
    // adb's own tracing of everything; sets ADB_TRACE, so before other threads run.
    void enableADBVerbose();

    // Connect workflow.
    // Environment, queue and observers; once, first thing in main.
    void setup();
    void startADBServer();
    // Main thread. `port` empty: 5555. Replaces the request in flight, if
    // any: that one is abandoned as by cancelConnect. A request with a
    // refused value, or an option the mirroring client cannot use, is told
    // through onOptionRefused and changes nothing.
    void startWith(const std::string& host, const std::string& port, const ClientOptionList& options,
                   const std::vector<RefusedOption>& refused = {});
    // Abandons the connect request in flight: the adb command it waits for
    // is left to end on its own, the sequence goes no further, and nothing
    // of the request is reported or started any more (no alert, no run).
    // The next request starts at once. Main thread.
    void cancelConnect();
    // The connect sequence of the current request; runs on the adb start
    // queue. The screens hear of it on the main thread.
    void adbConnect(const std::string& host, const std::string& port);
    // "disconnect" of host:port, or of every device when `host` is empty.
    void adbDisconnect(const std::string& host, const std::string& port);
    void onADBStatusChanged(const std::string& serial, const std::string& state, const ClientOptionList& options);
    // One mirroring run; main thread; returns when the run has ended. Asked
    // inside another task's wait, or while a run is on, it starts later, from
    // the app's own loop (a cancel drops it meanwhile).
    void startWithOptions(ClientOptionList options);
    // The options a run gets: with power saving, "max-fps" 30 goes last.
    ClientOptionList optionsForRun(const ClientOptionList& options) const;
    // Abandons the connect request in flight, ends the run and waits
    // (bounded) until it reports its end. Main thread.
    void stopVistle();
    // The run's window closed by the window manager (its close button,
    // Alt+F4): the run stops as with the Stop button. True when `event` was
    // such a close (then taken). Main thread.
    bool takeRunWindowClose(const SDL_Event& event);
    void onStartOrResume();
    void onApplicationEnterForeground();
    void handleVistleURLScheme(const foundation::Notification& notification);
    void checkStartScheme();
    // Reads a connect URL (logging refused items); none without a host.
    static std::optional<SchemeConnectRequest> connectRequestFromScheme(const foundation::URL& url);

    // True while a mirroring run is on the main thread's stack. Any thread.
    bool isRunActive() const { return run_active_.load(); }

    // The words of a run's argument vector: "vistle", then the entries.
    static std::vector<std::string> argumentWords(const ClientOptionList& options);

    // For tests: how long a connect request follows a device that waits for
    // approval before it tells the connect's failure (60 s when not set).
    // Returns the one it replaces.
    static std::chrono::milliseconds setFollowLimitForTesting(std::chrono::milliseconds limit);

  private:
    VistleClient();
    VistleClient(const VistleClient&) = delete;
    VistleClient& operator=(const VistleClient&) = delete;

    void installHookForwarders();
    // Starts the run that waits in deferred_start_, if one still does.
    void startDeferred();
    // The request in flight; a new one when there is none or it was cancelled
    // (a sequence or a state reaction run on its own, as the tests do).
    std::shared_ptr<ConnectAttempt> currentAttempt();
    void connectSequence(const std::string& host, const std::string& port,
                         const std::shared_ptr<ConnectAttempt>& attempt, const AdbStatusCallback& report);
    // After the connect: follows the target's listed state until it is
    // ready (told as "device"), failed (told as the connect's failure), gone,
    // or the request ends; a bounded wait while it waits for approval.
    void followTarget(const std::string& target, const std::string& serial,
                      const std::shared_ptr<ConnectAttempt>& attempt, const AdbStatusCallback& tell,
                      const std::string& connectOutput);
    void reactToAdbStatus(const std::string& serial, const std::string& state, const ClientOptionList& options,
                          const std::shared_ptr<ConnectAttempt>& attempt);
    // Runs `report` on the main thread unless `attempt` has been abandoned by
    // then (a cancel runs there too, so none slips through after it).
    static void reportForAttempt(const std::shared_ptr<ConnectAttempt>& attempt, std::function<void()> report);
    // Runs one command line through `commandLine`, or the in-process one
    // when it is empty.
    static int executeWith(const AdbCommandLine& commandLine, const std::vector<std::string>& arguments,
                           std::string* message);
    // One adb command line of `attempt`; nothing when it was abandoned.
    std::optional<ConnectAttempt::CommandResult> runForAttempt(ConnectAttempt& attempt,
                                                               const std::vector<std::string>& arguments);

    std::atomic<bool> should_always_show_nav_buttons_{false};
    std::atomic<int64_t> adb_daemon_port_{0};
    Guarded<std::string> adb_home_path_;

    Guarded<TargetCallback> on_adb_connecting_;
    Guarded<SerialCallback> on_adb_connected_;
    Guarded<SerialCallback> on_adb_unauthorized_;
    Guarded<SerialCallback> on_adb_disconnected_;
    Guarded<ConnectFailedCallback> on_adb_connect_failed_;
    Guarded<MessageCallback> on_option_refused_;
    Guarded<RunCallback> on_vistle_connected_;
    Guarded<RunCallback> on_vistle_connect_failed_;
    Guarded<RunCallback> on_vistle_disconnected_;
    Guarded<RunEndedCallback> on_vistle_ended_;

    Guarded<std::optional<foundation::URL>> pending_scheme_;
    Guarded<std::string> connected_serial_;
    Guarded<AdbStatusCallback> adb_status_updated_;
    Guarded<VistleStatusCallback> vistle_status_updated_;
    Guarded<AdbCommandLine> adb_command_line_;
    // The connect request in flight (or the last one).
    Guarded<std::shared_ptr<ConnectAttempt>> connect_attempt_;

    foundation::SerialQueue adb_start_queue_;

    std::atomic<bool> run_active_{false};  // written on the main thread only
    // What the current run reported (from the client's threads).
    std::atomic<bool> run_reported_connected_{false};
    std::atomic<bool> run_reported_failure_{false};
    // Set when the app stopped the current run (Stop, the window's close, a
    // new connect, quitting): such an end is no news to the person.
    std::atomic<bool> run_stop_requested_{false};
    // Main thread only.
    std::optional<ClientOptionList> deferred_start_;
    bool set_up_ = false;
    // Between "did become active" and "will resign active" (main thread).
    std::atomic<bool> app_active_{false};
};

// Reads text as the platform's boolean reading does: leading white space,
// then an optional sign and zeros, then "Y", "y", "T", "t" or a digit 1-9
// reads true; anything else false.
bool readBoolValue(const std::string& text);
