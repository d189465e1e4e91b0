/*
 * Exercises the pairing_auth C API end to end. Two contexts built from a pairing code swap their
 * fixed-size messages through exchange, and after that each side seals records that the other must
 * open in order. Small wrappers turn the C calls into Bytes values: seal and open return an empty
 * vector on failure, and AuthPtr frees each context through pairing_auth_free. IndependentServer
 * rebuilds the server side straight from the SPAKE2, HKDF and AES-GCM primitives, so the role
 * names, key info text and per-direction nonce counters are pinned down from outside. The last
 * test expects each kind of misuse to end the calling thread with a failed check.
 */
#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/aead.h>
#include <openssl/curve25519.h>
#include <openssl/digest.h>
#include <openssl/hkdf.h>

#include "adb/pairing_auth/pairing_auth.h"
#include "log_capture.h"
#include "support/thread_ending.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the characters without a terminating NUL, so "123456" becomes six password bytes.
Bytes bytes_of(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

struct AuthDeleter {
    void operator()(PairingAuthCtx* ctx) const { pairing_auth_free(ctx); }
};
using AuthPtr = std::unique_ptr<PairingAuthCtx, AuthDeleter>;

AuthPtr make_client(const std::string& code) {
    Bytes p = bytes_of(code);
    return AuthPtr(pairing_auth_create_client(p.data(), p.size()));
}

AuthPtr make_server(const std::string& code) {
    Bytes p = bytes_of(code);
    return AuthPtr(pairing_auth_create_server(p.data(), p.size()));
}

// Sizes the buffer from pairing_auth_message_length before copying; the first test pins that
// length at 32 bytes.
Bytes message_of(PairingAuthCtx* ctx) {
    Bytes msg(pairing_auth_message_length(ctx));
    pairing_auth_copy_message(ctx, msg.data());
    return msg;
}

bool accept(PairingAuthCtx* ctx, const Bytes& msg) {
    return pairing_auth_accept_peer_message(ctx, msg.data(), msg.size());
}

// Both messages are read before either side accepts, so neither outgoing message depends on what
// the peer sent.
void exchange(PairingAuthCtx* a, PairingAuthCtx* b) {
    Bytes ma = message_of(a);
    Bytes mb = message_of(b);
    ASSERT_TRUE(accept(a, mb));
    ASSERT_TRUE(accept(b, ma));
}

// Sizes the output by pairing_auth_max_sealed_size and then trims it to the written length. For
// the 5-byte "hello" that is 5 + 16 = 21 bytes.
Bytes seal(PairingAuthCtx* ctx, const Bytes& plain) {
    Bytes out(pairing_auth_max_sealed_size(ctx, plain.size()));
    size_t n = 0;
    if (!pairing_auth_seal(ctx, plain.data(), plain.size(), out.data(), &n)) return {};
    out.resize(n);
    return out;
}

// Empty when the open fails.
Bytes open(PairingAuthCtx* ctx, const Bytes& sealed) {
    // pairing_auth_max_opened_size is only an upper bound: for an 8208-byte record it reports
    // 8208, though 8192 bytes come out, so the vector is trimmed to n.
    Bytes out(pairing_auth_max_opened_size(ctx, sealed.data(), sealed.size()));
    size_t n = 0;
    if (!pairing_auth_open(ctx, sealed.data(), sealed.size(), out.data(), &n)) return {};
    out.resize(n);
    return out;
}

TEST(PairingAuth, SameCodeRoundTripsInBothDirections) {
    AuthPtr client = make_client("123456");
    AuthPtr server = make_server("123456");
    ASSERT_EQ(pairing_auth_message_length(client.get()), 32u);
    exchange(client.get(), server.get());

    // Three rounds in each direction check that each side's counter keeps step with its peer's
    // across records. Each sealed record is its plaintext plus a 16-byte tag.
    for (int i = 0; i < 3; ++i) {
        Bytes up = bytes_of("client record " + std::to_string(i));
        Bytes down = bytes_of("server record " + std::to_string(i));
        Bytes sealed_up = seal(client.get(), up);
        Bytes sealed_down = seal(server.get(), down);
        EXPECT_EQ(sealed_up.size(), up.size() + 16);
        EXPECT_EQ(open(server.get(), sealed_up), up);
        EXPECT_EQ(open(client.get(), sealed_down), down);
    }
}

// Both pairs get through the message exchange without error, and the mismatch only shows when the
// first record fails to open. The "two clients" case uses the same code, so what is missing there
// is the matching role, not the password.
TEST(PairingAuth, PairsThatCannotShareAKeyFailTheFirstOpen) {
    struct Case {
        const char* name;
        bool second_is_server;
        const char* second_code;
    } cases[] = {
            {"different codes", true, "654321"},
            {"two clients", false, "123456"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AuthPtr first = make_client("123456");
        AuthPtr second = c.second_is_server ? make_server(c.second_code)
                                            : make_client(c.second_code);
        exchange(first.get(), second.get());
        LogCapture log;
        Bytes sealed = seal(first.get(), bytes_of("hello"));
        ASSERT_FALSE(sealed.empty());
        EXPECT_TRUE(open(second.get(), sealed).empty());
        EXPECT_TRUE(log.contains("Unable to decrypt data")) << log.str();
        // in_len is 21 because "hello" is 5 bytes plus the 16-byte tag.
        EXPECT_TRUE(log.contains("Failed to decrypt (in_len=21, out_len=21, out_len_needed=21)"))
                << log.str();
    }
}

// A SPAKE2 server end and the key schedule made with the library directly,
// so that the names, info text and nonce layout are checked from outside.
class IndependentServer {
  public:
    // Takes the bob role, with its own name "adb pair server" and the peer's name "adb pair
    // client". The length 16 covers the 15 characters plus the terminating NUL, so the NUL is part
    // of each name. The message is generated into a SPAKE2_MAX_MSG_SIZE buffer and trimmed to its
    // real length.
    explicit IndependentServer(const Bytes& password) {
        static const uint8_t kServer[] = "adb pair server";
        static const uint8_t kClient[] = "adb pair client";
        ctx_ = SPAKE2_CTX_new(spake2_role_bob, kServer, 16, kClient, 16);
        msg_.resize(SPAKE2_MAX_MSG_SIZE);
        size_t n = 0;
        SPAKE2_generate_msg(ctx_, msg_.data(), &n, msg_.size(), password.data(), password.size());
        msg_.resize(n);
    }
    // The AEAD context is cleaned up only when accept managed to set it up.
    ~IndependentServer() {
        SPAKE2_CTX_free(ctx_);
        if (have_aead_) EVP_AEAD_CTX_cleanup(&aead_);
    }
    const Bytes& msg() const { return msg_; }

    bool accept(const Bytes& their) {
        uint8_t key[64];
        size_t key_len = 0;
        // Turns the client's message into a shared key of up to 64 bytes; returns false when
        // SPAKE2 rejects the message.
        if (!SPAKE2_process_msg(ctx_, key, &key_len, sizeof(key), their.data(), their.size())) {
            return false;
        }
        static const char kInfo[] = "adb pairing_auth aes-128-gcm key";
        uint8_t aes[16];
        // Derives the 16-byte AES-128 key with HKDF-SHA256 and no salt. The info length 32 is the
        // text without its NUL.
        HKDF(aes, sizeof(aes), EVP_sha256(), key, key_len, nullptr, 0,
             reinterpret_cast<const uint8_t*>(kInfo), 32);
        // The tag length of 16 matches the 16 bytes of overhead seen on every sealed record.
        have_aead_ = EVP_AEAD_CTX_init(&aead_, EVP_aead_aes_128_gcm(), aes, sizeof(aes), 16,
                                       nullptr);
        return have_aead_;
    }

    // Builds the 12-byte GCM nonce with the counter in byte 0 and zeros elsewhere, which covers
    // the counts 0 and 1 used here.
    static Bytes nonce(uint8_t first_byte) {
        Bytes n(12, 0);
        n[0] = first_byte;
        return n;
    }

    Bytes open_with(const Bytes& sealed, const Bytes& nonce) {
        // A buffer of sealed.size() is enough, since opening only removes the tag.
        Bytes out(sealed.size());
        size_t n = 0;
        if (!EVP_AEAD_CTX_open(&aead_, out.data(), &n, out.size(), nonce.data(), nonce.size(),
                               sealed.data(), sealed.size(), nullptr, 0)) {
            return {};
        }
        out.resize(n);
        return out;
    }

    Bytes seal_with(const Bytes& plain, const Bytes& nonce) {
        // Reserves 16 bytes beyond the plaintext for the tag.
        Bytes out(plain.size() + 16);
        size_t n = 0;
        EVP_AEAD_CTX_seal(&aead_, out.data(), &n, out.size(), nonce.data(), nonce.size(),
                          plain.data(), plain.size(), nullptr, 0);
        out.resize(n);
        return out;
    }

  private:
    SPAKE2_CTX* ctx_ = nullptr;
    Bytes msg_;
    EVP_AEAD_CTX aead_;
    // Set only when EVP_AEAD_CTX_init succeeded; it guards the cleanup in the destructor.
    bool have_aead_ = false;
};

// The library client talks to IndependentServer, and this only works if both sides agree on roles,
// names and the HKDF info text.
TEST(PairingAuth, KeyScheduleAndNoncesMatchAnIndependentPeer) {
    AuthPtr client = make_client("123456");
    IndependentServer server(bytes_of("123456"));
    ASSERT_TRUE(accept(client.get(), server.msg()));
    ASSERT_TRUE(server.accept(message_of(client.get())));

    // The client's first two records use counters 0 and 1.
    Bytes first = seal(client.get(), bytes_of("first"));
    Bytes second = seal(client.get(), bytes_of("second"));
    // The second record does not open with the first nonce, and vice versa.
    EXPECT_TRUE(server.open_with(second, IndependentServer::nonce(0)).empty());
    EXPECT_EQ(server.open_with(first, IndependentServer::nonce(0)), bytes_of("first"));
    EXPECT_EQ(server.open_with(second, IndependentServer::nonce(1)), bytes_of("second"));

    // The other direction counts from 0 on its own.
    EXPECT_EQ(open(client.get(), server.seal_with(bytes_of("down 0"), IndependentServer::nonce(0))),
              bytes_of("down 0"));
    EXPECT_EQ(open(client.get(), server.seal_with(bytes_of("down 1"), IndependentServer::nonce(1))),
              bytes_of("down 1"));
}

// A 33-byte message, one byte over the 32-byte limit, is refused and logged. The full exchange
// afterwards shows that the refusal left the context ready to accept the real message.
TEST(PairingAuth, OversizedPeerMessageIsRefusedAndTheContextStaysUsable) {
    AuthPtr client = make_client("123456");
    AuthPtr server = make_server("123456");
    {
        LogCapture log;
        Bytes too_long(33, 0x42);
        EXPECT_FALSE(accept(client.get(), too_long));
        EXPECT_TRUE(log.contains("their_msg size [33] greater then max size [32].")) << log.str();
    }
    exchange(client.get(), server.get());
    EXPECT_EQ(open(server.get(), seal(client.get(), bytes_of("x"))), bytes_of("x"));
}

TEST(PairingAuth, SizesOfThePeerRecord) {
    AuthPtr client = make_client("123456");
    AuthPtr server = make_server("123456");
    exchange(client.get(), server.get());
    Bytes record(8192, 0);
    // 8192 plaintext bytes seal to 8192 + 16 = 8208.
    EXPECT_EQ(pairing_auth_max_sealed_size(client.get(), 8192), 8208u);
    Bytes sealed = seal(client.get(), record);
    EXPECT_EQ(sealed.size(), 8208u);
    // The open-size bound equals the sealed length, not the 8192 bytes the record yields.
    EXPECT_EQ(pairing_auth_max_opened_size(server.get(), sealed.data(), sealed.size()), 8208u);
    EXPECT_EQ(open(server.get(), sealed), record);
}

TEST(PairingAuth, CountersMoveOnlyOnSuccess) {
    AuthPtr client = make_client("123456");
    AuthPtr server = make_server("123456");
    exchange(client.get(), server.get());

    Bytes first = seal(client.get(), bytes_of("one"));
    Bytes corrupted = first;
    // Flipping one bit of the first record makes the tag check fail. The counter stays at 0, so
    // the untouched record still opens next.
    corrupted[0] ^= 0x01;
    EXPECT_TRUE(open(server.get(), corrupted).empty());
    EXPECT_EQ(open(server.get(), first), bytes_of("one"));
    // Replaying the same record fails: the counter has moved on.
    EXPECT_TRUE(open(server.get(), first).empty());
    // A fresh record with counter 1 opens, which shows the counter advanced exactly once.
    EXPECT_EQ(open(server.get(), seal(client.get(), bytes_of("two"))), bytes_of("two"));
}

// Each case runs in ends_calling_thread, which the test expects to report true and to capture a
// log containing the quoted check.
TEST(PairingAuth, MisuseIsAFailedCheck) {
    SKIP_IF_THREAD_ENDING_UNSUPPORTED();
    uint8_t byte = 0;
    size_t count = 0;
    struct Case {
        const char* expected;
        std::function<void()> call;
    } cases[] = {
            {"Check failed: pswd", [] { pairing_auth_create_client(nullptr, 1); }},
            {"Check failed: len > 0", [&] { pairing_auth_create_server(&byte, 0); }},
            {"Check failed: ctx", [] { pairing_auth_message_length(nullptr); }},
            {"Check failed: their_msg",
             [] {
                 AuthPtr c = make_client("1");
                 pairing_auth_accept_peer_message(c.get(), nullptr, 32);
             }},
            {"Check failed: cipher_",
             [&] {
                 // Sealing before any exchange trips the check that a cipher exists.
                 AuthPtr c = make_client("1");
                 pairing_auth_seal(c.get(), &byte, 1, &byte, &count);
             }},
            {"Check failed: outlen",
             [&] {
                 AuthPtr c = make_client("1");
                 // Opening with a null outlen pointer must fail on the outlen check.
                 pairing_auth_open(c.get(), &byte, 1, &byte, nullptr);
             }},
            {"Check failed: !cipher_",
             [] {
                 // Accepting a second peer message after the first one set up the cipher trips the
                 // check that no cipher exists yet.
                 AuthPtr c = make_client("1");
                 AuthPtr s = make_server("1");
                 Bytes m = message_of(s.get());
                 accept(c.get(), m);
                 accept(c.get(), m);
             }},
    };
    for (const auto& c : cases) {
        std::string log;
        EXPECT_TRUE(ends_calling_thread(c.call, &log)) << c.expected;
        EXPECT_NE(log.find(c.expected), std::string::npos) << c.expected << " in " << log;
    }
}

}  // namespace
