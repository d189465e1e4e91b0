/*
 * Implements the controller's singleton, its hook forwarders, its settings, its adb command runner
 * and its navigation keys. The constructor installs forwarders into the adb and client status
 * hooks. Each time a hook fires, its forwarder reads the callback slot as it is then, so a slot
 * replaced later takes effect without reinstalling anything. The port and home path are stored in
 * fields and also exported to the environment. Commands run through executeWith, and key presses
 * are queued to SDL as press and release pairs.
 */
#include "VistleClient.h"

#include <stdlib.h>
#include <string.h>

#include <SDL2/SDL_events.h>

#include "Foundation/Log.h"
#include "Foundation/RunLoop.h"
#include "adb_status_hook.h"
#include "adb_trace.h"
#include "client/commandline.h"
#include "run_loop_hook.h"

using foundation::Log;

const char VistleConnectWithSchemeNotification[] = "VistleConnectWithSchemeNotification";

VistleClient& VistleClient::sharedClient() {
    // Never destroyed: the hooks may still call it while the process exits.
    static VistleClient* client = new VistleClient();
    return *client;
}

VistleClient::VistleClient() : adb_start_queue_("adbStartQueue") {
    installHookForwarders();
}

void VistleClient::installHookForwarders() {
    // The hooks call the blocks that the controller has installed, when any;
    // the singleton is never destroyed, so the forwarders may outlive nothing.
    set_adb_status_callback([this](const std::string& serial, const std::string& state) {
        // An empty slot drops the report, which happens when no connect request has installed a
        // callback.
        if (AdbStatusCallback callback = adbStatusUpdated()) {
            callback(serial, state);
        }
    });
    set_client_status_callback([this](int status) {
        if (VistleStatusCallback callback = vistleStatusUpdated()) {
            callback(status);
        }
    });
}

bool VistleClient::enablePowerSavingMode() const {
    return power_saving_mode();
}

void VistleClient::setEnablePowerSavingMode(bool enable) {
    set_power_saving_mode(enable);
}

void VistleClient::setAdbDaemonPort(int64_t port) {
    adb_daemon_port_.store(port);
    // The third argument 1 overwrites any earlier value, so the last call wins.
    setenv("ANDROID_ADB_SERVER_PORT", std::to_string(port).c_str(), 1);
}

void VistleClient::setAdbHomePath(const std::string& path) {
    adb_home_path_.set(path);
    setenv("HOME", path.c_str(), 1);
}

void VistleClient::setAdbCommandLine(AdbCommandLine commandLine) {
    adb_command_line_.set(std::move(commandLine));
}

bool VistleClient::adbExecute(const std::vector<std::string>& arguments, std::string* message) {
    // Only exit code 0 counts as success; callers that need the code itself use
    // adbExecuteUnderlying.
    return adbExecuteUnderlying(arguments, message) == 0;
}

int VistleClient::adbExecuteUnderlying(const std::vector<std::string>& arguments, std::string* message) {
    return executeWith(adb_command_line_.get(), arguments, message);
}

int VistleClient::executeWith(const AdbCommandLine& commandLine, const std::vector<std::string>& arguments,
                              std::string* message) {
    std::vector<const char*> argv;
    // One extra slot holds the terminating null; the pointers refer into `arguments`, which stays
    // alive for the whole call.
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments) {
        argv.push_back(argument.c_str());
    }
    argv.push_back(nullptr);

    char* output = nullptr;
    // argc counts only the words: for {"connect", "h:5555"} it is 2, while argv holds three
    // entries with the last one null.
    int argc = static_cast<int>(arguments.size());
    // An empty commandLine, meaning no scripted one was installed, falls back to the in-process
    // adb.
    int code = commandLine ? commandLine(argc, argv.data(), &output)
                           : adb_commandline_with_output(argc, argv.data(), &output);
    if (message) {
        *message = output ? output : "";
    }
    // free on a null pointer does nothing, so a command that captured no text needs no special
    // case.
    free(output);
    return code;
}

void VistleClient::sendKeycodeEvent(SDL_Scancode scancode, SDL_Keycode keycode, uint16_t keymod) {
    // Each key goes out as a press followed by a release, so the run sees one whole keystroke.
    for (Uint32 type : {SDL_KEYDOWN, SDL_KEYUP}) {
        SDL_Event event;
        // Zeroing clears the fields not set below, such as the timestamp and window id.
        memset(&event, 0, sizeof(event));
        event.type = type;
        event.key.repeat = 0;
        event.key.keysym.scancode = scancode;
        event.key.keysym.sym = keycode;
        event.key.keysym.mod = keymod;
        SDL_PushEvent(&event);
    }
}

namespace {

// Both Ctrl keys: the shortcut modifier that the default option list sets.
constexpr uint16_t kNavigationKeyMod = KMOD_LCTRL | KMOD_RCTRL;

}  // namespace

void VistleClient::sendHomeButton() {
    Log("-> Send Home Button");
    sendKeycodeEvent(SDL_SCANCODE_H, SDLK_h, kNavigationKeyMod);
}

void VistleClient::sendBackButton() {
    Log("-> Send Back Button");
    sendKeycodeEvent(SDL_SCANCODE_B, SDLK_b, kNavigationKeyMod);
}

void VistleClient::sendSwitchAppButton() {
    Log("-> Send Switch App Button");
    sendKeycodeEvent(SDL_SCANCODE_S, SDLK_s, kNavigationKeyMod);
}

void VistleClient::enableADBVerbose() {
    setenv("ADB_TRACE", "all", 1);
    // A writable array holds the program name for the argv passed to adb_init_tracing.
    char program[] = "adb";
    char* argv[] = {program, nullptr};
    adb_init_tracing(argv);
    adb_trace_enable_tag(0);
}
