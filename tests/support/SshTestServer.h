// OpenSSH's sshd on a free 127.0.0.1 port with its own host key and a system user made for the run.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "SystemUser.h"

namespace tarvix::test {

// Needs root (it adds and removes a system user). The user logs in with password() or with the
// key in clientHome()/.ssh/id_ed25519; its home, the login folder, is home(). Files a test puts
// there belong to root until giveToUser().
class SshTestServer {
public:
    // Throws std::runtime_error with the reason if the server cannot start.
    static std::unique_ptr<SshTestServer> start();
    // Ends the server and its sessions, removes the user and the scratch folder.
    ~SshTestServer();
    SshTestServer(const SshTestServer&) = delete;
    SshTestServer& operator=(const SshTestServer&) = delete;

    int port() const { return port_; }
    // "sftp://127.0.0.1:PORT"
    std::string address() const;
    const std::string& user() const { return user_->name(); }
    const std::string& password() const { return user_->password(); }
    const std::filesystem::path& home() const { return home_; }
    // A home folder for the client side: .ssh/id_ed25519 is authorised for user().
    const std::filesystem::path& clientHome() const { return clientHome_; }
    // "ssh-ed25519 AAAA...": the server's public host key.
    std::string hostKeyLine() const;
    // "SHA256:...", as ssh-keygen prints the host key's fingerprint.
    std::string hostKeyFingerprint() const;
    // What sshd logged so far (LogLevel DEBUG1).
    std::string log() const;

    // Makes the user the owner of `path` and everything below it.
    void giveToUser(const std::filesystem::path& path) const;
    // Ends every session process, as a server that drops idle connections would.
    void dropSessions() const;
    // Whether no session process runs: every connection so far has closed, and sshd has
    // logged all it will about it.
    bool sessionsEnded() const;

    // Runs a program to its end with `input` on stdin; returns its exit status, stdout in `output`.
    static int run(const std::vector<std::string>& argv, const std::string& input = {},
                   std::string* output = nullptr);

private:
    SshTestServer() = default;
    void launch();
    void waitReady() const;
    std::vector<pid_t> sessionProcesses() const;

    std::filesystem::path workDir_;
    std::filesystem::path home_;
    std::filesystem::path clientHome_;
    std::unique_ptr<SystemUser> user_;
    int port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace tarvix::test
