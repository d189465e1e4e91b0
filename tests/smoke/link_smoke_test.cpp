// BoringSSL, the Android libraries, FFmpeg and SDL in one process. libavformat
// loads OpenSSL 3 beside BoringSSL; this keeps the link order honest: our TLS
// calls must reach BoringSSL (TLS 1.3 and SPAKE2 exist only there) while the
// decoder still opens.
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <android-base/logging.h>
#include <android-base/unique_fd.h>
#include <cutils/sockets.h>
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/curve25519.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <ziparchive/zip_archive.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}
#include <SDL.h>

namespace {

// Generates a 2048-bit RSA key with public exponent 65537 (RSA_F4), or returns null when
// generation fails; release() hands ownership of the RSA object to the EVP_PKEY.
bssl::UniquePtr<EVP_PKEY> make_rsa_key() {
    bssl::UniquePtr<RSA> rsa(RSA_new());
    bssl::UniquePtr<BIGNUM> e(BN_new());
    BN_set_word(e.get(), RSA_F4);
    if (!RSA_generate_key_ex(rsa.get(), 2048, e.get(), nullptr)) return nullptr;
    bssl::UniquePtr<EVP_PKEY> key(EVP_PKEY_new());
    EVP_PKEY_assign_RSA(key.get(), rsa.release());
    return key;
}

// Builds a certificate valid from now for 3600 seconds, with subject and issuer both CN=smoke,
// signed by the given key with SHA-256; version value 2 is how X.509 v3 is stored.
bssl::UniquePtr<X509> make_self_signed(EVP_PKEY* key) {
    bssl::UniquePtr<X509> cert(X509_new());
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_get_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_get_notAfter(cert.get()), 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const uint8_t*>("smoke"), -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    X509_sign(cert.get(), key, EVP_sha256());
    return cert;
}

// Both the minimum and the maximum are TLS 1.3, so any handshake that completes has negotiated TLS
// 1.3; one context shape serves both client and server.
bssl::UniquePtr<SSL_CTX> make_ctx(EVP_PKEY* key, X509* cert) {
    bssl::UniquePtr<SSL_CTX> ctx(SSL_CTX_new(TLS_method()));
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(ctx.get(), TLS1_3_VERSION);
    SSL_CTX_use_PrivateKey(ctx.get(), key);
    SSL_CTX_use_certificate(ctx.get(), cert);
    // Both sides present self-signed certificates; accept them for the test.
    SSL_CTX_set_custom_verify(ctx.get(), SSL_VERIFY_PEER,
                              [](SSL*, uint8_t*) { return ssl_verify_ok; });
    return ctx;
}

TEST(LinkSmokeTest, Tls13HandshakeWithBoringSsl) {
    auto key = make_rsa_key();
    ASSERT_NE(nullptr, key);
    auto cert = make_self_signed(key.get());
    auto server_ctx = make_ctx(key.get(), cert.get());
    auto client_ctx = make_ctx(key.get(), cert.get());

    // A connected socket pair carries the handshake without any network; the server side runs on
    // its own thread because SSL_accept and SSL_connect each block until the other side answers.
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    android::base::unique_fd a(fds[0]), b(fds[1]);

    int server_result = 0;
    uint16_t server_version = 0;
    std::thread server([&] {
        bssl::UniquePtr<SSL> ssl(SSL_new(server_ctx.get()));
        SSL_set_fd(ssl.get(), b.get());
        server_result = SSL_accept(ssl.get());
        server_version = SSL_version(ssl.get());
        // The server echoes one byte, so the client's read proves data flows both ways after the
        // handshake.
        uint8_t byte = 0;
        SSL_read(ssl.get(), &byte, 1);
        SSL_write(ssl.get(), &byte, 1);
    });

    bssl::UniquePtr<SSL> ssl(SSL_new(client_ctx.get()));
    SSL_set_fd(ssl.get(), a.get());
    EXPECT_EQ(1, SSL_connect(ssl.get()));
    uint8_t out = 0x5a, in = 0;
    EXPECT_EQ(1, SSL_write(ssl.get(), &out, 1));
    EXPECT_EQ(1, SSL_read(ssl.get(), &in, 1));
    // Joining before checking server_result and server_version makes the thread's writes to them
    // visible here.
    server.join();
    EXPECT_EQ(1, server_result);
    EXPECT_EQ(TLS1_3_VERSION, server_version);
    EXPECT_EQ(TLS1_3_VERSION, SSL_version(ssl.get()));
    EXPECT_EQ(out, in);

    // Exporting 64 bytes of keying material must succeed on the live session; sizeof("adb-label")
    // counts the terminating NUL, so the label length is 10, and no context value is passed.
    uint8_t exported[64];
    EXPECT_EQ(1, SSL_export_keying_material(ssl.get(), exported, sizeof(exported), "adb-label",
                                            sizeof("adb-label"), nullptr, 0, false));
}

TEST(LinkSmokeTest, Spake2IsBoringSsl) {
    // Both sides share one password and each names the other as its peer, so both should derive
    // the same key; sizeof on these literals includes their terminating NUL.
    const uint8_t password[] = "123456";
    const uint8_t alice[] = "client", bob[] = "server";
    bssl::UniquePtr<SPAKE2_CTX> a(
            SPAKE2_CTX_new(spake2_role_alice, alice, sizeof(alice), bob, sizeof(bob)));
    bssl::UniquePtr<SPAKE2_CTX> b(
            SPAKE2_CTX_new(spake2_role_bob, bob, sizeof(bob), alice, sizeof(alice)));
    uint8_t ma[SPAKE2_MAX_MSG_SIZE], mb[SPAKE2_MAX_MSG_SIZE];
    size_t la = 0, lb = 0;
    ASSERT_EQ(1, SPAKE2_generate_msg(a.get(), ma, &la, sizeof(ma), password, sizeof(password)));
    ASSERT_EQ(1, SPAKE2_generate_msg(b.get(), mb, &lb, sizeof(mb), password, sizeof(password)));
    uint8_t ka[SPAKE2_MAX_KEY_SIZE], kb[SPAKE2_MAX_KEY_SIZE];
    size_t lka = 0, lkb = 0;
    // Each side processes the other's message; the resulting keys must match in length and in
    // every byte.
    ASSERT_EQ(1, SPAKE2_process_msg(a.get(), ka, &lka, sizeof(ka), mb, lb));
    ASSERT_EQ(1, SPAKE2_process_msg(b.get(), kb, &lkb, sizeof(kb), ma, la));
    ASSERT_EQ(lka, lkb);
    EXPECT_EQ(0, memcmp(ka, kb, lka));
}

TEST(LinkSmokeTest, FfmpegOpensH264Decoder) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    ASSERT_NE(nullptr, codec);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ASSERT_NE(nullptr, ctx);
    // avcodec_open2 returns 0 on success; av_guess_format then checks that libavformat knows an
    // mp4 muxer.
    EXPECT_EQ(0, avcodec_open2(ctx, codec, nullptr));
    avcodec_free_context(&ctx);
    EXPECT_NE(nullptr, av_guess_format("mp4", nullptr, nullptr));
}

TEST(LinkSmokeTest, SdlAndAndroidLibrariesLoad) {
    SDL_version v;
    SDL_GetVersion(&v);
    // Only the major version is pinned, to SDL 2.
    EXPECT_EQ(2, v.major);
    ASSERT_EQ(0, SDL_Init(SDL_INIT_EVENTS));
    SDL_Quit();

    ZipArchiveHandle handle = nullptr;
    // Opening a missing archive must fail; CloseArchive is still called on whatever handle
    // OpenArchive left.
    EXPECT_NE(0, OpenArchive("/nonexistent.zip", &handle));
    CloseArchive(handle);

    // Port 0 lets the system choose a free port, which socket_get_local_port must report as
    // positive.
    int fd = socket_inaddr_any_server(0, SOCK_STREAM);
    ASSERT_GE(fd, 0);
    EXPECT_GT(socket_get_local_port(fd), 0);
    close(fd);
}

}  // namespace
