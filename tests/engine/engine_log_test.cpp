// The transfer engine's connections log into the sink its settings name, each connection under
// a number of its own, the password masked.
#include "FtpTestServer.h"
#include "platform/ScratchFolder.h"
#include "transfer/engine/TransferEngine.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tarvix::test {
namespace {

using namespace tarvix::net;
using tarvix::ui::BatchItem;
using tarvix::ui::TransferEngine;

// Six downloads on two connections, f3 never written to the server, so exactly one Failure line is
// expected and it must carry the server's 550 reply.
TEST(EngineLog, EachConnectionLogsItsCommandsRepliesAndFailuresUnderItsOwnNumber) {
    const auto server = FtpTestServer::start(ServerKind::Pyftpdlib);
    ScratchFolder local;
    std::vector<BatchItem> items;
    for (int i = 0; i < 6; ++i) {
        const std::string name = "f" + std::to_string(i);
        if (i != 3)
            writeBytes(server->root() / name, std::string(100, char('a' + i)));
        items.push_back({BatchItem::Kind::Download, "/" + name, local.file(name), 100, name});
    }
    std::mutex mutex;
    std::vector<LogLine> lines;
    TransferEngine::Settings settings;
    settings.server = server->address();
    settings.user = server->user();
    settings.password = server->password();
    settings.connections = 2;
    // The sink is called from the connections' own threads, so pushes into the shared vector go
    // under the mutex.
    settings.log = [&](const LogLine& line) {
        const std::lock_guard lock(mutex);
        lines.push_back(line);
    };
    {
        // The engine lives in its own block, so the lines below are read only after it is
        // destroyed.
        TransferEngine engine(settings, {});
        engine.add(items);
        engine.wait();
    }

    std::map<std::uint64_t, std::vector<std::string>> byConnection;
    std::set<std::string> retrieved;
    std::vector<std::string> failures;
    for (const LogLine& line : lines) {
        // The password must appear in no line at all, not only in the PASS command.
        EXPECT_EQ(line.text.find(server->password()), std::string::npos) << line.text;
        byConnection[line.connection].push_back(line.text);
        if (line.kind == LogKind::Command && line.text.rfind("RETR ", 0) == 0)
            retrieved.insert(line.text);
        if (line.kind == LogKind::Failure)
            failures.push_back(line.text);
    }
    // Exactly two distinct connection numbers, matching settings.connections = 2.
    EXPECT_EQ(byConnection.size(), 2u);
    for (const auto& [number, texts] : byConnection) {
        EXPECT_GT(number, 0u);
        EXPECT_NE(std::find(texts.begin(), texts.end(), "USER " + server->user()), texts.end());
        EXPECT_NE(std::find(texts.begin(), texts.end(), "PASS ********"), texts.end());
    }
    // Each RETR counts whether sent with an absolute or a relative path, but must appear once in
    // all, f3's failed one included.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(retrieved.count("RETR /f" + std::to_string(i)) +
                      retrieved.count("RETR f" + std::to_string(i)),
                  1u)
            << i;
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures.front().find(": 550 "), std::string::npos) << failures.front();
}

}  // namespace
}  // namespace tarvix::test
