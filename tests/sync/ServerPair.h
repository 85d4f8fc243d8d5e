// ServerPair: a local folder and a folder on a real server (pyftpdlib, vsftpd or OpenSSH's sshd)
// on loopback, both made on the disk, for the folder comparison's tests.
#pragma once

#include "platform/LayerSession.h"
#include "platform/ScratchFolder.h"
#include "support/FtpTestServer.h"
#include "support/ScopedEnv.h"
#include "support/SshTestServer.h"
#include "transfer/engine/TransferEngine.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace tarvix::test {

enum class Server { Pyftpdlib, Vsftpd, Sftp };

inline std::string serverName(Server server) {
    switch (server) {
        case Server::Pyftpdlib:
            return "pyftpdlib";
        case Server::Vsftpd:
            return "vsftpd";
        case Server::Sftp:
            return "sftp";
    }
    return "unknown";
}

class ServerPair {
public:
    explicit ServerPair(Server server, const ServerOptions& options = {}) : kind_(server) {
        if (server == Server::Sftp) {
            ssh_ = SshTestServer::start();
            // The host key is known already: the comparison's own threads ask nobody.
            writeBytes(
                scratch_.path() / "data" / "tarvix-ftp" / "known_hosts",
                "[127.0.0.1]:" + std::to_string(ssh_->port()) + " " + ssh_->hostKeyLine() + "\n");
            data_.emplace("XDG_DATA_HOME", (scratch_.path() / "data").string());
            home_.emplace("HOME", ssh_->clientHome().string());
            noAgent_.emplace("SSH_AUTH_SOCK", "");
            serverRoot_ = ssh_->home();
            remoteRoot_ = ssh_->home().string() + "/pair";
        } else {
            ftp_ = FtpTestServer::start(
                server == Server::Vsftpd ? ServerKind::Vsftpd : ServerKind::Pyftpdlib, options);
            serverRoot_ = ftp_->root();
            remoteRoot_ = "/pair";
        }
        std::filesystem::create_directories(remoteDisk());
        std::filesystem::create_directories(localDisk());
    }

    Server kind() const { return kind_; }
    // The pair on the disk: the local folder, and the server's folder as the server's disk has it.
    std::filesystem::path localDisk() const { return scratch_.path() / "local"; }
    std::filesystem::path remoteDisk() const { return serverRoot_ / "pair"; }
    // The pair as the comparison is given it.
    std::string localRoot() const { return localDisk().string(); }
    const std::string& remoteRoot() const { return remoteRoot_; }
    const std::filesystem::path& serverRoot() const { return serverRoot_; }

    // What the server gets to write: files made on its disk belong to root until then (sshd's
    // user writes only its own; vsftpd's user gets an inherited ACL).
    void handOver() const {
        if (ssh_)
            ssh_->giveToUser(serverRoot_);
    }

    tarvix::ui::TransferEngine::Settings settings(std::size_t connections = 3) const {
        tarvix::ui::TransferEngine::Settings s;
        s.server = ssh_ ? ssh_->address() : ftp_->address();
        s.user = ssh_ ? ssh_->user() : ftp_->user();
        s.password = ssh_ ? ssh_->password() : ftp_->password();
        s.connections = connections;
        return s;
    }
    // A connection of the test's own, for removals and the layer's calls.
    tarvix::net::HINTERNET connect() {
        const auto s = settings();
        return layer_.connect(s.server, s.user, s.password);
    }
    // FTP commands the server got so far, in order; empty for SFTP.
    std::vector<std::string> commands() const {
        return ftp_ ? ftp_->commandLog() : std::vector<std::string>{};
    }
    const LayerSession& layer() const { return layer_; }

private:
    Server kind_;
    ScratchFolder scratch_;
    std::unique_ptr<FtpTestServer> ftp_;
    std::unique_ptr<SshTestServer> ssh_;
    std::optional<ScopedEnv> data_, home_, noAgent_;
    std::filesystem::path serverRoot_;
    std::string remoteRoot_;
    LayerSession layer_;
};

}  // namespace tarvix::test
