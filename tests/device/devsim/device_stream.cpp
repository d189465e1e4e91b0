/*
 * Runs the device end of one adb stream over a StreamTransport: the connection thread delivers the
 * host's packets through the On* methods, while a service thread blocks in Read, ReadExactly,
 * Write or WaitOpened. One mutex and one condition variable join the two sides. Each state change
 * notifies, and packets are sent with the mutex released. After either side's CLSE or the
 * connection's end, queued data can still be read, but no new host data is queued and writes fail.
 */
#include "devsim/device_stream.h"

#include <algorithm>

#include "devsim/packet.h"

namespace devsim {

// A zero remote id marks a stream the device opened: it stays unopened until the host's first OKAY
// supplies its id.
DeviceStream::DeviceStream(StreamTransport* transport, uint32_t local_id, uint32_t remote_id)
    : transport_(transport), local_id_(local_id), remote_id_(remote_id), opened_(remote_id != 0) {}

uint32_t DeviceStream::remote_id() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return remote_id_;
}

bool DeviceStream::closed_by_host() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_by_host_;
}

// The caller's old buffer goes back through RecycleBuffer. Bytes kept by ReadExactly come first
// and need no OKAY. Otherwise the next queued piece is returned, even after the stream ended. OKAY
// is sent outside the lock, and only when OnHostWrite did not already send it and the stream is
// still live.
bool DeviceStream::Read(std::string* data) {
    uint32_t remote;
    std::string spent;
    spent.swap(*data);
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!pending_.empty()) {
            *data = std::move(pending_);
            pending_.clear();
            return true;
        }
        changed_.wait(lock, [&] { return !incoming_.empty() || Ended(); });
        if (incoming_.empty()) return false;
        *data = std::move(incoming_.front());
        incoming_.pop_front();
        bool acknowledged = front_acknowledged_;
        front_acknowledged_ = false;
        if (Ended()) return true;
        if (acknowledged) {
            lock.unlock();
            transport_->RecycleBuffer(std::move(spent));
            return true;
        }
        remote = remote_id_;
    }
    transport_->SendStreamPacket(kCommandOkay, local_id_, remote, {});
    transport_->RecycleBuffer(std::move(spent));
    return true;
}

// With size 10 and pieces of 6 and 8 bytes, the second piece gives 4 bytes and pending_ keeps the
// other 4 for the next Read.
bool DeviceStream::ReadExactly(size_t size, std::string* data) {
    data->clear();
    while (data->size() < size) {
        std::string piece;
        if (!Read(&piece)) return false;
        size_t wanted = size - data->size();
        if (piece.size() > wanted) {
            std::lock_guard<std::mutex> lock(mutex_);
            pending_ = piece.substr(wanted);
            piece.resize(wanted);
        }
        *data += piece;
    }
    return true;
}

bool DeviceStream::Write(std::string_view data) {
    // At least 1, so that a zero limit cannot loop on empty pieces.
    size_t limit = std::max<size_t>(1, transport_->SendLimit());
    while (!data.empty()) {
        std::string_view piece = data.substr(0, limit);
        uint32_t remote;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // The piece is published for OnHostOkay to send from the connection thread. The writer
            // keeps waiting through kSending, because the view points into its data, and gives up
            // only if the stream ends before the send began.
            if (write_unacknowledged_ && opened_ && !Ended() && handover_ == Handover::kNone) {
                // Handed to the reader of the acknowledgement; the piece
                // stays ours to keep valid until it was sent. A second
                // writer on the stream waits the plain way.
                handover_ = Handover::kWaiting;
                handover_piece_ = piece;
                changed_.wait(lock, [&] {
                    return handover_ == Handover::kSent || handover_ == Handover::kFailed ||
                           (handover_ == Handover::kWaiting && Ended());
                });
                bool sent = handover_ == Handover::kSent;
                handover_ = Handover::kNone;
                handover_piece_ = {};
                if (!sent) return false;
                data.remove_prefix(piece.size());
                continue;
            }
            // A device-opened stream the host has not accepted fails here. The flag is set before
            // sending, so the next piece waits for this one's OKAY.
            changed_.wait(lock, [&] { return !write_unacknowledged_ || Ended(); });
            if (Ended() || !opened_) return false;
            write_unacknowledged_ = true;
            remote = remote_id_;
        }
        if (!transport_->SendStreamPacket(kCommandWrte, local_id_, remote, piece)) return false;
        data.remove_prefix(piece.size());
    }
    return true;
}

void DeviceStream::Close() {
    uint32_t remote;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (Ended()) return;
        closed_by_device_ = true;
        remote = remote_id_;
        changed_.notify_all();
    }
    // CLSE needs the host's id, so an unanswered device-opened stream only calls ForgetStream.
    if (remote != 0) transport_->SendStreamPacket(kCommandClse, local_id_, remote, {});
    transport_->ForgetStream(local_id_);
}

void DeviceStream::OnHostWrite(std::string data) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (Ended()) return;
    // With the reader caught up, the host may send on while it works.
    bool acknowledge_now = incoming_.empty() && pending_.empty();
    incoming_.push_back(std::move(data));
    // Only a piece entering an empty queue is acknowledged on arrival, so the flag always belongs
    // to the front piece.
    if (acknowledge_now) front_acknowledged_ = true;
    uint32_t remote = remote_id_;
    changed_.notify_all();
    if (!acknowledge_now) return;
    lock.unlock();
    transport_->SendStreamPacket(kCommandOkay, local_id_, remote, {});
}

void DeviceStream::OnHostOkay(uint32_t host_id) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The first OKAY of a device-opened stream carries the host's id. After that, only an OKAY
    // with that id acknowledges a WRTE.
    if (!opened_) {
        remote_id_ = host_id;
        opened_ = true;
    } else if (host_id == remote_id_) {
        write_unacknowledged_ = false;
        // The waiting piece is sent at once and becomes the new unacknowledged WRTE. kSending
        // keeps the writer waiting until the result is stored.
        if (handover_ == Handover::kWaiting && !Ended()) {
            write_unacknowledged_ = true;
            handover_ = Handover::kSending;
            std::string_view piece = handover_piece_;
            lock.unlock();
            bool sent = transport_->SendStreamPacket(kCommandWrte, local_id_, host_id, piece);
            lock.lock();
            handover_ = sent ? Handover::kSent : Handover::kFailed;
        }
    }
    changed_.notify_all();
}

void DeviceStream::OnHostClose() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_by_host_ = true;
    changed_.notify_all();
}

void DeviceStream::OnConnectionGone() {
    std::lock_guard<std::mutex> lock(mutex_);
    gone_ = true;
    changed_.notify_all();
}

bool DeviceStream::WaitOpened(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return opened_ || Ended(); });
    return opened_ && !Ended();
}

}  // namespace devsim
