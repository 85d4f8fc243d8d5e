// Starts one scenario of scripted_server.py and reads back the lines it received.
#include "ScriptedFtpServer.h"

#include <stdexcept>

#include "ServerProcess.h"

namespace tarvix::test {

// The scenario becomes the script's first argument after the scratch folder that ServerProcess
// puts first, e.g. python3 -I scripted_server.py WORKDIR idle-421 2; nothing is written to its
// stdin.
std::unique_ptr<ScriptedFtpServer> ScriptedFtpServer::start(const std::string& scenario,
                                                            const std::vector<std::string>& args) {
    // The constructor is private, so make_unique cannot reach it.
    std::unique_ptr<ScriptedFtpServer> server(new ScriptedFtpServer());
    std::vector<std::string> scriptArgs{scenario};
    scriptArgs.insert(scriptArgs.end(), args.begin(), args.end());
    try {
        server->process_ = std::make_unique<ServerProcess>(
            std::filesystem::path(TARVIX_TEST_SUPPORT_DIR) / "scripted_server.py", scriptArgs,
            std::string());
    } catch (const std::runtime_error& e) {
        // Start failures are rethrown with the scenario named, so a test's failure message shows
        // which scenario broke.
        throw std::runtime_error("cannot start scripted FTP server \"" + scenario +
                                 "\": " + e.what());
    }
    return server;
}

ScriptedFtpServer::~ScriptedFtpServer() = default;

int ScriptedFtpServer::port() const {
    return process_->port();
}

std::string ScriptedFtpServer::address() const {
    return host_ + ":" + std::to_string(port());
}

const std::filesystem::path& ScriptedFtpServer::workDir() const {
    return process_->workDir();
}

// Read afresh on each call, so it reflects whatever the script has logged up to now.
std::vector<std::string> ScriptedFtpServer::commandLog() const {
    return readCommandLog(workDir() / "commands.log");
}

// Each line of events.log beginning with "idle-closed" counts as one dropped connection.
int ScriptedFtpServer::idleDrops() const {
    return countCommands(readCommandLog(workDir() / "events.log"), "idle-closed");
}

}  // namespace tarvix::test
