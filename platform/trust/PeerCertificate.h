// PeerCertificate: what a TLS server showed of itself, as the user is asked to judge it.
#pragma once

#include <string>

namespace tarvix::net {

struct PeerCertificate {
    std::string subject;  // e.g. "CN=ftp.example.org,O=Example"
    std::string issuer;
    std::string notBefore;  // "2026-12-13 05:00:00 UTC"
    std::string notAfter;
    std::string fingerprint;   // SHA-256 of the certificate: "AA:BB:..." (32 pairs)
    std::string publicKeyPin;  // "sha256//<base64>" of its public key, as libcurl pins it
};

}  // namespace tarvix::net
