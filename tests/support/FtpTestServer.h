// A real FTP server (pyftpdlib or vsftpd) on a free 127.0.0.1 port with a fresh login folder.
#pragma once

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace tarvix::test {

class ServerProcess;
class SystemUser;

enum class ServerKind { Pyftpdlib, Vsftpd };

// The kind's name as test names show it: "pyftpdlib" or "vsftpd".
inline std::string kindName(ServerKind kind) {
    return kind == ServerKind::Vsftpd ? "vsftpd" : "pyftpdlib";
}

// How test output shows a kind.
inline void PrintTo(ServerKind kind, std::ostream* os) {
    *os << kindName(kind);
}

// The name generator for tests instantiated over server kinds.
struct KindName {
    template <class Info>
    std::string operator()(const Info& info) const {
        return kindName(info.param);
    }
};

// FTP over TLS: none, explicit (AUTH TLS, required for login and data), or implicit (vsftpd).
enum class TlsKind { None, Explicit, Implicit };

struct ServerOptions {
    std::string user = "tester";
    std::string password = "pw-Tarvix-7";
    int idleTimeoutSeconds = 0;  // >0: the server sends 421 and closes after that idle time
    bool readOnlyFolder = true;  // <root>/readonly (holding readme.txt) may be listed, not written
    // With TLS the server's certificate (for 127.0.0.1) is signed by a test authority made for
    // this server alone: caFile().
    TlsKind tls = TlsKind::None;
    bool tls12Only = false;  // pyftpdlib: no TLS 1.3
    // vsftpd only: a real system user made for the run (its name replaces `user`) who logs in to
    // its home /home/NAME, without chroot, as most servers do: PWD answers that folder and
    // "/" is the machine's own root. See TopLevelDecoy.
    bool homeUser = false;
    // >0: connections from one address beyond this many are turned away at once (pyftpdlib's
    // max_cons_per_ip: "421 Too many connections from the same IP address."; vsftpd's
    // max_per_ip: "421 There are too many connections from your internet address.").
    int maxConnectionsPerIp = 0;
};

// Both kinds let the user write anywhere below root() except in "readonly". With vsftpd the
// user acts as the system user "ftp" (or, with homeUser, as the user made for the run): files
// and folders a test creates below root() get an inherited ACL that lets that user write them.
// vsftpd needs root (PAM and chroot). vsftpd has no MLSD and hides dot entries from a plain LIST.
class FtpTestServer {
public:
    // Starts the server and returns once it accepts logins. Throws std::runtime_error with
    // the reason if it cannot start.
    static std::unique_ptr<FtpTestServer> start(ServerKind kind, const ServerOptions& options = {});
    // Stops the server (and any session processes), removes the temporary root and, for
    // vsftpd, its PAM file.
    ~FtpTestServer();
    FtpTestServer(const FtpTestServer&) = delete;
    FtpTestServer& operator=(const FtpTestServer&) = delete;

    const std::string& host() const { return host_; }
    int port() const;
    std::string address() const;
    // The on-disk login folder; tests create files and folders here. With homeUser it is also
    // the path the server shows for it (PWD); otherwise the server shows it as "/".
    const std::filesystem::path& root() const { return root_; }
    const std::string& user() const { return options_.user; }
    const std::string& password() const { return options_.password; }
    ServerKind kind() const { return kind_; }
    // Scratch folder (root, logs, config); it is on the command line of the server's processes.
    const std::filesystem::path& workDir() const;
    // The authority that signed a TLS server's certificate (PEM).
    std::filesystem::path caFile() const { return workDir() / "tls" / "ca.pem"; }

    // Commands received so far, in order, from all connections; "PASS ****" for passwords.
    // pyftpdlib: exact lines, control bytes and backslashes as \xNN; vsftpd shows those as "?".
    std::vector<std::string> commandLog() const;
    // USER commands in commandLog().
    int loginCount() const;
    // Connections the server has closed for idling (idleTimeoutSeconds), counted once the 421
    // has gone out and the connection is closed: a test waits for this instead of sleeping.
    int idleDrops() const;

private:
    FtpTestServer(ServerKind kind, const ServerOptions& options);

    ServerKind kind_;
    ServerOptions options_;
    std::string host_ = "127.0.0.1";
    std::string pamService_;
    std::unique_ptr<SystemUser> homeUser_;
    std::unique_ptr<ServerProcess> process_;
    std::filesystem::path root_;
};

}  // namespace tarvix::test
