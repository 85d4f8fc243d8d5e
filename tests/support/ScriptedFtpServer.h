// A scripted, misbehaving FTP server on 127.0.0.1 for faults real servers won't produce on demand.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tarvix::test {

class ServerProcess;

// Scenarios (each described in scripted_server.py): "multiline-530", "refuse-cwd-multiline",
// "drop-data", "garbage-listing", "idle-421" (args[0]: idle seconds, default 1),
// "silent-after-login", "silent-listing", "never-answers", "pasv-wrong-address", "gateway",
// "revoke-folder", "wrong-length" (args[0]: "short", "long" or "under"), "truncating-store",
// "pwd-control", "stall-data", "long-550", "hostile-names",
// "tiny-lines" (args[0]: lines in every folder but "/", default 2,000,001),
// "resume" (args: how a resumed RETR behaves, the hash offered, "good" or "bad"; it serves
// "/big.bin" alone).
// Apart from its fault, a scenario logs in any user and serves a small fixed tree:
// "/" holds folder "docs" and file "hello.txt"; "/docs" holds "notes.txt".
class ScriptedFtpServer {
public:
    // Throws std::runtime_error for an unknown scenario or when it cannot start.
    static std::unique_ptr<ScriptedFtpServer> start(const std::string& scenario,
                                                    const std::vector<std::string>& args = {});
    ~ScriptedFtpServer();
    ScriptedFtpServer(const ScriptedFtpServer&) = delete;
    ScriptedFtpServer& operator=(const ScriptedFtpServer&) = delete;

    const std::string& host() const { return host_; }
    int port() const;
    std::string address() const;
    const std::filesystem::path& workDir() const;
    // Lines received so far from all connections, in order; "PASS ****" for passwords,
    // control bytes and backslashes as \xNN.
    std::vector<std::string> commandLog() const;
    // Connections closed for idling ("idle-421"), counted once closed.
    int idleDrops() const;

private:
    ScriptedFtpServer() = default;

    std::string host_ = "127.0.0.1";
    std::unique_ptr<ServerProcess> process_;
};

}  // namespace tarvix::test
