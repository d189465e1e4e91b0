// TLS 1.3 sessions between two TlsConnections over a socket pair, and
// against peers written directly on the TLS library: certificate refusal
// each way, the rejection probe, exported keying material, exact reads,
// concurrent reading and writing, and sockets that go silent.

#include <stdlib.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include "adb/client/auth.h"
#include "adb/crypto/key.h"
#include "adb/crypto/x509_generator.h"
#include "adb/tls/adb_ca_list.h"
#include "adb/tls/tls_connection.h"
#include "security_test_util.h"
#include "support/temp_home.h"

namespace {

using adb::tls::TlsConnection;
using Role = TlsConnection::Role;
using Result = TlsConnection::HandshakeResult;

// Both identities are generated once per process and never freed, so every test reuses the same
// 2048-bit keys instead of generating new ones.
const TestIdentity& client_identity() {
    static auto* id = new TestIdentity(make_identity());
    return *id;
}

const TestIdentity& server_identity() {
    static auto* id = new TestIdentity(make_identity());
    return *id;
}

// Returns the DER SubjectPublicKeyInfo of the certificate's key, or an empty string when encoding
// fails, so it compares directly with the RSA overload and TestIdentity::spki.
std::string spki_of(X509* cert) {
    bssl::UniquePtr<EVP_PKEY> key(X509_get_pubkey(cert));
    uint8_t* der = nullptr;
    int length = i2d_PUBKEY(key.get(), &der);
    std::string out(reinterpret_cast<char*>(der), length > 0 ? length : 0);
    OPENSSL_free(der);
    return out;
}

// Encodes a bare RSA key in the same SubjectPublicKeyInfo form, so the loaded keys can be compared
// with what the server saw inside a certificate.
std::string spki_of(RSA* rsa) {
    uint8_t* der = nullptr;
    int length = i2d_RSA_PUBKEY(rsa, &der);
    std::string out(reinterpret_cast<char*>(der), length > 0 ? length : 0);
    OPENSSL_free(der);
    return out;
}

std::string as_text(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Each test gets a fresh connected socket pair with a client and a server TlsConnection built over
// it from the shared identities; the fixture keeps the descriptors so tests can shut them down or
// close them directly.
class TlsPairTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(make_socket_pair(&client_fd_, &server_fd_));
        client_ = TlsConnection::Make(Role::Client, client_identity().cert_pem,
                                      client_identity().key_pem, client_fd_);
        server_ = TlsConnection::Make(Role::Server, server_identity().cert_pem,
                                      server_identity().key_pem, server_fd_);
    }

    // Peer check that accepts any certificate; in these tests a check returning 1 accepts and 0
    // refuses.
    static int accept_all(X509_STORE_CTX*) { return 1; }

    // Runs both handshakes at once; the server, when it succeeds, sends
    // `greeting` (so that a probing client sees data).
    void Handshake(const std::string& greeting = "") {
        // Each handshake blocks until the other side answers over the socket pair, so the server
        // runs on its own thread while the client runs here.
        std::thread server_thread([&] {
            server_result_ = server_->RunHandshake();
            if (server_result_ == Result::Ok && !greeting.empty()) server_->WriteAll(greeting);
        });
        client_result_ = client_->RunHandshake();
        server_thread.join();
    }

    android::base::unique_fd client_fd_;
    android::base::unique_fd server_fd_;
    std::unique_ptr<TlsConnection> client_;
    std::unique_ptr<TlsConnection> server_;
    // Results start as Failed, so a result that is never set cannot compare equal to Ok.
    Result client_result_ = Result::Failed;
    Result server_result_ = Result::Failed;
};

TEST_F(TlsPairTest, HandshakeSucceedsAndExportedMaterialMatches) {
    client_->SetPeerCertificateCheck(accept_all);
    server_->SetPeerCertificateCheck(accept_all);
    // Before any handshake there is no session, so exporting yields an empty vector.
    EXPECT_TRUE(client_->ExportKeyMaterial(64).empty());
    Handshake();
    ASSERT_EQ(Result::Ok, client_result_);
    ASSERT_EQ(Result::Ok, server_result_);

    std::vector<uint8_t> client_material = client_->ExportKeyMaterial(64);
    ASSERT_EQ(64u, client_material.size());
    // Both ends derive the 64 bytes from the same session secret, so equal vectors show the two
    // ends share one session.
    EXPECT_EQ(client_material, server_->ExportKeyMaterial(64));

    ASSERT_TRUE(client_->WriteAll("ping"));
    EXPECT_EQ("ping", as_text(server_->ReadExactly(4)));
    ASSERT_TRUE(server_->WriteAll("pong"));
    EXPECT_EQ("pong", as_text(client_->ReadExactly(4)));
}

TEST_F(TlsPairTest, ClientRefusingServerCertificate) {
    // The client refuses in its own check and reports PeerCertificateRefused; the server only sees
    // an aborted handshake, so just its non-Ok result is checked.
    client_->SetPeerCertificateCheck([](X509_STORE_CTX*) { return 0; });
    server_->SetPeerCertificateCheck(accept_all);
    LogCapture log;
    Handshake();
    EXPECT_EQ(Result::PeerCertificateRefused, client_result_);
    EXPECT_NE(Result::Ok, server_result_);
    EXPECT_TRUE(log.contains("[client]: Handshake failed in SSL_accept/SSL_connect ["));
    EXPECT_TRUE(client_->ExportKeyMaterial(64).empty());
}

TEST_F(TlsPairTest, ServerRefusingClientCertificateIsSeenThroughTheProbe) {
    client_->SetPeerCertificateCheck(accept_all);
    // Under TLS 1.3 the client finishes its handshake before the server judges the client
    // certificate, so the refusal arrives later; the probe's post-handshake peek is what turns it
    // into OwnCertificateRefused.
    client_->EnableRejectionProbe(true);
    server_->SetPeerCertificateCheck([](X509_STORE_CTX*) { return 0; });
    LogCapture log;
    // The greeting is written only when the server succeeds, so here it never reaches the client.
    Handshake("never sent");
    EXPECT_EQ(Result::OwnCertificateRefused, client_result_);
    EXPECT_EQ(Result::PeerCertificateRefused, server_result_);
    EXPECT_TRUE(log.contains("[client]: Post-handshake SSL_peek failed ["));
}

// The server has no peer check and trusts no certificate, so the client's self-signed certificate
// is refused.
TEST_F(TlsPairTest, ServerTrustingNothingRefusesUnknownClient) {
    client_->SetPeerCertificateCheck(accept_all);
    client_->EnableRejectionProbe(true);
    Handshake("x");
    EXPECT_EQ(Result::OwnCertificateRefused, client_result_);
    EXPECT_EQ(Result::PeerCertificateRefused, server_result_);
}

TEST_F(TlsPairTest, ServerTrustingClientCertificateAccepts) {
    client_->SetPeerCertificateCheck(accept_all);
    client_->EnableRejectionProbe(true);
    // Adding the client's own certificate to the server's trust store lets default verification
    // accept it without a custom check.
    ASSERT_TRUE(server_->TrustCertificate(client_identity().cert_pem));
    Handshake("XYZ");
    ASSERT_EQ(Result::Ok, client_result_);
    ASSERT_EQ(Result::Ok, server_result_);
    // The probe's peeked byte is still there.
    EXPECT_EQ("XYZ", as_text(client_->ReadExactly(3)));
}

TEST_F(TlsPairTest, TrustingUnreadableTextFails) {
    LogCapture log;
    // Text that is not PEM fails to parse; both the generic message and the server-prefixed one
    // must be logged.
    EXPECT_FALSE(server_->TrustCertificate("garbage"));
    EXPECT_TRUE(log.contains("Failed to read certificate"));
    EXPECT_TRUE(log.contains("[server]: Failed to create a X509 buffer for the certificate."));
}

TEST_F(TlsPairTest, ExactReadsAcrossRecordsAndEndOfStream) {
    client_->SetPeerCertificateCheck(accept_all);
    server_->SetPeerCertificateCheck(accept_all);
    Handshake();
    ASSERT_EQ(Result::Ok, client_result_);
    ASSERT_EQ(Result::Ok, server_result_);

    // Two writes of 40 and 60 bytes go out as separate records; one exact read of 100 bytes must
    // join them in order.
    std::string first(40, 'a');
    std::string second(60, 'b');
    ASSERT_TRUE(server_->WriteAll(first));
    ASSERT_TRUE(server_->WriteAll(second));
    std::vector<uint8_t> buffer(100);
    ASSERT_TRUE(client_->ReadExactlyInto(buffer.data(), buffer.size()));
    EXPECT_EQ(first + second, as_text(buffer));

    ASSERT_TRUE(server_->WriteAll(first));
    // Destroying the server and closing its descriptor leaves only 40 bytes before end of stream,
    // so the 100-byte read must fail instead of returning a short buffer.
    server_.reset();
    server_fd_.reset();
    LogCapture log;
    EXPECT_FALSE(client_->ReadExactlyInto(buffer.data(), buffer.size()));
    EXPECT_TRUE(log.contains("[client]: SSL_read failed ["));
}

TEST_F(TlsPairTest, NoSessionBeforeHandshake) {
    LogCapture log;
    // With no session, WriteAll fails without logging, while ReadExactlyInto logs the null
    // connection and ReadExactly and ExportKeyMaterial return empty.
    EXPECT_FALSE(client_->WriteAll("data"));
    EXPECT_EQ("", log.text());
    char byte;
    EXPECT_FALSE(client_->ReadExactlyInto(&byte, 1));
    EXPECT_TRUE(log.contains("[client]: Tried to read on a null SSL connection"));
    EXPECT_TRUE(client_->ReadExactly(1).empty());
    EXPECT_TRUE(client_->ExportKeyMaterial(64).empty());
}

TEST_F(TlsPairTest, DestroyingBeforeHandshakeSendsNothingAndKeepsDescriptor) {
    client_.reset();
    // The descriptor must still be open: F_GETFD then returns only FD_CLOEXEC or 0, which masks to
    // 0, while a closed one returns -1, which stays nonzero.
    EXPECT_EQ(0, fcntl(client_fd_.get(), F_GETFD) & ~FD_CLOEXEC);
    // Half-closing the client end lets the server's recv finish instead of blocking, so a 0 there
    // shows nothing was queued before the close.
    ASSERT_EQ(0, shutdown(client_fd_.get(), SHUT_WR));
    char byte;
    EXPECT_EQ(0, recv(server_fd_.get(), &byte, 1, 0));  // end of stream, no bytes
}

TEST_F(TlsPairTest, FullDuplexTransferOfSeveralMegabytes) {
    client_->SetPeerCertificateCheck(accept_all);
    server_->SetPeerCertificateCheck(accept_all);
    Handshake();
    ASSERT_EQ(Result::Ok, client_result_);
    ASSERT_EQ(Result::Ok, server_result_);

    // Each direction carries 4 MiB in 64 chunks of 64 KiB, far more than the socket buffers hold,
    // so writers block until the opposite reader drains them and the test only ends if each
    // connection reads and writes at the same time.
    constexpr size_t kTotal = 4 * 1024 * 1024;
    constexpr size_t kChunk = 64 * 1024;
    // The byte at offset o is (o*31 + seed) mod 256; for example seed 1 at offset 2 gives 63, and
    // the two directions use seeds 1 and 2 so crossed streams would not match.
    auto pattern = [](uint8_t seed, size_t offset) {
        return static_cast<uint8_t>((offset * 31 + seed) & 0xff);
    };
    auto writer = [&](TlsConnection* tls, uint8_t seed, std::atomic<bool>* ok) {
        std::string chunk(kChunk, '\0');
        for (size_t offset = 0; offset < kTotal; offset += kChunk) {
            for (size_t i = 0; i < kChunk; ++i) chunk[i] = static_cast<char>(pattern(seed, offset + i));
            if (!tls->WriteAll(chunk)) {
                *ok = false;
                return;
            }
        }
    };
    auto reader = [&](TlsConnection* tls, uint8_t seed, std::atomic<bool>* ok) {
        std::vector<uint8_t> chunk(kChunk);
        for (size_t offset = 0; offset < kTotal; offset += kChunk) {
            if (!tls->ReadExactlyInto(chunk.data(), chunk.size())) {
                *ok = false;
                return;
            }
            for (size_t i = 0; i < kChunk; ++i) {
                if (chunk[i] != pattern(seed, offset + i)) {
                    *ok = false;
                    return;
                }
            }
        }
    };
    // One flag per thread, in the same order as threads; a failing thread clears its own flag and
    // stops.
    std::atomic<bool> ok[4] = {true, true, true, true};
    std::thread threads[] = {
            std::thread(writer, client_.get(), 1, &ok[0]),
            std::thread(reader, server_.get(), 1, &ok[1]),
            std::thread(writer, server_.get(), 2, &ok[2]),
            std::thread(reader, client_.get(), 2, &ok[3]),
    };
    for (std::thread& t : threads) t.join();
    for (auto& flag : ok) EXPECT_TRUE(flag);
}

TEST_F(TlsPairTest, ShutdownEndsABlockedRead) {
    client_->SetPeerCertificateCheck(accept_all);
    server_->SetPeerCertificateCheck(accept_all);
    Handshake();
    ASSERT_EQ(Result::Ok, client_result_);
    std::atomic<bool> read_result{true};
    std::thread reader([&] {
        char byte;
        read_result = client_->ReadExactlyInto(&byte, 1);
    });
    // The reader may or may not be waiting yet; either way it must end.
    shutdown(client_fd_.get(), SHUT_RDWR);
    reader.join();
    // After the shutdown the read sees end of stream or an error and returns false, and a later
    // write fails as well.
    EXPECT_FALSE(read_result);
    EXPECT_FALSE(client_->WriteAll("late"));
}

TEST_F(TlsPairTest, HandshakeWithSilentPeerEndsOnShutdown) {
    std::thread stopper([&] {
        // Wait until the ClientHello has been sent, then give up on the peer.
        char byte;
        // The server side never replies, so the client handshake stays blocked waiting for the
        // server's answer until this shutdown ends it with Failed.
        recv(server_fd_.get(), &byte, 1, MSG_PEEK);
        shutdown(client_fd_.get(), SHUT_RDWR);
    });
    EXPECT_EQ(Result::Failed, client_->RunHandshake());
    stopper.join();
}

TEST_F(TlsPairTest, HandshakeHonoursSocketReceiveTimeout) {
    // A 100 ms receive timeout; with nobody answering, the client's blocked read times out and the
    // handshake reports Failed instead of hanging.
    timeval tv{0, 100 * 1000};
    ASSERT_EQ(0, setsockopt(client_fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)));
    EXPECT_EQ(Result::Failed, client_->RunHandshake());
}

TEST(TlsConnectionRoles, LogPrefixesAndServerOnlyIssuers) {
    android::base::unique_fd a, b;
    ASSERT_TRUE(make_socket_pair(&a, &b));
    LogCapture log;
    auto server = TlsConnection::Make(Role::Server, server_identity().cert_pem,
                                      server_identity().key_pem, a);
    auto client = TlsConnection::Make(Role::Client, client_identity().cert_pem,
                                      client_identity().key_pem, b);
    // Construction alone logs the initialization line, each prefixed with its role.
    EXPECT_TRUE(log.contains("[server]: Initializing adbwifi TlsConnection"));
    EXPECT_TRUE(log.contains("[client]: Initializing adbwifi TlsConnection"));
    server->SetAcceptedIssuers(nullptr);  // allowed on a server
}

// ---- Peers written directly on the TLS library ----

// A blocking TLS server on one thread with the given version range.
class RawServer {
  public:
    // Accepts TLS 1.2 up to max_version, serves server_identity, and requires a client certificate
    // but accepts any through a verify callback that returns 1.
    RawServer(android::base::unique_fd fd, uint16_t max_version) : fd_(std::move(fd)) {
        ctx_.reset(SSL_CTX_new(TLS_method()));
        SSL_CTX_set_min_proto_version(ctx_.get(), TLS1_2_VERSION);
        SSL_CTX_set_max_proto_version(ctx_.get(), max_version);
        bssl::UniquePtr<BIO> cert_bio(BIO_new_mem_buf(server_identity().cert_pem.data(),
                                                      server_identity().cert_pem.size()));
        bssl::UniquePtr<X509> cert(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
        SSL_CTX_use_certificate(ctx_.get(), cert.get());
        SSL_CTX_use_PrivateKey(ctx_.get(), server_identity().pkey.get());
        SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
        SSL_CTX_set_cert_verify_callback(ctx_.get(), [](X509_STORE_CTX*, void*) { return 1; },
                                         nullptr);
        ssl_.reset(SSL_new(ctx_.get()));
        SSL_set_fd(ssl_.get(), fd_.get());
    }

    // Blocks until the handshake ends; true only when SSL_accept reports completion.
    bool Accept() { return SSL_accept(ssl_.get()) == 1; }
    SSL* ssl() { return ssl_.get(); }

  private:
    android::base::unique_fd fd_;
    bssl::UniquePtr<SSL_CTX> ctx_;
    bssl::UniquePtr<SSL> ssl_;
};

TEST(TlsAgainstRawPeer, ExportUsesLabelWithItsTerminatingZero) {
    android::base::unique_fd client_fd, server_fd;
    ASSERT_TRUE(make_socket_pair(&client_fd, &server_fd));
    RawServer server(std::move(server_fd), TLS1_3_VERSION);
    auto client = TlsConnection::Make(Role::Client, client_identity().cert_pem,
                                      client_identity().key_pem, client_fd);
    client->SetPeerCertificateCheck([](X509_STORE_CTX*) { return 1; });
    bool accepted = false;
    std::thread server_thread([&] { accepted = server.Accept(); });
    Result result = client->RunHandshake();
    server_thread.join();
    ASSERT_EQ(Result::Ok, result);
    ASSERT_TRUE(accepted);
    // The server reports TLS 1.3, the version whose exporter is compared below.
    EXPECT_EQ(TLS1_3_VERSION, SSL_version(server.ssl()));

    uint8_t with_zero[64];
    uint8_t without_zero[64];
    // Length 10 includes the label's terminating zero and length 9 stops before it; the client's
    // export must equal the first and differ from the second.
    ASSERT_TRUE(SSL_export_keying_material(server.ssl(), with_zero, 64, "adb-label", 10, nullptr,
                                           0, 0));
    ASSERT_TRUE(SSL_export_keying_material(server.ssl(), without_zero, 64, "adb-label", 9,
                                           nullptr, 0, 0));
    std::vector<uint8_t> exported = client->ExportKeyMaterial(64);
    EXPECT_EQ(std::vector<uint8_t>(with_zero, with_zero + 64), exported);
    EXPECT_NE(std::vector<uint8_t>(without_zero, without_zero + 64), exported);
}

TEST(TlsAgainstRawPeer, Tls12OnlyServerFails) {
    android::base::unique_fd client_fd, server_fd;
    ASSERT_TRUE(make_socket_pair(&client_fd, &server_fd));
    // The server stops at TLS 1.2 while the client sessions here are TLS 1.3, so neither side
    // completes.
    RawServer server(std::move(server_fd), TLS1_2_VERSION);
    auto client = TlsConnection::Make(Role::Client, client_identity().cert_pem,
                                      client_identity().key_pem, client_fd);
    client->SetPeerCertificateCheck([](X509_STORE_CTX*) { return 1; });
    // Starts true, so the check below fails if the server thread never records a failed accept.
    bool accepted = true;
    std::thread server_thread([&] { accepted = server.Accept(); });
    EXPECT_EQ(Result::Failed, client->RunHandshake());
    server_thread.join();
    EXPECT_FALSE(accepted);
}

// ---- Certificate selection from the loaded keys ----

bssl::UniquePtr<X509_NAME> issuer(const char* organization, const std::string& common_name) {
    // Builds an issuer name with O and CN entries, the fields the selector looks at; a length of
    // -1 makes the library measure each C string itself.
    bssl::UniquePtr<X509_NAME> name(X509_NAME_new());
    X509_NAME_add_entry_by_txt(name.get(), "O", MBSTRING_ASC,
                               reinterpret_cast<const uint8_t*>(organization), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name.get(), "CN", MBSTRING_ASC,
                               reinterpret_cast<const uint8_t*>(common_name.c_str()), -1, -1, 0);
    return name;
}

class CertificateSelectionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Two loaded keys: the user key and a vendor key.
        vendor_ = make_identity();
        // The vendor key file sits under the temporary home and is named through ADB_VENDOR_KEYS,
        // so adb_auth_init loads it alongside the user key and exactly two private keys result.
        std::string vendor_path = home_.path() + "/vendor.pem";
        ASSERT_TRUE(write_key_file(vendor_path, vendor_.pkey.get()));
        setenv("ADB_VENDOR_KEYS", vendor_path.c_str(), 1);
        adb_auth_init();
        keys_ = adb_auth_get_private_keys();
        ASSERT_EQ(2u, keys_.size());
    }

    void TearDown() override { unsetenv("ADB_VENDOR_KEYS"); }

    // Handshakes with a client presenting keys_[0] by default and choosing
    // through the loaded-key selector; returns the SPKI the server saw.
    std::string PresentedKey(STACK_OF(X509_NAME) * issuers) {
        android::base::unique_fd client_fd, server_fd;
        EXPECT_TRUE(make_socket_pair(&client_fd, &server_fd));
        // The default certificate is built from keys_[0], so seeing keys_[0]'s SPKI means the
        // selector kept it, while keys_[1]'s means it switched.
        bssl::UniquePtr<EVP_PKEY> pkey(EVP_PKEY_new());
        EVP_PKEY_set1_RSA(pkey.get(), keys_[0].get());
        bssl::UniquePtr<X509> cert = adb::crypto::MakeSelfSignedCertificate(pkey.get());
        auto client = TlsConnection::Make(Role::Client, adb::crypto::CertificateToPem(cert.get()),
                                          adb::crypto::Key::EncodePrivateKeyPem(pkey.get()),
                                          client_fd);
        client->EnableRejectionProbe(true);
        // adb_tls_set_certificate gets the issuer names the server sends with its certificate
        // request and may replace the default certificate.
        client->SetCertificateSelector(adb_tls_set_certificate);
        client->SetPeerCertificateCheck([](X509_STORE_CTX*) { return 1; });

        auto server = TlsConnection::Make(Role::Server, server_identity().cert_pem,
                                          server_identity().key_pem, server_fd);
        std::string seen;
        // The server records the SPKI of the certificate the client presented and accepts it, so
        // the choice can be read without failing the handshake.
        server->SetPeerCertificateCheck([&seen](X509_STORE_CTX* ctx) {
            seen = spki_of(X509_STORE_CTX_get0_cert(ctx));
            return 1;
        });
        server->SetAcceptedIssuers(issuers);
        std::thread server_thread([&] {
            // Writing after success gives the client's rejection probe data to peek at.
            if (server->RunHandshake() == Result::Ok) server->WriteAll("CNXN");
        });
        EXPECT_EQ(Result::Ok, client->RunHandshake());
        server_thread.join();
        return seen;
    }

    TempHome home_;
    TestIdentity vendor_;
    std::deque<std::shared_ptr<RSA>> keys_;
};

TEST_F(CertificateSelectionTest, IssuerNamingALoadedKeySelectsIt) {
    // second is the hex SHA-256 fingerprint of keys_[1]; the list carries it uppercase under
    // organization Other, then a 63-character CN and the lowercase fingerprint under AdbKey-0.
    std::string second = adb::tls::Sha256ToHex(key_fingerprint(keys_[1].get()));
    std::string second_lower = second;
    for (char& c : second_lower) c = static_cast<char>(tolower(c));

    STACK_OF(X509_NAME)* issuers = sk_X509_NAME_new_null();
    sk_X509_NAME_push(issuers, issuer("Other", second).release());
    sk_X509_NAME_push(issuers, issuer("AdbKey-0", std::string(63, 'A')).release());
    sk_X509_NAME_push(issuers, issuer("AdbKey-0", second_lower).release());

    LogCapture log;
    // Only the lowercase AdbKey-0 entry is checked and matches, so the client presents keys_[1];
    // the entry under Other, with the uppercase fingerprint, is never checked.
    EXPECT_EQ(spki_of(keys_[1].get()), PresentedKey(issuers));
    // The stack and its names are freed only after the handshake is done with them.
    sk_X509_NAME_pop_free(issuers, X509_NAME_free);
    EXPECT_TRUE(log.contains("Checking for fingerprint match [" + second_lower + "]"));
    EXPECT_TRUE(log.contains("Got SHA256 match on a key"));
    EXPECT_FALSE(log.contains("Checking for fingerprint match [" + second + "]"));
}

TEST_F(CertificateSelectionTest, UnknownIssuerKeepsDefaultCertificate) {
    STACK_OF(X509_NAME)* issuers = sk_X509_NAME_new_null();
    std::string unknown(64, 'C');
    sk_X509_NAME_push(issuers, issuer("AdbKey-0", unknown).release());
    LogCapture log;
    // A well-formed 64-character CN that names no loaded key logs a miss and leaves keys_[0] in
    // place.
    EXPECT_EQ(spki_of(keys_[0].get()), PresentedKey(issuers));
    sk_X509_NAME_pop_free(issuers, X509_NAME_free);
    EXPECT_TRUE(log.contains("No match for [" + unknown + "]"));
}

TEST_F(CertificateSelectionTest, NoIssuerListKeepsDefaultCertificate) {
    LogCapture log;
    // Without an issuer list, the selector logs that there is no list and keeps the default
    // certificate.
    EXPECT_EQ(spki_of(keys_[0].get()), PresentedKey(nullptr));
    EXPECT_TRUE(log.contains("adb_tls_set_certificate"));
    EXPECT_TRUE(log.contains("No client CA list. Trying with default certificate."));
}

}  // namespace
