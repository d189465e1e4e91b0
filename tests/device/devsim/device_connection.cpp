/*
 * Runs one adb connection of the simulated device from a single reader thread: ReadLoop pulls each
 * packet through ReadPacket, which checks magic, size and checksum, applies the fault options, and
 * passes it to HandlePacket, which routes it by the phase held under state_mutex_. CNXN leads to
 * STLS, to AUTH or straight to GoOnline; once online, OPEN, OKAY, WRTE and CLSE reach DeviceStream
 * objects kept in streams_ by the device's local id. Services, the flood and delayed key
 * acceptance run on threads of their own, and Stop is what joins them. Sends from any thread go
 * through Send, which stamps the negotiated version.
 */
#include "devsim/device_connection.h"

#include <openssl/rand.h>

#include <algorithm>

#include "devsim/services.h"

namespace devsim {

// Only takes the socket into channel_; nothing is read until Start.
DeviceConnection::DeviceConnection(DeviceContext* context, int id, android::base::unique_fd fd)
    : context_(context), id_(id), channel_(std::move(fd)) {}

DeviceConnection::~DeviceConnection() {
    // Joins every thread before the members those threads use are destroyed; a second run of
    // Stop's body is skipped by stop_once_.
    Stop();
}

void DeviceConnection::Start() {
    // Call at most once: assigning over a still-joinable std::thread terminates the process.
    reader_ = std::thread([this] { ReadLoop(); });
}

void DeviceConnection::Stop() {
    // Order matters: stopping_ plus the notify releases a stalled reader and a waiting acceptance
    // thread, Shutdown unblocks the reader's read, and joining the reader first means no new
    // acceptance or service thread can appear afterwards. The service threads are swapped out and
    // joined without streams_mutex_ held, since the flood thread takes that lock in FindStream.
    std::call_once(stop_once_, [this] {
        {
            std::lock_guard<std::mutex> lock(state_mutex_);
            stopping_ = true;
            state_changed_.notify_all();
        }
        channel_.Shutdown();
        if (reader_.joinable()) reader_.join();
        if (acceptance_thread_.joinable()) acceptance_thread_.join();
        EndStreams();
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> lock(streams_mutex_);
            threads.swap(service_threads_);
        }
        for (std::thread& thread : threads) thread.join();
    });
}

// Each pass reads one packet, then applies the fault options, which compare the running count with
// ==, so each fault fires once, on exactly that packet; a setting of 0 never fires because the
// count is at least 1 when compared.
void DeviceConnection::ReadLoop() {
    const FaultOptions& faults = context_->options.faults;
    std::string reason;
    while (true) {
        PacketHeader header;
        std::string payload;
        {
            // Reuses a large buffer given back through RecycleBuffer; ReadPacket resizes it, so a
            // reused one keeps its allocation.
            std::lock_guard<std::mutex> lock(spare_mutex_);
            if (!spare_buffers_.empty()) {
                payload = std::move(spare_buffers_.back());
                spare_buffers_.pop_back();
            }
        }
        if (!ReadPacket(&header, &payload, &reason)) break;
        ++packets_received_;
        // With kNotAdb the device hangs up after the very first packet, whatever it was.
        if (faults.hostile == HostileMode::kNotAdb) {
            context_->log.Add(id_, log_kind::kFault, "not-adb");
            reason = "hung up without speaking adb";
            break;
        }
        if (packets_received_ == faults.close_after_packets) {
            context_->log.Add(id_, log_kind::kFault, "close-after-packets");
            reason = "closed after " + std::to_string(packets_received_) + " packets";
            break;
        }
        // Disappears only if the simulator installed request_disappear and it agrees; otherwise
        // the packet is handled as usual.
        if (packets_received_ == faults.disappear_after_packets && context_->request_disappear &&
            context_->request_disappear()) {
            context_->log.Add(id_, log_kind::kFault, "disappear");
            reason = "device disappeared";
            break;
        }
        // Writes a raw header whose magic fails the check, then still handles the real packet
        // normally.
        if (packets_received_ == faults.malformed_header_after_packets) {
            context_->log.Add(id_, log_kind::kFault, "malformed-header");
            PacketHeader bad = MakeHeader(kCommandOkay, 0, 0, {}, kProtocolVersion);
            bad.magic = 0;  // not command ^ 0xffffffff
            uint8_t bytes[kHeaderSize];
            EncodeHeader(bad, bytes);
            channel_.WriteRaw(std::string_view(reinterpret_cast<char*>(bytes), sizeof(bytes)));
        }
        if (!HandlePacket(header, std::move(payload), &reason)) break;
        // Stalls after handling the packet, holding the connection open without reading, until
        // Stop sets stopping_.
        if (packets_received_ == faults.stall_after_packets) {
            context_->log.Add(id_, log_kind::kFault, "stall");
            std::unique_lock<std::mutex> lock(state_mutex_);
            state_changed_.wait(lock, [this] { return stopping_; });
            break;
        }
    }
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        // A read that failed because Stop shut the channel leaves reason empty, so the log says
        // the device stopped rather than that the host closed.
        if (stopping_ && reason.empty()) reason = "device stopped";
    }
    context_->log.Add(id_, log_kind::kClosed, reason.empty() ? "device stopped" : reason);
    channel_.Shutdown();
    EndStreams();
    // Set last, so anyone seeing finished() also sees the channel shut and the streams ended.
    finished_ = true;
}

bool DeviceConnection::ReadPacket(PacketHeader* header, std::string* payload,
                                  std::string* reason) {
    uint8_t bytes[kHeaderSize];
    if (!channel_.ReadExactly(bytes, sizeof(bytes))) {
        bool stopping;
        {
            std::lock_guard<std::mutex> lock(state_mutex_);
            stopping = stopping_;
        }
        // Left empty when stopping, so ReadLoop reports a stop rather than a host hangup.
        if (!stopping) *reason = "host closed the connection";
        return false;
    }
    *header = DecodeHeader(bytes);
    context_->log.AddPacket(id_, *header);

    auto fail = [&](const std::string& why) {
        context_->log.Add(id_, log_kind::kError, why);
        *reason = why;
        return false;
    };
    if (header->magic != (header->command ^ 0xffffffff)) return fail("bad magic");

    // Before going online any size up to kMaxPacketPayload is allowed; online, the device's own
    // max_payload also caps it, e.g. 4096 rejects a 5000-byte WRTE.
    size_t limit;
    uint32_t host_version;
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        limit = phase_ == Phase::kOnline
                        ? std::min<size_t>(context_->options.max_payload, kMaxPacketPayload)
                        : kMaxPacketPayload;
        host_version = host_version_;
    }
    // Checked before resize, so a bogus length ends the connection instead of allocating that
    // much.
    if (header->data_length > limit) {
        return fail("payload of " + std::to_string(header->data_length) +
                    " bytes above the maximum " + std::to_string(limit));
    }
    payload->resize(header->data_length);
    if (!payload->empty() && !channel_.ReadExactly(payload->data(), payload->size())) {
        *reason = "host closed the connection in a payload";
        return false;
    }
    // Below the current version every packet carries its byte sum; from it on, zero.
    uint32_t expected = host_version < kProtocolVersion ? PayloadChecksum(*payload) : 0;
    if (header->data_checksum != expected) {
        return fail("checksum " + std::to_string(header->data_checksum) + " where " +
                    std::to_string(expected) + " was due");
    }
    return true;
}

bool DeviceConnection::HandlePacket(const PacketHeader& header, std::string payload,
                                    std::string* reason) {
    // Packets that arrive in the wrong phase, such as a second CNXN, are ignored rather than
    // ending the connection; only HandleConnect and HandleTlsRequest can return false.
    Phase phase;
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        phase = phase_;
    }
    switch (header.command) {
        case kCommandCnxn:
            if (phase == Phase::kWaitingForConnect) return HandleConnect(header, payload, reason);
            return true;
        case kCommandAuth:
            if (phase == Phase::kWaitingForAuth) HandleAuth(header, payload);
            return true;
        case kCommandStls:
            if (phase == Phase::kWaitingForTls) return HandleTlsRequest(header, reason);
            return true;
        case kCommandOpen:
        case kCommandOkay:
        case kCommandWrte:
        case kCommandClse:
            if (phase != Phase::kOnline) return true;
            if (header.command == kCommandOpen) HandleOpen(header, payload);
            if (header.command == kCommandOkay) HandleOkay(header);
            if (header.command == kCommandWrte) HandleWrite(header, std::move(payload));
            if (header.command == kCommandClse) HandleClose(header);
            return true;
        default:
            // Unknown commands are logged and the connection carries on.
            context_->log.Add(id_, log_kind::kError, "unknown command " + CommandName(header.command));
            return true;
    }
}

bool DeviceConnection::HandleConnect(const PacketHeader& header, const std::string& payload,
                                     std::string* reason) {
    context_->log.Add(id_, log_kind::kBanner, payload);
    const DeviceOptions& options = context_->options;
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        host_max_payload_ = header.arg1;
        // The negotiated version is the lower of the host's and the device's; being set before the
        // STLS or AUTH reply, it already stamps those packets.
        version_ = std::min(header.arg0, options.version);
    }
    // TLS takes precedence over key authentication; with neither, the device answers CNXN at once.
    if (options.tls) {
        if (!context_->tls_identity) {
            *reason = "no TLS identity";
            return false;
        }
        {
            std::lock_guard<std::mutex> lock(state_mutex_);
            phase_ = Phase::kWaitingForTls;
        }
        Send(kCommandStls, kTlsVersion, 0, {});
    } else if (options.auth == AuthPolicy::kRequireKey) {
        {
            std::lock_guard<std::mutex> lock(state_mutex_);
            phase_ = Phase::kWaitingForAuth;
        }
        SendToken();
    } else {
        GoOnline();
    }
    return true;
}

void DeviceConnection::SendToken() {
    // A fresh random token, stored before it is sent so the signature that answers it is checked
    // against this one; each refused signature gets a new token.
    std::string token(kAuthTokenSize, '\0');
    RAND_bytes(reinterpret_cast<uint8_t*>(token.data()), token.size());
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        token_ = token;
    }
    Send(kCommandAuth, kAuthToken, 0, token);
    context_->log.Add(id_, log_kind::kAuth, "token-sent");
}

void DeviceConnection::HandleAuth(const PacketHeader& header, const std::string& payload) {
    // A signature is tried against every key the device trusts, including keys trusted on earlier
    // connections of this device.
    if (header.arg0 == kAuthSignature) {
        std::string token;
        {
            std::lock_guard<std::mutex> lock(state_mutex_);
            token = token_;
        }
        for (const TrustedKey& key : context_->TrustedKeys()) {
            if (key.VerifyTokenSignature(token, payload)) {
                context_->log.Add(id_, log_kind::kAuth, "signature-accepted");
                GoOnline();
                return;
            }
        }
        context_->log.Add(id_, log_kind::kAuth, "signature-refused");
        SendToken();
        return;
    }
    // Any other AUTH type is only logged; the host gets no reply.
    if (header.arg0 != kAuthPublicKey) {
        context_->log.Add(id_, log_kind::kError, "AUTH type " + std::to_string(header.arg0));
        return;
    }
    // The offered key must end in a zero byte, which is stripped before parsing.
    if (payload.empty() || payload.back() != '\0') {
        context_->log.Add(id_, log_kind::kAuth, "public-key-invalid: no terminating zero byte");
        return;
    }
    TrustedKey key;
    std::string error;
    if (!TrustedKey::Parse(std::string_view(payload.data(), payload.size() - 1), &key, &error)) {
        context_->log.Add(id_, log_kind::kAuth, "public-key-invalid: " + error);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        pending_keys_.push_back(key);
    }
    // Logged once pending, so that a test seeing it can accept the key at once.
    context_->log.Add(id_, log_kind::kAuth, "public-key-offered");
    // kNever leaves the key pending, so only a call to AcceptPendingKey can bring the connection
    // online.
    switch (context_->options.offered_key) {
        case OfferedKeyPolicy::kAtOnce:
            AcceptPendingKey();
            break;
        case OfferedKeyPolicy::kAfterDelay:
            AcceptOfferedKeyLater();
            break;
        case OfferedKeyPolicy::kNever:
            break;
    }
}

void DeviceConnection::AcceptOfferedKeyLater() {
    // Only one acceptance thread is made per connection: the thread stays joinable after it has
    // run, until Stop joins it, so later offers only add to pending_keys_.
    if (acceptance_thread_.joinable()) return;  // already scheduled
    acceptance_thread_ = std::thread([this] {
        {
            std::unique_lock<std::mutex> lock(state_mutex_);
            // wait_for with a predicate returns true when stopping_ is set, and then the key is
            // not accepted.
            if (state_changed_.wait_for(lock, context_->options.offered_key_delay,
                                        [this] { return stopping_; })) {
                return;
            }
        }
        AcceptPendingKey();
    });
}

// Safe to race with itself: the pending keys are swapped out under the lock, so of two callers
// only the first finds any and goes online.
bool DeviceConnection::AcceptPendingKey() {
    std::vector<TrustedKey> keys;
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        if (phase_ != Phase::kWaitingForAuth || pending_keys_.empty()) return false;
        keys.swap(pending_keys_);
    }
    // Trust drops a key whose fingerprint is already known, so a repeated offer adds nothing.
    for (const TrustedKey& key : keys) context_->Trust(key);
    context_->log.Add(id_, log_kind::kAuth, "public-key-accepted");
    GoOnline();
    return true;
}

bool DeviceConnection::HandleTlsRequest(const PacketHeader& header, std::string* reason) {
    // A wrong STLS version is only logged; the handshake is still tried.
    if (header.arg0 != kTlsVersion) {
        context_->log.Add(id_, log_kind::kError, "STLS version " + std::to_string(header.arg0));
    }
    TlsClientCheck check;
    // The client check gets a snapshot of the trusted keys taken now; keys trusted later do not
    // count for this handshake.
    check.trusted = context_->TrustedKeys();
    std::string error;
    SSL* ssl = MakeTlsServerSession(*context_->tls_identity, &check, &error);
    bool ok = ssl && channel_.StartTls(ssl, &error);
    // The certificate verdict is logged only when the client showed a certificate at all.
    if (!check.client_fingerprint_hex.empty()) {
        context_->log.Add(id_, log_kind::kTls,
                          check.accepted ? "client-certificate-accepted"
                                         : "client-certificate-refused");
    }
    if (!ok) {
        context_->log.Add(id_, log_kind::kTls, "handshake-failed: " + error);
        *reason = "TLS handshake failed";
        return false;
    }
    context_->log.Add(id_, log_kind::kTls, "handshake-ok");
    GoOnline();
    return true;
}

// For example product p, model m, device d and features {a, b} after the system type give
// "::ro.product.name=p;ro.product.model=m;ro.product.device=d;features=a,b"; no features leave
// "features=".
std::string DeviceConnection::Banner() const {
    const DeviceOptions& options = context_->options;
    std::string features;
    for (const std::string& feature : options.features) {
        if (!features.empty()) features += ',';
        features += feature;
    }
    return options.system_type + "::ro.product.name=" + options.product +
           ";ro.product.model=" + options.model + ";ro.product.device=" + options.device +
           ";features=" + features;
}

void DeviceConnection::GoOnline() {
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        // Idempotent: key acceptance, signature and TLS can each lead here, and only the first
        // sends CNXN.
        if (phase_ == Phase::kOnline) return;
        phase_ = Phase::kOnline;
        // Once the host has our CNXN it sends with the negotiated version.
        host_version_ = version_;
    }
    // The advertised limit is options.max_payload, or 0 under the hostile zero-max-payload fault.
    uint32_t max_payload = context_->options.faults.hostile == HostileMode::kZeroMaxPayload
                                   ? 0
                                   : context_->options.max_payload;
    // The CNXN carries the device's own version as its argument, while Send stamps the header with
    // the negotiated one.
    Send(kCommandCnxn, context_->options.version, max_payload, Banner());
    context_->log.Add(id_, log_kind::kOnline, "");
}

void DeviceConnection::HandleOpen(const PacketHeader& header, const std::string& payload) {
    // The host's id must be nonzero and the device's id still zero; any other OPEN is dropped
    // silently.
    if (header.arg0 == 0 || header.arg1 != 0) return;
    std::string name = payload;
    while (!name.empty() && name.back() == '\0') name.pop_back();
    context_->log.Add(id_, log_kind::kOpen, name);
    bool refused = false;
    // Prefix match: "shell:" refuses "shell:ls"; an empty prefix refuses every service.
    for (const std::string& prefix : context_->options.refused_services) {
        if (name.compare(0, prefix.size(), prefix) == 0) refused = true;
    }
    if (!refused && context_->options.faults.hostile == HostileMode::kFloodWrites) {
        StartFlood(header.arg0);
        return;
    }
    // A refused name and a service OpenService cannot make both get CLSE(0, host id).
    StreamHandler service = refused ? nullptr : OpenService(*this, name);
    if (!service) {
        context_->log.Add(id_, log_kind::kRefused, name);
        Send(kCommandClse, 0, header.arg0, {});
        return;
    }
    // The stream is registered before the OKAY goes out, so it is findable by the time the host
    // can answer.
    uint32_t local_id = NextStreamId();
    auto stream = std::make_shared<DeviceStream>(this, local_id, header.arg0);
    {
        std::lock_guard<std::mutex> lock(streams_mutex_);
        streams_[local_id] = stream;
    }
    Send(kCommandOkay, local_id, header.arg0, {});
    // Held while adding the thread, so Stop's swap of service_threads_ cannot miss or race it.
    std::lock_guard<std::mutex> lock(streams_mutex_);
    // The thread owns a shared_ptr to the stream, so the stream outlives its removal from streams_
    // until the service returns.
    service_threads_.emplace_back([service, stream] {
        service(*stream);
        stream->Close();
    });
}

void DeviceConnection::StartFlood(uint32_t remote_id) {
    uint32_t local_id = NextStreamId();
    auto stream = std::make_shared<DeviceStream>(this, local_id, remote_id);
    {
        std::lock_guard<std::mutex> lock(streams_mutex_);
        streams_[local_id] = stream;
    }
    Send(kCommandOkay, local_id, remote_id, {});
    context_->log.Add(id_, log_kind::kFault, "flood-started");
    std::lock_guard<std::mutex> lock(streams_mutex_);
    service_threads_.emplace_back([this, local_id, remote_id] {
        // Each WRTE is sized once from SendLimit and sent without waiting for the host's OKAY.
        const std::string payload(SendLimit(), 'F');
        uint64_t sent = 0;
        // The stream is forgotten when the host closes it.
        while (FindStream(local_id) && Send(kCommandWrte, local_id, remote_id, payload)) ++sent;
        context_->log.Add(id_, log_kind::kFault, "flood-ended after " + std::to_string(sent));
    });
}

void DeviceConnection::HandleOkay(const PacketHeader& header) {
    // arg1 is the device's local id and arg0 the host's id, which a stream the device opened
    // learns from this OKAY.
    if (header.arg0 == 0 || header.arg1 == 0) return;
    if (std::shared_ptr<DeviceStream> stream = FindStream(header.arg1)) {
        stream->OnHostOkay(header.arg0);
    }
}

void DeviceConnection::HandleWrite(const PacketHeader& header, std::string payload) {
    if (header.arg0 == 0 || header.arg1 == 0) return;
    std::shared_ptr<DeviceStream> stream = FindStream(header.arg1);
    // A WRTE whose host id does not match the stream is dropped.
    if (stream && stream->remote_id() == header.arg0) stream->OnHostWrite(std::move(payload));
}

void DeviceConnection::HandleClose(const PacketHeader& header) {
    if (header.arg1 == 0) return;
    std::shared_ptr<DeviceStream> stream = FindStream(header.arg1);
    if (!stream) return;
    // CLSE(0, id) refuses a stream the device opened; otherwise the ids must match.
    uint32_t remote = stream->remote_id();
    // Example: a tunnel stream still has remote id 0 before the host's OKAY, so CLSE(0, 5) or
    // CLSE(9, 5) both close stream 5.
    if (header.arg0 != 0 && remote != 0 && header.arg0 != remote) return;
    // Forgotten before OnHostClose, so the flood loop's FindStream already sees it gone.
    ForgetStream(header.arg1);
    stream->OnHostClose();
}

std::shared_ptr<DeviceStream> DeviceConnection::FindStream(uint32_t local_id) {
    std::lock_guard<std::mutex> lock(streams_mutex_);
    auto it = streams_.find(local_id);
    // Returns a copy of the shared_ptr, usable after the lock is released even if the stream is
    // forgotten meanwhile.
    return it == streams_.end() ? nullptr : it->second;
}

uint32_t DeviceConnection::NextStreamId() {
    std::lock_guard<std::mutex> lock(streams_mutex_);
    // Starts at 1, so the early ids do not collide with zero, which the handlers treat as no id.
    return next_stream_id_++;
}

void DeviceConnection::ForgetStream(uint32_t local_id) {
    std::lock_guard<std::mutex> lock(streams_mutex_);
    streams_.erase(local_id);
}

void DeviceConnection::RecycleBuffer(std::string buffer) {
    constexpr size_t kSpareBuffers = 4;
    // Only buffers of at least a quarter of kMaxPacketPayload are worth keeping, and at most four
    // are kept; smaller or surplus ones are freed.
    if (buffer.capacity() < kMaxPacketPayload / 4) return;
    buffer.clear();
    std::lock_guard<std::mutex> lock(spare_mutex_);
    if (spare_buffers_.size() < kSpareBuffers) spare_buffers_.push_back(std::move(buffer));
}

void DeviceConnection::EndStreams() {
    // Swapped out under the lock and notified without it; called by ReadLoop and again by Stop,
    // where it finds the map already empty.
    std::map<uint32_t, std::shared_ptr<DeviceStream>> streams;
    {
        std::lock_guard<std::mutex> lock(streams_mutex_);
        streams.swap(streams_);
    }
    for (auto& [id, stream] : streams) stream->OnConnectionGone();
}

bool DeviceConnection::Send(uint32_t command, uint32_t arg0, uint32_t arg1,
                            std::string_view payload) {
    // Before CNXN this is kProtocolVersionMin, afterwards the negotiated version.
    uint32_t version;
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        version = version_;
    }
    return channel_.WritePacket(MakeHeader(command, arg0, arg1, payload, version), payload);
}

bool DeviceConnection::SendStreamPacket(uint32_t command, uint32_t arg0, uint32_t arg1,
                                        std::string_view payload) {
    return Send(command, arg0, arg1, payload);
}

size_t DeviceConnection::SendLimit() const {
    std::lock_guard<std::mutex> lock(state_mutex_);
    // The lowest of the device's limit, the host's CNXN limit and kMaxPacketPayload, but at least
    // 1: a host advertising 4096 gives 4096, one advertising 0 gives 1.
    size_t limit = std::min<size_t>(context_->options.max_payload, host_max_payload_);
    return std::max<size_t>(1, std::min<size_t>(limit, kMaxPacketPayload));
}

std::vector<ReverseTunnel> DeviceConnection::Tunnels() const {
    std::lock_guard<std::mutex> lock(tunnels_mutex_);
    return tunnels_;
}

bool DeviceConnection::AddTunnel(const ReverseTunnel& tunnel, bool no_rebind, std::string* error) {
    std::lock_guard<std::mutex> lock(tunnels_mutex_);
    // Device specs stay unique: rebinding replaces the host spec in place and keeps the tunnel's
    // position.
    for (ReverseTunnel& existing : tunnels_) {
        if (existing.device_spec == tunnel.device_spec) {
            if (no_rebind) {
                *error = "cannot rebind existing socket";
                return false;
            }
            existing.host_spec = tunnel.host_spec;
            return true;
        }
    }
    tunnels_.push_back(tunnel);
    return true;
}

bool DeviceConnection::RemoveTunnel(const std::string& device_spec) {
    std::lock_guard<std::mutex> lock(tunnels_mutex_);
    auto it = std::find_if(tunnels_.begin(), tunnels_.end(), [&](const ReverseTunnel& tunnel) {
        return tunnel.device_spec == device_spec;
    });
    if (it == tunnels_.end()) return false;
    tunnels_.erase(it);
    return true;
}

void DeviceConnection::RemoveAllTunnels() {
    std::lock_guard<std::mutex> lock(tunnels_mutex_);
    tunnels_.clear();
}

bool DeviceConnection::HasTunnel(const std::string& device_spec) const {
    std::lock_guard<std::mutex> lock(tunnels_mutex_);
    for (const ReverseTunnel& tunnel : tunnels_) {
        if (tunnel.device_spec == device_spec) return true;
    }
    return false;
}

std::shared_ptr<DeviceStream> DeviceConnection::OpenThroughTunnel(
        const std::string& device_spec, std::chrono::milliseconds timeout, std::string* error) {
    std::string host_spec;
    {
        std::lock_guard<std::mutex> lock(tunnels_mutex_);
        for (const ReverseTunnel& tunnel : tunnels_) {
            if (tunnel.device_spec == device_spec) host_spec = tunnel.host_spec;
        }
    }
    // An unknown device spec, or a tunnel whose host spec is empty, is reported as having no
    // tunnel.
    if (host_spec.empty()) {
        *error = "no reverse tunnel for '" + device_spec + "'";
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        if (phase_ != Phase::kOnline || stopping_) {
            *error = "connection not online";
            return nullptr;
        }
    }
    uint32_t local_id = NextStreamId();
    // Remote id 0 until the host's OKAY names it; the OPEN carries the host spec with a trailing
    // zero byte.
    auto stream = std::make_shared<DeviceStream>(this, local_id, 0);
    {
        std::lock_guard<std::mutex> lock(streams_mutex_);
        streams_[local_id] = stream;
    }
    std::string payload = host_spec;
    payload += '\0';
    // The host's reply is dispatched by the reader thread through HandleOkay or HandleClose while
    // this waits up to timeout.
    bool accepted = Send(kCommandOpen, local_id, 0, payload) && stream->WaitOpened(timeout);
    context_->log.Add(id_, log_kind::kOpenToHost,
                      host_spec + (accepted ? " accepted" : " refused"));
    if (!accepted) {
        // On refusal or timeout the stream is removed and told the connection is gone before
        // returning null.
        ForgetStream(local_id);
        stream->OnConnectionGone();
        *error = "host did not accept '" + host_spec + "'";
        return nullptr;
    }
    return stream;
}

}  // namespace devsim
