#include "adb/connection.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <utility>

#include <android-base/logging.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "adb/adb_io.h"
#include "adb/adb_trace.h"
#include "adb/client/auth.h"
#include "adb/crypto/key.h"
#include "adb/crypto/x509_generator.h"
#include "adb/packet.h"
#include "adb/tls/tls_connection.h"
#include "adb/transport.h"

// ---- BlockingConnectionAdapter ----

BlockingConnectionAdapter::BlockingConnectionAdapter(std::unique_ptr<BlockingConnection> connection)
    : underlying_(std::move(connection)) {}

BlockingConnectionAdapter::~BlockingConnectionAdapter() {
    LOG(INFO) << "BlockingConnectionAdapter(" << Serial() << "): destructing";
    Stop();
}

std::string BlockingConnectionAdapter::Serial() const {
    // Once started, the label taken at the start: a share of the connection
    // (a TLS upgrade thread's, say) may outlive the transport.
    if (!label_.empty()) return label_;
    return transport_ ? transport_->serial_name() : "<unknown>";
}

void BlockingConnectionAdapter::ReportError(const char* error) {
    std::call_once(error_flag_, [this, error] {
        if (transport_) transport_->HandleError(error);
    });
}

void BlockingConnectionAdapter::StartReadThread() {
    read_thread_ = std::thread([this] { ReadLoop(); });
}

void BlockingConnectionAdapter::Start() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (started_) {
        LOG(FATAL) << "BlockingConnectionAdapter(" << Serial() << "): started multiple times";
    }
    label_ = transport_ ? transport_->serial_name() : "<unknown>";
    StartReadThread();
    write_thread_ = std::thread([this] { WriteLoop(); });
    started_ = true;
}

void BlockingConnectionAdapter::ReadLoop() {
    LOG(INFO) << Serial() << ": read thread spawning";
    while (true) {
        std::unique_ptr<apacket> packet(alloc_apacket());
        if (!underlying_->Read(packet.get())) {
            PLOG(INFO) << Serial() << ": read failed";
            break;
        }
        bool is_stls = packet->msg.command == A_STLS;
        // A bad header is dropped by the transport; the next packet may be fine.
        transport_->HandleRead(std::move(packet));
        if (is_stls) {
            LOG(INFO) << Serial() << ": Received STLS packet. Stopping read thread.";
            return;
        }
    }
    ReportError("read failed");
}

void BlockingConnectionAdapter::WriteLoop() {
    LOG(INFO) << Serial() << ": write thread spawning";
    {
        std::lock_guard<std::mutex> lock(mutex_);
        writer_running_ = true;
    }
    while (true) {
        std::unique_ptr<apacket> packet;
        size_t already_written;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            queue_cond_.wait(lock, [this] {
                return stopped_ || (!upgrading_ && !write_queue_.empty());
            });
            if (stopped_) {
                writer_ended_ = true;
                idle_cond_.notify_all();
                return;
            }
            packet = std::move(write_queue_.front().packet);
            already_written = write_queue_.front().written;
            write_queue_.pop_front();
            writing_ = true;
        }
        bool written = already_written == 0 ? underlying_->Write(packet.get())
                                            : underlying_->WriteRest(packet.get(), already_written);
        packet.reset();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            writing_ = false;
            if (!written) writer_ended_ = true;
        }
        idle_cond_.notify_all();
        if (!written) break;
    }
    ReportError("write failed");
}

bool BlockingConnectionAdapter::Write(std::unique_ptr<apacket> packet) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // With the write thread idle and nothing queued, whatever the socket
        // takes at once leaves right here: a packet (an OKAY above all) then
        // costs no wake-up of the write thread. The lock keeps the write
        // thread from starting on anything meanwhile, so the order holds.
        // Until the write thread runs, packets wait for it as always.
        size_t written = 0;
        if (writer_running_ && !stopped_ && !upgrading_ && !writing_ && !writer_ended_ &&
            write_queue_.empty()) {
            written = underlying_->WriteWithoutWaiting(packet.get());
            if (written == sizeof(packet->msg) + packet->msg.data_length) return true;
        }
        write_queue_.push_back(QueuedPacket{std::move(packet), written});
    }
    queue_cond_.notify_one();
    return true;
}

void BlockingConnectionAdapter::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!started_) {
            LOG(INFO) << "BlockingConnectionAdapter(" << Serial() << "): not started";
            return;
        }
        if (stopped_) {
            LOG(INFO) << "BlockingConnectionAdapter(" << Serial() << "): already stopped";
            return;
        }
        stopped_ = true;
    }

    LOG(INFO) << "BlockingConnectionAdapter(" << Serial() << "): stopping";
    // Makes a read or write blocked in the threads (or a TLS upgrade in
    // progress) fail at once.
    underlying_->Close();
    queue_cond_.notify_all();
    idle_cond_.notify_all();

    std::thread reader;
    std::thread writer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reader = std::move(read_thread_);
        writer = std::move(write_thread_);
    }
    if (reader.joinable()) reader.join();
    if (writer.joinable()) writer.join();

    LOG(INFO) << "BlockingConnectionAdapter(" << Serial() << "): stopped";
    ReportError("requested stop");
}

void BlockingConnectionAdapter::Reset() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!started_) {
            LOG(INFO) << "BlockingConnectionAdapter(" << Serial() << "): not started";
            return;
        }
        if (stopped_) {
            LOG(INFO) << "BlockingConnectionAdapter(" << Serial() << "): already stopped";
            return;
        }
    }
    LOG(INFO) << "BlockingConnectionAdapter(" << Serial() << "): resetting";
    underlying_->Reset();
    Stop();
}

bool BlockingConnectionAdapter::DoTlsHandshake(RSA* key, std::string* auth_key) {
    std::thread paused_reader;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (stopped_) return false;
        paused_reader = std::move(read_thread_);
        // Everything queued so far leaves in plain form first; the lock is
        // held from the drained queue to the pause, so nothing slips between.
        idle_cond_.wait(lock, [this] {
            return stopped_ || writer_ended_ || (!writing_ && write_queue_.empty());
        });
        upgrading_ = true;
    }
    // The reader ended by itself after handing over the STLS packet.
    if (paused_reader.joinable()) paused_reader.join();

    bool stopped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped = stopped_;
    }
    bool upgraded = !stopped && underlying_->DoTlsHandshake(key, auth_key);

    {
        std::lock_guard<std::mutex> lock(mutex_);
        upgrading_ = false;
        // After a failed upgrade the socket carries nothing trustworthy: no
        // reader is started, and the kick that follows ends the connection.
        // After Stop no thread may start that nobody would join.
        if (upgraded && !stopped_) StartReadThread();
    }
    queue_cond_.notify_all();
    return upgraded;
}

// ---- FdConnection ----

namespace {

// The bytes of a packet on the wire from offset `skip` on: what is left of
// the header, then what is left of the payload.
struct PacketBytes {
    iovec iov[2];
    int count = 0;
};

PacketBytes packet_bytes(apacket* packet, size_t skip) {
    PacketBytes bytes;
    char* header = reinterpret_cast<char*>(&packet->msg);
    const size_t header_size = sizeof(packet->msg);
    if (skip < header_size) {
        bytes.iov[bytes.count++] = {header + skip, header_size - skip};
        skip = 0;
    } else {
        skip -= header_size;
    }
    const size_t length = packet->msg.data_length;
    if (length > skip) {
        bytes.iov[bytes.count++] = {packet->payload.data() + skip, length - skip};
    }
    return bytes;
}

}  // namespace

FdConnection::FdConnection(android::base::unique_fd fd) : fd_(std::move(fd)) {}

// The session goes first, then the descriptor (member order).
FdConnection::~FdConnection() = default;

bool FdConnection::ReadBytes(void* buffer, size_t length) {
    if (closed_.load()) {
        errno = EBADF;
        return false;
    }
    if (tls_) return length == 0 || tls_->ReadExactlyInto(buffer, length);
    return readx(fd_.get(), buffer, length);
}

bool FdConnection::WriteBytes(const void* buffer, size_t length) {
    if (closed_.load()) {
        errno = EBADF;
        return false;
    }
    if (tls_) {
        return length == 0 ||
               tls_->WriteAll(std::string_view(static_cast<const char*>(buffer), length));
    }
    return writex(fd_.get(), buffer, length);
}

// Below this size a payload is read as it arrives.
constexpr size_t kWholePayloadSize = 64 * 1024;

// A large payload is read once all of it has arrived: the socket then wakes
// this thread once rather than for every segment, and the sender, which does
// the waking, gets on faster too. Anything else that makes the socket readable
// (an error, the peer's end, a full receive window, Close) ends the wait as
// well, and the payload is then read as it comes.
bool FdConnection::ReadPayload(void* buffer, size_t length) {
    if (tls_ || length < kWholePayloadSize || closed_.load()) return ReadBytes(buffer, length);
    int whole = static_cast<int>(length);
    if (setsockopt(fd_.get(), SOL_SOCKET, SO_RCVLOWAT, &whole, sizeof(whole)) == 0) {
        pollfd pfd{fd_.get(), POLLIN, 0};
        while (poll(&pfd, 1, -1) == -1 && errno == EINTR) {
        }
        int one = 1;
        setsockopt(fd_.get(), SOL_SOCKET, SO_RCVLOWAT, &one, sizeof(one));
    }
    return ReadBytes(buffer, length);
}

bool FdConnection::Read(apacket* packet) {
    if (!ReadBytes(&packet->msg, sizeof(packet->msg))) {
        D_TRACE(TRANSPORT) << "remote local: read terminated (message)";
        return false;
    }
    uint32_t length = packet->msg.data_length;
    if (length > MAX_PACKET_PAYLOAD) {
        D_TRACE(TRANSPORT) << "remote local: read overflow (data length = " << length << ")";
        return false;
    }
    packet->payload.resize(length);
    if (length != 0 && !ReadPayload(packet->payload.data(), length)) {
        D_TRACE(TRANSPORT) << "remote local: terminated (data)";
        return false;
    }
    return true;
}

bool FdConnection::Write(apacket* packet) {
    return WriteRest(packet, 0);
}

bool FdConnection::WriteRest(apacket* packet, size_t written) {
    bool ok = true;
    if (closed_.load()) {
        errno = EBADF;
        ok = false;
    } else if (tls_) {
        // Header and payload as two records.
        PacketBytes bytes = packet_bytes(packet, written);
        for (int i = 0; ok && i < bytes.count; ++i) {
            ok = WriteBytes(bytes.iov[i].iov_base, bytes.iov[i].iov_len);
        }
    } else {
        // Header and payload in one system call, and for a small packet in
        // one segment.
        PacketBytes bytes = packet_bytes(packet, written);
        ok = writev_fully(fd_.get(), bytes.iov, bytes.count);
    }
    if (!ok) {
        D_TRACE(TRANSPORT) << "remote local: write terminated";
    }
    return ok;
}

size_t FdConnection::WriteWithoutWaiting(apacket* packet) {
    if (tls_ || closed_.load()) return 0;
    PacketBytes bytes = packet_bytes(packet, 0);
    msghdr message{};
    message.msg_iov = bytes.iov;
    message.msg_iovlen = bytes.count;
    ssize_t rc = TEMP_FAILURE_RETRY(sendmsg(fd_.get(), &message, MSG_DONTWAIT | MSG_NOSIGNAL));
    return rc > 0 ? static_cast<size_t>(rc) : 0;
}

bool FdConnection::DoTlsHandshake(RSA* key, std::string* /*auth_key*/) {
    bssl::UniquePtr<EVP_PKEY> evp_pkey(EVP_PKEY_new());
    if (!evp_pkey || key == nullptr || !EVP_PKEY_set1_RSA(evp_pkey.get(), key)) {
        LOG(ERROR) << "EVP_PKEY_set1_RSA failed";
        return false;
    }
    bssl::UniquePtr<X509> x509 = adb::crypto::MakeSelfSignedCertificate(evp_pkey.get());
    std::string cert = x509 ? adb::crypto::CertificateToPem(x509.get()) : "";
    std::string private_key = adb::crypto::Key::EncodePrivateKeyPem(evp_pkey.get());
    if (cert.empty() || private_key.empty()) {
        LOG(ERROR) << "cannot make the TLS certificate";
        return false;
    }

    tls_ = adb::tls::TlsConnection::Make(adb::tls::TlsConnection::Role::Client, cert,
                                         private_key, fd_);
    CHECK(tls_);
    // A device that refuses our certificate says so only after the
    // handshake; the probe waits for its first data or its alert.
    tls_->EnableRejectionProbe(true);
    tls_->SetCertificateSelector(adb_tls_set_certificate);
    // Nothing to check the device's certificate against: any is accepted.
    tls_->SetPeerCertificateCheck([](X509_STORE_CTX*) { return 1; });

    if (tls_->RunHandshake() != adb::tls::TlsConnection::HandshakeResult::Ok) {
        tls_.reset();
        return false;
    }
    return true;
}

void FdConnection::Close() {
    if (closed_.exchange(true)) return;
    // Shut down, not closed: see the class comment.
    shutdown(fd_.get(), SHUT_RDWR);
}

void FdConnection::Reset() {
    Close();
}
