// Starts scripted_sftp_server.py and counts the connections it took.
#include "ScriptedSftpServer.h"

#include <stdexcept>

#include "ServerProcess.h"

namespace tarvix::test {

// Works as ScriptedFtpServer::start does, with no scenario, no arguments and nothing on stdin; a
// start failure is rethrown naming the server.
std::unique_ptr<ScriptedSftpServer> ScriptedSftpServer::start() {
    std::unique_ptr<ScriptedSftpServer> server(new ScriptedSftpServer());
    try {
        server->process_ = std::make_unique<ServerProcess>(
            std::filesystem::path(TARVIX_TEST_SUPPORT_DIR) / "scripted_sftp_server.py",
            std::vector<std::string>{}, std::string());
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(std::string("cannot start scripted SFTP server: ") + e.what());
    }
    return server;
}

ScriptedSftpServer::~ScriptedSftpServer() = default;

int ScriptedSftpServer::port() const {
    return process_->port();
}

// Each line of commands.log beginning with "CONNECT" counts as one connection; the file is read
// again on every call.
int ScriptedSftpServer::connections() const {
    return countCommands(readCommandLog(process_->workDir() / "commands.log"), "CONNECT");
}

}  // namespace tarvix::test
