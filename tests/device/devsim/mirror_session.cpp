/*
 * Plays one run of the mirroring server for one accepted command line. Run connects a stream per
 * enabled socket, either by opening reverse streams or by waiting until the host's forward streams
 * arrive through Claim and Serve, then sends the device name and starts one thread per socket for
 * video, audio or control. All threads share mutex_, the condition variable changed_ and the
 * ending_ flag: any of them may end the run through Stop, Fail or OnHostClosed, and every wait
 * wakes on ending_. Finish closes the streams, joins the threads and only then releases the
 * forward streams, whose Serve callers block until released_.
 */
#include "devsim/mirror_session.h"

#include <algorithm>

#include "devsim/control_parser.h"
#include "devsim/device_log.h"
#include "devsim/device_stream.h"
#include "devsim/media_encoder.h"
#include "devsim/media_wire.h"

namespace devsim {
namespace {

// AudioLoop sends packet n at start + 20 ms * n.
constexpr std::chrono::milliseconds kAudioPacketDuration{20};

// The screen scaled to fit max_size (0: no limit), both sides rounded down to
// a multiple of 8 as video encoders like them.
void VideoSize(const MirrorOptions& options, uint32_t max_size, int* width, int* height) {
    uint32_t w = options.screen_width;
    uint32_t h = options.screen_height;
    // Example: a 360x800 screen with max_size 500 is taller than wide, so w = 360 * 500 / 800 =
    // 225 and h = 500; rounding down to multiples of 8 gives 224x496. Neither side goes below 8.
    if (max_size != 0 && std::max(w, h) > max_size) {
        if (w >= h) {
            h = h * max_size / w;
            w = max_size;
        } else {
            w = w * max_size / h;
            h = max_size;
        }
    }
    *width = static_cast<int>(std::max<uint32_t>(8, w & ~7u));
    *height = static_cast<int>(std::max<uint32_t>(8, h & ~7u));
}

}  // namespace

// Only enabled sockets are listed, always in the order video, audio, control; this order sets both
// the connection order and each stream's slot index.
MirrorSession::MirrorSession(const MirrorOptions& options, MirrorCommand command,
                             std::string device_name, DeviceLog* log)
    : options_(options), command_(std::move(command)), device_name_(std::move(device_name)),
      log_(log) {
    if (command_.video) sockets_.push_back(Socket::kVideo);
    if (command_.audio) sockets_.push_back(Socket::kAudio);
    if (command_.control) sockets_.push_back(Socket::kControl);
}

MirrorSession::~MirrorSession() {
    // Run() always finishes; the forward streams may be gone by now.
    for (std::thread& thread : threads_) thread.join();
}

const char* MirrorSession::SocketName(Socket socket) {
    switch (socket) {
        case Socket::kVideo: return "video";
        case Socket::kAudio: return "audio";
        case Socket::kControl: return "control";
    }
    return "?";
}

void MirrorSession::Log(const char* kind, const std::string& text) {
    log_->Add(0, kind, text);
}

int MirrorSession::Run(const MirrorServers::ReverseOpener& open_reverse, ShellIo& io) {
    // This returns before Finish; since listening_ never becomes true here, no forward stream can
    // have been claimed.
    if (sockets_.empty()) {
        io.write_stderr("ERROR: nothing to mirror: video, audio and control are all off\n");
        return 1;
    }
    bool connected = command_.tunnel_forward ? AcceptForward() : ConnectReverse(open_reverse, io);
    if (!connected) {
        // Stopped while connecting: a clean end; otherwise the connection failed.
        int status;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // A stop while connecting leaves status_ at 0, a clean end; a failed reverse open, or
            // a Serve whose zero byte could not be written (which sets status_ to 1), gives 1.
            status = ending_ && status_ == 0 ? 0 : 1;
        }
        // Finish runs on this path too, so forward streams that already arrived are closed and
        // their Serve callers released.
        Finish();
        return status;
    }
    std::string names;
    for (Socket socket : sockets_) names += std::string(names.empty() ? "" : ",") + SocketName(socket);
    Log(log_kind::kMirror, "connected " + names);

    // The name goes on the first enabled socket, whichever that is. A failed write counts as the
    // host closing it; the threads still start and the run then ends through WaitForEnd.
    if (!streams_[0]->Write(DeviceNameField(device_name_))) OnHostClosed(sockets_[0]);
    for (size_t i = 0; i < sockets_.size(); ++i) {
        DeviceStream* stream = streams_[i];
        switch (sockets_[i]) {
            case Socket::kVideo:
                threads_.emplace_back([this, stream] { VideoLoop(*stream); });
                break;
            case Socket::kAudio:
                threads_.emplace_back([this, stream] { AudioLoop(*stream); });
                break;
            case Socket::kControl: {
                // control_ is published under mutex_ before the control thread starts, since
                // SendDeviceMessage reads it from other threads.
                std::lock_guard<std::mutex> lock(mutex_);
                control_ = stream;
                threads_.emplace_back([this, stream] { ControlLoop(*stream); });
                break;
            }
        }
    }
    WaitForEnd();
    Finish();
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
}

bool MirrorSession::ConnectReverse(const MirrorServers::ReverseOpener& open_reverse,
                                   ShellIo& io) {
    // The hook runs before the first open, so a test can hold the run here; a Stop during the hold
    // is caught by the Ending check below.
    if (options_.before_reverse_connect) options_.before_reverse_connect();
    for (Socket socket : sockets_) {
        if (Ending()) return false;
        std::string error;
        // Every open uses the same spec, so the sockets differ only by the order in which they are
        // opened.
        std::shared_ptr<DeviceStream> stream = open_reverse(command_.SocketSpec(), &error);
        if (!stream) {
            Log(log_kind::kMirror, std::string("could not connect ") + SocketName(socket) + ": " +
                                           error);
            io.write_stderr("ERROR: could not connect to the host: " + error + "\n");
            return false;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        // reverse_streams_ owns the reverse streams; streams_ holds plain pointers so both paths
        // are used the same way afterwards.
        reverse_streams_.push_back(stream);
        streams_.push_back(stream.get());
    }
    return true;
}

bool MirrorSession::AcceptForward() {
    std::unique_lock<std::mutex> lock(mutex_);
    // With this fault listening_ stays false, so Claim refuses every stream and the wait below
    // ends only through Stop.
    if (options_.never_accept_forward) {
        log_->Add(0, log_kind::kMirror, "fault: never accepting the forward socket");
    } else {
        listening_ = true;
    }
    changed_.wait(lock, [&] { return ending_ || arrived_ == sockets_.size(); });
    // Cleared so no further stream can be claimed once the run is connected or ending.
    listening_ = false;
    return !ending_;
}

bool MirrorSession::IsListening(const std::string& socket_spec) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return listening_ && !ending_ && claimed_ < sockets_.size() &&
           socket_spec == command_.SocketSpec();
}

// Slots are handed out in the order the host opens streams. Example: with video and control
// enabled, the first claim gets 0 (video), the second 1 (control), and a third gets -1.
int MirrorSession::Claim(const std::string& socket_spec) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!listening_ || ending_ || claimed_ >= sockets_.size() ||
        socket_spec != command_.SocketSpec()) {
        return -1;
    }
    return static_cast<int>(claimed_++);
}

void MirrorSession::Serve(int slot, DeviceStream& stream) {
    // The host checks the first connection with this byte before it opens the others.
    bool written = slot != 0 || stream.Write(std::string(1, '\0'));
    std::unique_lock<std::mutex> lock(mutex_);
    // A stream arriving after the run ended is not registered; returning lets the handler give it
    // up at once.
    if (ending_) return;
    // Sized on the first arrival with null entries, since Serve calls may finish in any order;
    // Finish skips null entries.
    if (streams_.size() < sockets_.size()) streams_.resize(sockets_.size(), nullptr);
    streams_[static_cast<size_t>(slot)] = &stream;
    ++arrived_;
    // A failed zero byte ends the run with status 1, which AcceptForward sees when it wakes.
    if (!written) {
        ending_ = true;
        status_ = 1;
    }
    changed_.notify_all();
    // Keeps the host's stream alive while the run's threads use it; only Finish sets released_.
    changed_.wait(lock, [&] { return released_; });
}

void MirrorSession::WaitForEnd() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return ending_ || host_closed_; });
    // Without the ignore-shutdown fault a host close also set ending_, so the run ends here.
    if (ending_ || !options_.ignore_shutdown) return;
    // The lock is dropped around logging so other threads do not wait behind the log.
    lock.unlock();
    Log(log_kind::kMirror, "fault: ignoring the shutdown");
    lock.lock();
    if (options_.linger_after_shutdown_ms < 0) {
        changed_.wait(lock, [&] { return ending_; });
    } else {
        changed_.wait_for(lock, std::chrono::milliseconds(options_.linger_after_shutdown_ms),
                          [&] { return ending_; });
    }
}

// Setting ending_ first stops every wait; clearing control_ keeps new device messages from picking
// the stream up; closing the streams ends the blocking reads in Idle and ControlLoop so the joins
// return.
void MirrorSession::Finish() {
    std::vector<DeviceStream*> streams;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
        control_ = nullptr;
        streams = streams_;
        changed_.notify_all();
    }
    for (DeviceStream* stream : streams) {
        if (stream) stream->Close();
    }
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
    // A device message being written from outside ends before the streams go.
    std::lock_guard<std::mutex> write_lock(control_write_mutex_);
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    streams_.clear();  // the forward ones go away once released
    changed_.notify_all();
}

// status_ is left unchanged, so a run that already failed still ends with 1.
void MirrorSession::Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
    changed_.notify_all();
}

bool MirrorSession::Ending() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ending_;
}

// Returns true when the deadline passes with the run still going, false as soon as ending_ is set,
// immediately if it already is.
bool MirrorSession::WaitUntil(Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    return !changed_.wait_until(lock, deadline, [&] { return ending_; });
}

// Ignored once the run is ending, so the read failures caused by Finish's own Close do not log a
// host close. With the ignore-shutdown fault only host_closed_ is set and the other threads keep
// running.
void MirrorSession::OnHostClosed(Socket socket) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (ending_) return;
        host_closed_ = true;
        if (!options_.ignore_shutdown) ending_ = true;
        changed_.notify_all();
    }
    Log(log_kind::kMirror, std::string("host closed ") + SocketName(socket));
}

// status_ becomes 1 only if nothing ended the run before, so a failure after Stop or a host close
// keeps the earlier status.
void MirrorSession::Fail(const std::string& why) {
    Log(log_kind::kMirror, "error: " + why);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ending_) status_ = 1;
    ending_ = true;
    changed_.notify_all();
}

void MirrorSession::Idle(DeviceStream& stream, Socket socket) {
    std::string ignored;
    while (stream.Read(&ignored)) {
    }
    OnHostClosed(socket);
}

void MirrorSession::VideoLoop(DeviceStream& stream) {
    // An unknown codec with the normal answer counts as an error: for example video_codec "h265"
    // logs "video error (h265)" and sends the error codec id.
    bool usable = command_.video_codec == "h264" && options_.video_answer == StreamAnswer::kNormal;
    if (!usable) {
        bool disabled = options_.video_answer == StreamAnswer::kDisabled;
        Log(log_kind::kMirror, std::string("video ") + (disabled ? "disabled" : "error") +
                                       " (" + command_.video_codec + ")");
        // After the header the socket stays open, read and discarded, until the host closes it.
        if (stream.Write(MediaHeader(disabled ? kCodecDisabled : kCodecError))) Idle(stream, Socket::kVideo);
        return;
    }
    int width, height;
    VideoSize(options_, command_.max_size, &width, &height);
    // At least 1 fps, lowered to max_fps when set: fps 30 with max_fps 24 gives 24, and a period
    // of 1000000 / 24 = 41666 microseconds.
    int fps = std::max<int>(1, options_.fps);
    if (command_.max_fps != 0) fps = std::min<int>(fps, command_.max_fps);
    H264Encoder encoder;
    std::string error;
    if (!encoder.Open(width, height, fps, command_.video_bit_rate, &error)) {
        stream.Write(MediaHeader(kCodecError));
        Fail("video encoder: " + error);
        return;
    }
    Log(log_kind::kMirror, "video h264 " + std::to_string(width) + "x" + std::to_string(height) +
                                   " fps=" + std::to_string(fps));
    // Header and configuration packet go out in one write.
    std::string head = VideoHeader(kCodecH264, width, height);
    if (options_.omit_video_config) {
        Log(log_kind::kMirror, "fault: no video configuration packet");
    } else {
        head += MediaPacket(true, false, 0, encoder.config());
    }
    if (!stream.Write(head)) {
        OnHostClosed(Socket::kVideo);
        return;
    }
    const Clock::time_point start = Clock::now();
    const auto period = std::chrono::microseconds(1000000 / fps);
    // frame_count 0 sends frames until the run ends; otherwise after that many frames the socket
    // goes idle.
    for (uint32_t index = 0; options_.frame_count == 0 || index < options_.frame_count; ++index) {
        // Deadlines count from start, so a late frame does not push back the later ones.
        if (!WaitUntil(start + period * index)) return;
        std::vector<EncodedPacket> packets;
        if (!encoder.EncodeFrame(index, &packets, &error)) {
            Fail("video encoder: " + error);
            return;
        }
        for (const EncodedPacket& packet : packets) {
            if (!stream.Write(MediaPacket(false, packet.key_frame, packet.pts_us, packet.data))) {
                OnHostClosed(Socket::kVideo);
                return;
            }
        }
        // Checked after the frame's packets are written: with end_after_frames 3, frames 0 to 2 go
        // out, then Stop ends the whole run with status 0 unless it already failed.
        if (options_.end_after_frames >= 0 && index + 1 == static_cast<uint32_t>(options_.end_after_frames)) {
            Log(log_kind::kMirror, "fault: server ended after " + std::to_string(index + 1) + " frames");
            Stop();
            return;
        }
        // Closes only this stream and the thread returns without reporting a host close, so the
        // other sockets keep the run going.
        if (options_.close_video_after_frames >= 0 &&
            index + 1 == static_cast<uint32_t>(options_.close_video_after_frames)) {
            Log(log_kind::kMirror, "fault: video closed after " + std::to_string(index + 1) +
                                           " frames");
            stream.Close();
            return;
        }
    }
    Idle(stream, Socket::kVideo);
}

void MirrorSession::AudioLoop(DeviceStream& stream) {
    const std::string& codec = command_.audio_codec;
    bool known = codec == "opus" || codec == "raw";
    // Any answer other than normal, or an unknown codec, sends only a header; the disabled codec
    // id is used only for the disabled answer.
    if (options_.audio_answer != StreamAnswer::kNormal || !known) {
        bool disabled = options_.audio_answer == StreamAnswer::kDisabled;
        Log(log_kind::kMirror,
            std::string("audio ") + (disabled ? "disabled" : "error") + " (" + codec + ")");
        if (stream.Write(MediaHeader(disabled ? kCodecDisabled : kCodecError))) Idle(stream, Socket::kAudio);
        return;
    }
    SineEncoder encoder;
    std::string error;
    if (!encoder.Open(codec == "opus", command_.audio_bit_rate, &error)) {
        stream.Write(MediaHeader(kCodecError));
        Fail("audio encoder: " + error);
        return;
    }
    Log(log_kind::kMirror, "audio " + codec);
    std::string head = MediaHeader(codec == "opus" ? kCodecOpus : kCodecRaw);
    // The configuration packet is sent only when the encoder has configuration bytes.
    if (!encoder.config().empty()) head += MediaPacket(true, false, 0, encoder.config());
    if (!stream.Write(head)) {
        OnHostClosed(Socket::kAudio);
        return;
    }
    const Clock::time_point start = Clock::now();
    for (uint64_t index = 0;; ++index) {
        // Checked before each round: 0 closes right after the header, 2 closes after rounds 0 and
        // 1; each round may write several packets.
        if (options_.close_audio_after_packets >= 0 &&
            index == static_cast<uint64_t>(options_.close_audio_after_packets)) {
            Log(log_kind::kMirror, "fault: audio closed after " + std::to_string(index) + " packets");
            stream.Close();
            return;
        }
        // Same drift-free pacing as the video, one round each 20 ms.
        if (!WaitUntil(start + kAudioPacketDuration * index)) return;
        std::vector<EncodedPacket> packets;
        if (!encoder.EncodeNext(&packets, &error)) {
            Fail("audio encoder: " + error);
            return;
        }
        for (const EncodedPacket& packet : packets) {
            if (!stream.Write(MediaPacket(false, false, packet.pts_us, packet.data))) {
                OnHostClosed(Socket::kAudio);
                return;
            }
        }
    }
}

void MirrorSession::ControlLoop(DeviceStream& stream) {
    std::string buffer;
    std::string data;
    // buffer keeps bytes across reads because a message may span several reads; the parsed prefix
    // is erased after each read and an incomplete tail waits for more data.
    while (stream.Read(&data)) {
        buffer += data;
        size_t offset = 0;
        while (true) {
            ControlMessage message;
            size_t used = 0;
            std::string error;
            ControlParse result = ParseControlMessage(std::string_view(buffer).substr(offset),
                                                      &message, &used, &error);
            if (result == ControlParse::kIncomplete) break;
            if (result == ControlParse::kMalformed) {
                Log(log_kind::kControl, "malformed: " + error);
                // A malformed message ends the whole run with status 1.
                Fail("malformed control message: " + error);
                return;
            }
            offset += used;
            Log(log_kind::kControl, message.text);
            // A type 9 message stores its clipboard text and, with a nonzero sequence, is answered
            // with an ack; a type 8 message is answered with the stored text.
            if (message.type == 9) {
                clipboard_ = message.clipboard;
                if (message.sequence != 0) {
                    SendDeviceMessage(DeviceAckMessage(message.sequence),
                                      "ack " + std::to_string(message.sequence));
                }
            } else if (message.type == 8) {
                SendDeviceMessage(DeviceClipboardMessage(clipboard_),
                                  "clipboard \"" + clipboard_ + "\"");
            }
        }
        buffer.erase(0, offset);
    }
    OnHostClosed(Socket::kControl);
}

// The write lock is held from reading control_ through the write, so messages from the control
// thread and from outside never interleave and Finish waits for one in progress. False with no
// control socket, once ending, or on a failed write; only successful sends are logged.
bool MirrorSession::SendDeviceMessage(const std::string& bytes, const std::string& log_text) {
    std::lock_guard<std::mutex> write_lock(control_write_mutex_);
    DeviceStream* control;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        control = ending_ ? nullptr : control_;
    }
    // Finish() closes the stream before the run lets go of it, so writing
    // while holding the write lock is safe even if the run ends meanwhile.
    if (!control || !control->Write(bytes)) return false;
    Log(log_kind::kDeviceMessage, log_text);
    return true;
}

}  // namespace devsim
