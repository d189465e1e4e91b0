// Answers to a device that asks the host to prove itself: AUTH tokens are
// signed with the transport's keys one after another, and the public key is
// offered once none is left; an STLS request upgrades the connection to TLS
// on a thread of its own.

#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>
#include <thread>
#include <utility>

#include <android-base/logging.h>
#include <android-base/stringprintf.h>
#include <openssl/nid.h>
#include <openssl/rsa.h>

#include "adb/adb_trace.h"
#include "adb/client/auth.h"
#include "adb/connection.h"
#include "adb/fdevent/fdevent.h"
#include "adb/packet.h"
#include "adb/packet_path.h"
#include "adb/transport.h"

namespace {

constexpr uint32_t kAuthSignature = 2;
constexpr uint32_t kAuthPublicKey = 3;
constexpr size_t kTokenSize = 20;
constexpr size_t kMaxPublicKeyText = 4096;

// Kicks t on the event loop, provided it is still registered under the same
// id and still uses the connection that failed to upgrade.
void kick_from_other_thread(atransport* t, uint64_t id, std::shared_ptr<Connection> connection) {
    fdevent_post_to_loop([t, id, connection] {
        std::lock_guard<std::recursive_mutex> lock(transport_lock);
        for (atransport* listed : transport_list) {
            if (listed == t && listed->id == id && listed->connection() == connection) {
                listed->KickConnection();
                return;
            }
        }
    });
}

}  // namespace

std::string adb_auth_sign(RSA* key, const char* token, size_t token_size) {
    if (token_size != kTokenSize) {
        D_TRACE(AUTH) << android::base::StringPrintf("Unexpected token size %zd", token_size);
        return "";
    }
    std::string signature(MAX_PACKET_PAYLOAD, '\0');
    unsigned int length = 0;
    if (!RSA_sign(NID_sha1, reinterpret_cast<const uint8_t*>(token), token_size,
                  reinterpret_cast<uint8_t*>(&signature[0]), &length, key)) {
        return "";
    }
    signature.resize(length);
    D_TRACE(AUTH) << "adb_auth_sign len=" << length;
    return signature;
}

void send_auth_publickey(atransport* t) {
    LOG(INFO) << "Calling send_auth_publickey";
    std::string key = user_public_key_text();
    if (key.empty()) {
        D_TRACE(AUTH) << "Failed to get user public key";
        return;
    }
    if (key.size() >= kMaxPublicKeyText) {
        D_TRACE(AUTH) << "User public key too large (" << key.size() << " B)";
        return;
    }
    apacket* p = alloc_apacket();
    p->msg.command = A_AUTH;
    p->msg.arg0 = kAuthPublicKey;
    p->msg.arg1 = 0;
    p->payload.resize(key.size() + 1);
    memcpy(p->payload.data(), key.c_str(), key.size() + 1);
    p->msg.data_length = static_cast<uint32_t>(p->payload.size());
    send_apacket(p, t);
}

void send_auth_response(const char* token, size_t token_size, atransport* t) {
    std::shared_ptr<RSA> key = t->AdvanceAuthKey();
    if (!key) {
        t->set_connection_state(kCsUnauthorized);
        t->SignalConnected(true);
        send_auth_publickey(t);
        return;
    }

    LOG(INFO) << "Calling send_auth_response";
    std::string signature = adb_auth_sign(key.get(), token, token_size);
    if (signature.empty()) {
        D_TRACE(AUTH) << "Error signing the token";
        return;
    }
    apacket* p = alloc_apacket();
    p->msg.command = A_AUTH;
    p->msg.arg0 = kAuthSignature;
    p->msg.arg1 = 0;
    p->payload.resize(signature.size());
    memcpy(p->payload.data(), signature.data(), signature.size());
    p->msg.data_length = static_cast<uint32_t>(signature.size());
    send_apacket(p, t);
}

void start_tls_handshake(atransport* t) {
    // The key queue and the connection are taken here, on the event loop;
    // the thread touches the transport only through a kick posted back.
    std::shared_ptr<RSA> key = t->CurrentAuthKey();
    if (!key) {
        LOG(INFO) << "t->auth_key not set before handshake";
        key = t->AdvanceAuthKey();
    }
    std::shared_ptr<Connection> connection = t->connection();
    uint64_t id = t->id;
    std::thread([t, id, key, connection] {
        if (!key || !connection) {
            LOG(INFO) << "Handshake failed. Kicking transport";
            kick_from_other_thread(t, id, connection);
            return;
        }
        LOG(INFO) << "Attempting to TLS handshake";
        if (connection->DoTlsHandshake(key.get(), nullptr)) {
            LOG(INFO) << "Handshake succeeded. Waiting for CNXN packet...";
        } else {
            LOG(INFO) << "Handshake failed. Kicking transport";
            kick_from_other_thread(t, id, connection);
        }
    }).detach();
}
