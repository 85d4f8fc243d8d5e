// The queue with the engine against vsftpd: a walked tree and a failure as the queue keeps
// them, and the queue across a SIGKILL: a driver downloads a batch on one connection, is killed
// with one file half-way, and a second run finishes what the queue holds unfinished.
#include "FtpTestServer.h"
#include "KilledBatch.h"
#include "RunProgram.h"
#include "ScopedEnv.h"
#include "WaitUntil.h"
#include "platform/ScratchFolder.h"
#include "platform/api/modWinInet.h"
#include "transfer/queue/QueueRecorder.h"

#include <gtest/gtest.h>

#include <QSqlDatabase>
#include <QSqlQuery>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tarvix::test {
namespace {

namespace fs = std::filesystem;

// How many records the queue file holds in each state, read without touching it (opening it
// as the program does would turn the moving ones into waiting ones).
std::map<std::string, int> statesIn(const std::string& path) {
    std::map<std::string, int> states;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "peek");
        db.setDatabaseName(QString::fromStdString(path));
        db.setConnectOptions("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=30000");
        QSqlQuery query(db);
        if (db.open() && query.exec("SELECT state, COUNT(*) FROM items GROUP BY state"))
            while (query.next())
                states[query.value(0).toString().toStdString()] = query.value(1).toInt();
    }
    QSqlDatabase::removeDatabase("peek");
    return states;
}

// Three small files, then two large ones: killed in the middle of the first large one, the
// second never started.
TEST(QueueKillTest, KilledMidBatchFinishesOnContinueWithoutRefetching) {
    const auto server = FtpTestServer::start(ServerKind::Vsftpd);
    ScratchFolder local;
    ScratchFolder home;
    const ScopedEnv data("XDG_DATA_HOME", home.file("data"));
    const ScopedEnv cache("XDG_CACHE_HOME", home.file("cache"));
    const std::string queueFile = home.file("data/tarvix-ftp/queue.sqlite");
    const std::string marker = home.file("data/tarvix-ftp/held");

    const std::vector<std::string> args = killedBatchArgs(QUEUE_DRIVER, *server, local.path());
    {
        Driver driver(args, server->password());
        ASSERT_TRUE(waitUntil([&] { return fs::exists(marker); })) << "the driver never held";
        // What it wrote before it held: the small ones done, the large one moving.
        const auto states = statesIn(queueFile);
        EXPECT_EQ(states,
                  (std::map<std::string, int>{{"done", 3}, {"queued", 1}, {"transferring", 1}}));
        ASSERT_TRUE(driver.kill());
    }
    // Under a real name only what is whole; the cut one only in its hidden partial file.
    bool partial = false;
    for (const auto& entry : fs::directory_iterator(local.path())) {
        const std::string name = entry.path().filename();
        if (tarvix::net::IsPartialDownloadName(name)) {
            partial = fs::file_size(entry.path()) > 0;
            continue;
        }
        EXPECT_TRUE(name == "s1" || name == "s2" || name == "s3") << name << " is not whole yet";
        EXPECT_TRUE(readBytes(entry.path()) == readBytes(server->root() / name)) << name;
    }
    EXPECT_TRUE(partial) << "no partial file of big1";
    EXPECT_EQ(readBytes(queueFile).find(server->password()), std::string::npos);

    std::string output;
    EXPECT_EQ(runProgram({QUEUE_DRIVER, "continue", server->address(), server->user()},
                         server->password() + "\n", &output),
              0);
    EXPECT_EQ(output, "2\n");
    for (const auto& [name, size] : kKilledBatch)
        EXPECT_TRUE(readBytes(local.file(name)) == readBytes(server->root() / name)) << name;
    EXPECT_EQ(statesIn(queueFile), (std::map<std::string, int>{{"done", 5}}));

    // Nothing fetched twice in full: the cut file's second RETR carries a REST.
    const std::vector<std::string> log = server->commandLog();
    const Fetched fetched = fetchedIn(log);
    EXPECT_EQ(fetched.times, (std::map<std::string, int>{
                                 {"s1", 1}, {"s2", 1}, {"s3", 1}, {"big1", 2}, {"big2", 1}}));
    std::string seen;
    for (const std::string& line : log)
        seen += line + "\n";
    ASSERT_FALSE(fetched.bigRestart.empty()) << "big1 was fetched again from its start:\n" << seen;
    EXPECT_GT(std::stoull(fetched.bigRestart.substr(5)), 0u);
}

// A folder walked on the engine's connections: every item it yielded has its record, done;
// a missing file is kept as failed with the error number and the server's words.
TEST(QueueRecorderTest, WalkedTreeAndFailureAreRecorded) {
    using tarvix::ui::BatchItem;
    using tarvix::ui::QueueRecorder;
    using tarvix::ui::TransferEngine;
    using tarvix::ui::TransferQueue;
    const auto server = FtpTestServer::start(ServerKind::Vsftpd);
    ScratchFolder local;
    unsigned seed = 1;
    for (const std::string name : {"tree/a", "tree/b", "tree/sub/c", "tree/sub/deeper/d"})
        writeBytes(server->root() / name, payload(1000, seed++));
    TransferQueue queue(QString::fromStdString(local.file("queue/queue.sqlite")));
    ASSERT_TRUE(queue.isOpen());
    {
        QueueRecorder recorder(queue, server->address(), server->user());
        TransferEngine::Settings settings;
        settings.server = server->address();
        settings.user = server->user();
        settings.password = server->password();
        settings.connections = 3;
        TransferEngine engine(settings, recorder.callbacks());
        recorder.add(
            engine, {{BatchItem::Kind::FetchFolder, "/tree", local.file("tree"), 0, "tree"},
                     {BatchItem::Kind::Download, "/missing", local.file("missing"), 0, "missing"}});
        engine.wait();
    }
    std::map<std::string, TransferQueue::State> states;
    std::set<std::int64_t> batches;
    for (const TransferQueue::Record& record : queue.all()) {
        states[record.remotePath] = record.state;
        batches.insert(record.batch);
        EXPECT_EQ(record.server, server->address());
        if (record.remotePath == "/missing") {
            EXPECT_EQ(record.reason.rfind("12003 550 ", 0), 0u) << record.reason;
        }
    }
    using State = TransferQueue::State;
    // Folders twice: the walk and the local folder it made.
    EXPECT_EQ(states, (std::map<std::string, State>{{"/tree", State::Done},
                                                    {"/tree/a", State::Done},
                                                    {"/tree/b", State::Done},
                                                    {"/tree/sub", State::Done},
                                                    {"/tree/sub/c", State::Done},
                                                    {"/tree/sub/deeper", State::Done},
                                                    {"/tree/sub/deeper/d", State::Done},
                                                    {"/missing", State::Failed}}));
    EXPECT_EQ(queue.all().size(), 11u);
    EXPECT_EQ(batches.size(), 1u);
    EXPECT_TRUE(readBytes(local.file("tree/sub/deeper/d")) ==
                readBytes(server->root() / "tree/sub/deeper/d"));
}

}  // namespace
}  // namespace tarvix::test
