/*
 * Runs one wireless pairing for the pair service. It checks the address and code, builds a
 * self-signed certificate from the user's adb key, and hands the code, certificate and public key
 * to a PairingClient. The calling thread then blocks until the client's worker reports through
 * PairingResultWaiter or the exchange time limit runs out. On success the device's GUID is
 * recorded as a known host.
 */
#include "adb/client/adb_wifi.h"

#include <string.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include <android-base/logging.h>
#include <android-base/parsenetaddress.h>

#include "adb/client/auth.h"
#include "adb/client/pairing/known_hosts.h"
#include "adb/client/pairing/pairing_client.h"
#include "adb/crypto/key.h"
#include "adb/crypto/x509_generator.h"

using adbwifi::pairing::PairingClient;

namespace {

constexpr std::chrono::milliseconds kDefaultExchangeTimeLimit = std::chrono::seconds(30);

// Held as a millisecond count in an atomic so the test setter and pairing threads can read and
// write it without a lock; it starts at 30000.
std::atomic<int64_t> exchange_time_limit_ms{kDefaultExchangeTimeLimit.count()};

// Carries the pairing worker's result to the waiting service thread.
struct PairingResultWaiter {
    // Guards outcome_ and device_info_, which the worker writes and the waiting thread reads.
    std::mutex mutex_;
    std::condition_variable condition_;
    // Stays empty until the worker reports; true means peer info arrived, false means the exchange
    // failed.
    std::optional<bool> outcome_;
    // Meaningful only when outcome_ holds true.
    PeerInfo device_info_;

    // Called by the pairing worker with opaque set to the waiter; a null peer_info means the
    // exchange failed.
    static void OnResult(const PeerInfo* peer_info, void* opaque) {
        CHECK(opaque);
        auto* self = static_cast<PairingResultWaiter*>(opaque);
        std::lock_guard<std::mutex> lock(self->mutex_);
        if (peer_info != nullptr) {
            memcpy(&self->device_info_, peer_info, sizeof(PeerInfo));
        }
        // Set and notified under the mutex, so the waiter's predicate sees the outcome even if the
        // result comes before the wait begins.
        self->outcome_ = (peer_info != nullptr);
        self->condition_.notify_one();
    }
};

std::vector<uint8_t> bytes_of(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace

void adb_wireless_init() {}

std::chrono::milliseconds pairing_exchange_time_limit() {
    return std::chrono::milliseconds(exchange_time_limit_ms.load());
}

void set_pairing_exchange_time_limit_for_testing(std::chrono::milliseconds limit) {
    exchange_time_limit_ms.store(limit.count());
}

void pair_wireless_device(const std::string& address, const std::string& password,
                          std::string* response) {
    std::string host;
    // Starts at -1, so an address for which the parser sets no port is refused by the range check
    // below.
    int port = -1;
    std::string err;
    if (!android::base::ParseNetAddress(address, &host, &port, nullptr, &err)) {
        *response = "Failed to parse address for pairing: " + err;
        return;
    }
    if (port <= 0 || port > 65535) {
        *response = "Invalid port while parsing address [" + address + "]";
        return;
    }
    // The pairing exchange needs a code; an empty one is the user's mistake
    // and gets an answer like any other refusal.
    if (password.empty()) {
        *response = "Failed: The pairing code is empty.";
        return;
    }

    // Without a key there is nothing to pair with; say so instead of
    // answering nothing.
    bssl::UniquePtr<EVP_PKEY> key = load_user_private_key();
    std::string public_key = key ? user_public_key_text() : std::string();
    if (!key || public_key.empty()) {
        LOG(ERROR) << "Unable to load the adb key for pairing";
        *response = "Failed: Unable to load the adb key.";
        return;
    }
    bssl::UniquePtr<X509> x509 = adb::crypto::MakeSelfSignedCertificate(key.get());
    std::string cert_pem = x509 ? adb::crypto::CertificateToPem(x509.get()) : std::string();
    std::string key_pem = adb::crypto::Key::EncodePrivateKeyPem(key.get());
    if (cert_pem.empty() || key_pem.empty()) {
        LOG(ERROR) << "Unable to create X509 certificate for pairing";
        *response = "Failed: Unable to create X509 certificate for pairing.";
        return;
    }

    PeerInfo system_info = {};
    system_info.kind = static_cast<uint8_t>(PeerInfoKind::PublicKey);
    // system_info was zero-filled, so keeping the key at least one byte short of the buffer leaves
    // a closing zero byte in data.
    CHECK_LE(public_key.size(), sizeof(system_info.data) - 1);
    memcpy(system_info.data, public_key.data(), public_key.size());

    std::unique_ptr<PairingClient> client = PairingClient::Make(
            bytes_of(password), system_info, bytes_of(cert_pem), bytes_of(key_pem));
    if (!client) {
        *response = "Failed: unable to create pairing client.";
        return;
    }

    PairingResultWaiter waiter;
    // Taken before Begin: a worker that finishes at once blocks in OnResult until wait_for
    // releases the mutex.
    std::unique_lock<std::mutex> lock(waiter.mutex_);
    if (!client->Begin(address, &PairingResultWaiter::OnResult, &waiter)) {
        *response = "Failed: Unable to start pairing client.";
    } else {
        // With a predicate, wait_for returns false only when the limit passes with no outcome set;
        // spurious wake-ups just re-check.
        bool done = waiter.condition_.wait_for(lock, pairing_exchange_time_limit(),
                                               [&] { return waiter.outcome_.has_value(); });
        if (!done) {
            LOG(ERROR) << "Pairing with " << address << " did not finish in time";
        }
        // A timeout short-circuits here, before outcome_ is dereferenced.
        if (!done || !*waiter.outcome_) {
            *response = "Failed: Wrong password or connection was dropped.";
        } else if (waiter.device_info_.kind == static_cast<uint8_t>(PeerInfoKind::DeviceGuid)) {
            std::string guid = peer_info_text(waiter.device_info_);
            *response = "Successfully paired to " + address + " [guid=" + guid + "]";
            add_known_host(guid);
        } else {
            *response = "Failed: Successfully paired but server returned unknown response=" +
                        std::to_string(waiter.device_info_.kind);
        }
    }
    // The worker reports to the waiter under its mutex: let go of it before
    // the client's release ends the exchange and waits for the worker.
    lock.unlock();
    client.reset();
}
