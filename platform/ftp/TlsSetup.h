// TlsSetup: the TLS side of one FTP connection: how libcurl is told to secure it and check the
// server, and the server's certificate as the last handshake showed it.
#pragma once

#include "platform/core/ConnectionSettings.h"
#include "platform/trust/PeerCertificate.h"

#include <curl/curl.h>

#include <optional>
#include <string>

struct x509_store_ctx_st;  // OpenSSL's X509_STORE_CTX

namespace tarvix::net {

class TlsSetup {
public:
    enum class Mode {
        Plain,   // no TLS at all
        Verify,  // the system's authorities (and the extra file) vouch for the server
        Pinned,  // the user accepted this certificate's key for this server
    };

    explicit TlsSetup(const ConnectionSettings& settings);
    TlsSetup(const TlsSetup&) = delete;
    TlsSetup& operator=(const TlsSetup&) = delete;

    void verify() { mode_ = Mode::Verify; }
    void plain() { mode_ = Mode::Plain; }
    void pin(const PeerCertificate& certificate);

    // The URL's scheme: implicit TLS speaks it from the first byte.
    const char* scheme() const;
    // Sets libcurl's TLS options for the next request on `curl` (after everything else: it may
    // overrule the data connection's direction).
    void apply(CURL* curl);
    // The certificate the last handshake presented; cleared by forgetPeer().
    const std::optional<PeerCertificate>& peer() const { return peer_; }
    void forgetPeer() { peer_.reset(); }

    // "host:port" under which the server's certificate is remembered.
    static std::string serverKey(const ServerAddress& address);
    // The question for an unknown (changed == false) or a changed certificate.
    static std::string question(const PeerCertificate& certificate, bool changed);
    // libcurl before 8.0 needs TLS 1.2 and passive data connections for FTPS to work.
    static bool oldCurl();

private:
    static CURLcode onSslContext(CURL* curl, void* sslContext, void* self);
    static int onVerify(int preverified, ::x509_store_ctx_st* store);

    const ConnectionSettings& settings_;
    Mode mode_ = Mode::Plain;
    std::string pinnedKey_;
    std::optional<PeerCertificate> peer_;
};

}  // namespace tarvix::net
