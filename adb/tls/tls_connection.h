#pragma once

// A TLS 1.3 session, as client or server, over a connected socket that
// somebody else owns. Certificate policy is left to the user: a peer check
// decides which peer certificates are accepted, a certificate selector may
// change what this side presents.
//
// After a successful handshake one thread may read while another writes:
// every library call on the session is serialised internally, and waiting
// for the socket happens outside that serialisation. Waits honour the
// socket's SO_RCVTIMEO / SO_SNDTIMEO when set; shutting the socket down
// makes a waiting call fail promptly.

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include <android-base/unique_fd.h>
#include <openssl/ssl.h>

namespace adb {
namespace tls {

class TlsConnection {
  public:
    enum class Role : int32_t {
        Server = 0,
        Client = 1,
    };

    enum class HandshakeResult : uint8_t {
        Ok = 0,
        PeerCertificateRefused = 1,  // this side refused the peer's certificate
        OwnCertificateRefused = 2,   // the peer refused this side's certificate
        Failed = 3,
    };

    // Returns 1 to accept the peer's certificate chain, 0 to refuse it.
    using PeerCertificateCheck = std::function<int(X509_STORE_CTX*)>;
    // Runs when this side must choose its certificate; 1 success, 0 failure.
    using CertificateSelector = std::function<int(SSL*)>;

    virtual ~TlsConnection() = default;

    // Adds a certificate (PEM) the library trusts for the peer when no peer
    // check is set.
    virtual bool TrustCertificate(std::string_view cert) = 0;
    virtual void SetPeerCertificateCheck(PeerCertificateCheck check) = 0;
    // Server only: the issuers offered to clients as acceptable; null clears.
    virtual void SetAcceptedIssuers(STACK_OF(X509_NAME) * names) = 0;
    virtual void SetCertificateSelector(CertificateSelector selector) = 0;
    // length bytes exported under the label "adb-label" (with its terminating
    // zero byte); empty without an established session.
    virtual std::vector<uint8_t> ExportKeyMaterial(size_t length) = 0;
    // Client only: after the handshake, wait for the server's first data (or
    // its refusal of our certificate) before declaring success.
    virtual void EnableRejectionProbe(bool enable) = 0;
    virtual HandshakeResult RunHandshake() = 0;
    virtual std::vector<uint8_t> ReadExactly(size_t size) = 0;
    virtual bool ReadExactlyInto(void* buf, size_t size) = 0;
    virtual bool WriteAll(std::string_view data) = 0;

    // cert and priv_key are PEM texts; an unreadable one is a failed check.
    static std::unique_ptr<TlsConnection> Make(Role role, std::string_view cert,
                                               std::string_view priv_key,
                                               android::base::borrowed_fd fd);

    // For a certificate selector: replaces the chain (one certificate) and
    // key of the session being negotiated.
    static bool InstallCertificateAndKey(SSL* ssl, std::string_view cert,
                                         std::string_view priv_key);
};

}  // namespace tls
}  // namespace adb
