// CertificateStore: the servers whose TLS certificates the user chose to trust, kept on disk.
#pragma once

#include <optional>
#include <string>

namespace tarvix::net {

// A plain text file, one server per line: "host:port FINGERPRINT" for a certificate the user
// accepted (its SHA-256 as upper-case hex pairs joined by ':'), or "host:port verified" for a
// server that once proved itself with a certificate the system trusts. Lines starting with '#'
// are comments. Every change rewrites the whole file atomically, mode 0600, under a lock.
class CertificateStore {
public:
    explicit CertificateStore(std::string path);
    // $XDG_DATA_HOME/tarvix-ftp/certificates.
    static std::string defaultPath();

    struct Entry {
        std::optional<std::string> fingerprint;  // accepted by the user
        bool usedTls = false;                    // any TLS connection ever made
    };
    // What the file says about `server` ("host:port"); nullopt when the file cannot be read or
    // is damaged: then error() says why, and nothing in it may be trusted.
    std::optional<Entry> find(const std::string& server);
    // Records the user's choice, replacing what the server had before; false on failure.
    bool rememberFingerprint(const std::string& server, const std::string& fingerprint);
    // Records that the server spoke TLS (once is enough); false on failure.
    bool rememberTls(const std::string& server);

    const std::string& error() const { return error_; }

private:
    bool update(const std::string& server, const std::string& value);

    std::string path_;
    std::string error_;
};

}  // namespace tarvix::net
