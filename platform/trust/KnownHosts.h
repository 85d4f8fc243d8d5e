// KnownHosts: the SSH host keys the user trusts, ours and OpenSSH's, and remembering new ones.
#pragma once

#include <libssh2.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarvix::net {

class KnownHosts {
public:
    enum class Verdict { Trusted, Unknown, Changed };

    // The name a key is filed under: "host" on port 22, "[host]:port" elsewhere, as OpenSSH
    // writes it (host names in lower case).
    static std::string entryName(std::string_view host, int port);
    // Where our own trusted keys live, in OpenSSH's format.
    static std::string ownFilePath();
    // The user's OpenSSH file (read, never written).
    static std::string userFilePath();

    // Reads both files. A line of ours that cannot be read makes the whole file untrusted:
    // damaged() then says so and check() must not be used.
    KnownHosts();
    ~KnownHosts();
    KnownHosts(const KnownHosts&) = delete;
    KnownHosts& operator=(const KnownHosts&) = delete;

    bool damaged() const { return !problem_.empty(); }
    // Why our file cannot be used, for the user.
    const std::string& problem() const { return problem_; }

    // `key` is the server's public key blob as the server sent it.
    Verdict check(const std::string& entry, std::string_view key) const;
    // The types of the keys filed for the entry in either file ("ssh-ed25519", "ssh-rsa", ...):
    // a server that offers a key of none of them is not a new server but a changed one.
    std::vector<std::string> typesFiledFor(const std::string& entry) const;
    // Adds the key to our file in place of any other key of its type for the entry; the file is
    // replaced atomically and kept private. False (with a reason in `error`) when it cannot be.
    bool remember(const std::string& entry, std::string_view key, std::string& error);

    // "ssh-ed25519", "ecdsa-sha2-nistp256", ...: the type named inside a key blob.
    static std::string keyTypeName(std::string_view key);
    // "SHA256:" and a key's SHA-256 digest in unpadded base64, as OpenSSH prints fingerprints.
    static std::string fingerprint(std::string_view sha256Digest);
    static std::string base64(std::string_view bytes, bool pad = true);

private:
    struct SessionDeleter {
        void operator()(LIBSSH2_SESSION* session) const { libssh2_session_free(session); }
    };
    struct HostsDeleter {
        void operator()(LIBSSH2_KNOWNHOSTS* hosts) const { libssh2_knownhost_free(hosts); }
    };
    using Hosts = std::unique_ptr<LIBSSH2_KNOWNHOSTS, HostsDeleter>;

    int checkIn(LIBSSH2_KNOWNHOSTS* hosts, const std::string& entry, std::string_view key) const;

    // A session of its own that never connects: libssh2 allocates the lists through one, and
    // they must not outlive it (a connection's session may go first).
    std::unique_ptr<LIBSSH2_SESSION, SessionDeleter> session_;
    Hosts user_;
    Hosts own_;
    std::string ownText_;  // our file as read, so rewriting it keeps what we do not touch
    std::string problem_;
};

}  // namespace tarvix::net
