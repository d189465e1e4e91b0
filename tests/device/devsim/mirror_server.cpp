/*
 * Runs the server command lines that the device's shell hands over and keeps every running session
 * in one list guarded by mutex_. Run parses and checks a command line, records it, and handles the
 * start-up fault and the listing commands itself. Otherwise it creates a MirrorSession, registers
 * it and runs it on the caller's thread until it ends, then removes it. The forward-tunnel
 * lookups, StopAll and the device-message senders reach sessions only through that list, holding
 * shared pointers so a session stays alive while it is used outside the lock. Configure must come
 * before Run, which uses the log, file system and opener it stores.
 */
#include "devsim/mirror_server.h"

#include <algorithm>

#include "devsim/device_files.h"
#include "devsim/device_log.h"
#include "devsim/device_stream.h"
#include "devsim/media_wire.h"
#include "devsim/mirror_session.h"
#include "devsim/standin_server_file.h"

namespace devsim {
namespace {

// Each requested list is appended in a fixed order, so a command asking for both encoders and
// displays gets both blocks; camera sizes share the cameras block, which always reports none.
std::string Listing(const MirrorCommand& command, const MirrorOptions& options) {
    std::string out;
    if (command.list_encoders) {
        out += "[server] INFO: List of video encoders:\n"
               "    --video-codec=h264 --video-encoder=devsim.h264\n"
               "[server] INFO: List of audio encoders:\n"
               "    --audio-codec=opus --audio-encoder=devsim.opus\n"
               "    --audio-codec=raw --audio-encoder=devsim.raw\n";
    }
    if (command.list_displays) {
        out += "[server] INFO: List of displays:\n    --display-id=0    (" +
               std::to_string(options.screen_width) + "x" + std::to_string(options.screen_height) +
               ")\n";
    }
    if (command.list_cameras || command.list_camera_sizes) {
        out += "[server] INFO: List of cameras:\n    (none)\n";
    }
    return out;
}

}  // namespace

// Built once from the embedded table and never freed, so the returned reference stays valid for
// the rest of the program, even during static destruction.
const std::string& StandInServerFile() {
    static const std::string* const bytes = new std::string(
            reinterpret_cast<const char*>(kStandInServerFileBytes), sizeof(kStandInServerFileBytes));
    return *bytes;
}

MirrorServers::MirrorServers() = default;

MirrorServers::~MirrorServers() {
    StopAll(true);
}

void MirrorServers::Configure(const MirrorOptions& options, const std::string& model,
                              DeviceLog* log, DeviceFileSystem* files, ReverseOpener open_reverse) {
    options_ = options;
    model_ = model;
    log_ = log;
    files_ = files;
    open_reverse_ = std::move(open_reverse);
}

bool MirrorServers::CheckServerFile(const MirrorCommand& command, std::string* error) const {
    std::string content;
    if (files_->ReadFile(command.class_path, &content) != 0) {
        *error = "Error: Could not find or load main class " + std::string(kServerClass) +
                 " (no file " + command.class_path + ")";
        return false;
    }
    const std::string& expected =
            options_.server_file.empty() ? StandInServerFile() : options_.server_file;
    if (content != expected) {
        *error = "Error: " + command.class_path + " is not the mirroring server (" +
                 std::to_string(content.size()) + " bytes that do not match)";
        return false;
    }
    return true;
}

int MirrorServers::Run(const std::vector<std::string>& words, ShellIo& io) {
    // Refusals print on stderr and give status 1; they happen before the command is recorded, so
    // Commands() lists only accepted command lines.
    auto refuse = [&](const std::string& why) {
        log_->Add(0, log_kind::kMirror, "refused: " + why);
        io.write_stderr(why + "\n");
        return 1;
    };
    MirrorCommand command;
    std::string error;
    if (!ParseMirrorCommand(words, &command, &error)) return refuse(error);
    if (!CheckServerFile(command, &error)) return refuse(error);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        commands_.push_back(command);
    }
    std::string text = "start";
    for (const auto& [key, value] : command.words) text += " " + key + "=" + value;
    log_->Add(0, log_kind::kMirror, text);

    auto end = [&](int status) {
        log_->Add(0, log_kind::kMirror, "ended " + std::to_string(status));
        return status;
    };
    // Checked before the listing case, so even a listing command fails with this fault.
    if (options_.exit_early) {
        log_->Add(0, log_kind::kMirror, "fault: exit at start-up");
        io.write_stderr("ERROR: the server stopped at start-up\n");
        return end(1);
    }
    if (command.listing()) {
        log_->Add(0, log_kind::kMirror, "listing");
        io.write_stdout(Listing(command, options_));
        return end(0);
    }

    std::string name = options_.device_name.empty() ? model_ : options_.device_name;
    auto session = std::make_shared<MirrorSession>(options_, command, name, log_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Checked under the same lock that registers the session: a concurrent StopAll(true)
        // either finds this session in the list and stops it, or sets refuse_new_ first and this
        // run ends with status 1.
        if (refuse_new_) return end(1);
        sessions_.push_back(session);
    }
    // Runs outside the lock because it blocks until the session ends, and other threads must be
    // able to claim its forward sockets and send device messages meanwhile.
    int status = session->Run(open_reverse_, io);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only this Run removes its own session, so find always locates it.
        sessions_.erase(std::find(sessions_.begin(), sessions_.end(), session));
    }
    return end(status);
}

bool MirrorServers::IsListening(const std::string& socket_spec) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(sessions_.begin(), sessions_.end(),
                       [&](const auto& session) { return session->IsListening(socket_spec); });
}

// The first session whose Claim accepts the spec gets the stream. The handler captures a shared
// pointer, so the session outlives its removal from the list until Serve returns.
std::function<void(DeviceStream&)> MirrorServers::ClaimForward(const std::string& socket_spec) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& session : sessions_) {
        int slot = session->Claim(socket_spec);
        if (slot >= 0) {
            return [session, slot](DeviceStream& stream) { session->Serve(slot, stream); };
        }
    }
    return nullptr;
}

// The list is copied under mutex_ and each session's Stop, which takes the session's own mutex, is
// called after mutex_ is released, so the two locks never nest here.
void MirrorServers::StopAll(bool refuse_new) {
    std::vector<std::shared_ptr<MirrorSession>> sessions;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (refuse_new) refuse_new_ = true;
        sessions = sessions_;
    }
    for (const auto& session : sessions) session->Stop();
}

void MirrorServers::AllowNew() {
    std::lock_guard<std::mutex> lock(mutex_);
    refuse_new_ = false;
}

std::vector<MirrorCommand> MirrorServers::Commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
}

size_t MirrorServers::running() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sessions_.size();
}

// The last entry is the most recently started session that is still running.
std::shared_ptr<MirrorSession> MirrorServers::Newest() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sessions_.empty() ? nullptr : sessions_.back();
}

bool MirrorServers::SendClipboard(const std::string& text) {
    std::shared_ptr<MirrorSession> session = Newest();
    return session && session->SendDeviceMessage(DeviceClipboardMessage(text),
                                                 "clipboard \"" + text + "\"");
}

bool MirrorServers::SendDeviceMessage(const std::string& bytes) {
    std::shared_ptr<MirrorSession> session = Newest();
    return session && session->SendDeviceMessage(
                              bytes, "raw " + std::to_string(bytes.size()) + " bytes");
}

}  // namespace devsim
