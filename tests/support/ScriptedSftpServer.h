// A scripted, misbehaving SFTP server on 127.0.0.1 for faults OpenSSH's sshd won't produce.
#pragma once

#include <memory>
#include <string>

namespace tarvix::test {

class ServerProcess;

// scripted_sftp_server.py: any user and password log in to a fixed tree whose files and
// folders each break a rule (a size that lies, a listing without end, names too long); the
// script describes them.
class ScriptedSftpServer {
public:
    // Throws std::runtime_error when it cannot start.
    static std::unique_ptr<ScriptedSftpServer> start();
    ~ScriptedSftpServer();
    ScriptedSftpServer(const ScriptedSftpServer&) = delete;
    ScriptedSftpServer& operator=(const ScriptedSftpServer&) = delete;

    int port() const;
    // SSH connections the server has taken so far.
    int connections() const;

private:
    ScriptedSftpServer() = default;

    std::unique_ptr<ServerProcess> process_;
};

}  // namespace tarvix::test
