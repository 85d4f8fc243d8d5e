// The queue that survives as the window shows it, against vsftpd: a batch cut by a SIGKILL
// waits in the Transfers window at the next start and is offered after Connect; and a folder
// download that goes to the engine to walk, so its first file moves before its last folder is
// listed.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "local/FileListBox.h"
#include "platform/api/modWinInet.h"
#include "queue/KilledBatch.h"
#include "support/FtpTestServer.h"
#include "support/ScopedEnv.h"
#include "support/TestFiles.h"
#include "transfer/TransfersModel.h"
#include "transfer/TransfersWindow.h"
#include "ui/TransfersRows.h"
#include "ui/WindowHarness.h"

using namespace tarvix::ui;

using tarvix::test::Driver;
using tarvix::test::Fetched;
using tarvix::test::fetchedIn;
using tarvix::test::FtpTestServer;
using tarvix::test::killedBatchArgs;
using tarvix::test::kKilledBatch;
using tarvix::test::payload;
using tarvix::test::readBytes;
using tarvix::test::ScopedEnv;
using tarvix::test::ServerKind;
using tarvix::test::writeBytes;
namespace fs = std::filesystem;

namespace {

class QueueWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(local.isValid() && home.isValid() && config.isValid());
        dataHome.emplace("XDG_DATA_HOME", (home.path() + "/data").toStdString());
        cacheHome.emplace("XDG_CACHE_HOME", (home.path() + "/cache").toStdString());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
        server = FtpTestServer::start(ServerKind::Vsftpd);
        localDir = local.path().toStdString();
    }

    void openWindow() {
        h = std::make_unique<WindowHarness>();
        h->w->File1->setPath(local.path());
        h->w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(h->w.get()));
        h->startSession();
    }

    TransfersModel& model() { return h->w->transfers(); }
    QStringList states() { return stateTexts(model()); }
    bool allEnded() { return ::allEnded(model()); }

    QTemporaryDir local;
    QTemporaryDir home;
    QTemporaryDir config;
    std::optional<ScopedEnv> dataHome;
    std::optional<ScopedEnv> cacheHome;
    std::unique_ptr<FtpTestServer> server;
    fs::path localDir;
    std::unique_ptr<WindowHarness> h;
};

// The driver fetches three small files and two large ones on one connection and is killed in
// the middle of the first large one. The next window shows the two as waiting; Connect asks.
class KilledBatchTest : public QueueWindowTest, public ::testing::WithParamInterface<bool> {};

TEST_P(KilledBatchTest, WaitsAndIsOfferedAtConnect) {
    const bool continueThem = GetParam();
    const std::vector<std::string> args = killedBatchArgs(QUEUE_DRIVER, *server, localDir);
    const fs::path marker = home.path().toStdString() + "/data/tarvix-ftp/held";
    {
        Driver driver(args, server->password());
        ASSERT_TRUE(waitFor([&] { return fs::exists(marker); }, std::chrono::seconds(120)))
            << "the driver never held";
        ASSERT_TRUE(driver.kill());
    }

    openWindow();
    EXPECT_EQ(states(), (QStringList{"Waiting for connection", "Waiting for connection"}));
    model().refreshNow();
    EXPECT_EQ(model().index(0, TransfersModel::Name).data().toString(), "big1");
    EXPECT_EQ(model().index(1, TransfersModel::Name).data().toString(), "big2");
    QTest::keyClick(h->w.get(), Qt::Key_T, Qt::ControlModifier);
    EXPECT_TRUE(h->w->transfersWindow().isVisible());

    h->boxes.answers.push_back(continueThem ? MsgAnswer::Yes : MsgAnswer::No);
    h->connect(*server);
    ASSERT_EQ(h->boxes.texts(),
              (QStringList{"2 transfers with " + QString::fromStdString(server->address()) +
                           " were not finished. Continue them now?"}));

    if (!continueThem) {
        EXPECT_EQ(states(), (QStringList{"Waiting for connection", "Waiting for connection"}));
        EXPECT_FALSE(fs::exists(localDir / "big1"));
        EXPECT_FALSE(fs::exists(localDir / "big2"));
        // Still there for the next Connect.
        EXPECT_EQ(model().waitingFor(server->address(), server->user()), 2u);
        return;
    }
    ASSERT_TRUE(waitFor([&] { return allEnded(); }, std::chrono::seconds(120)));
    EXPECT_EQ(states(), (QStringList{"Done", "Done"}));
    for (const auto& [name, size] : kKilledBatch)
        EXPECT_TRUE(readBytes(localDir / name) == readBytes(server->root() / name)) << name;
    // Nothing half-written under a real name, nor left aside.
    for (const auto& entry : fs::directory_iterator(localDir))
        EXPECT_FALSE(tarvix::net::IsPartialDownloadName(entry.path().filename().string()))
            << entry.path();
    EXPECT_EQ(model().waitingFor(server->address(), server->user()), 0u);

    // The cut file was not fetched twice in full: its second RETR carries a REST past 0.
    const Fetched fetched = fetchedIn(server->commandLog());
    EXPECT_EQ(fetched.times, (std::map<std::string, int>{
                                 {"s1", 1}, {"s2", 1}, {"s3", 1}, {"big1", 2}, {"big2", 1}}));
    ASSERT_FALSE(fetched.bigRestart.empty()) << "big1 was fetched again from its start";
    EXPECT_GT(std::stoull(fetched.bigRestart.substr(5)), 0u);
}

INSTANTIATE_TEST_SUITE_P(Answer, KilledBatchTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Yes" : "No"; });

// A tree of folders downloaded through the window on one connection: the engine walks it, so
// the first file is fetched before the last folder is listed, and the main connection lists
// none of it.
TEST_F(QueueWindowTest, AFolderDownloadIsWalkedWhileItsFilesMove) {
    unsigned seed = 1;
    for (const std::string name :
         {"tree/a", "tree/b", "tree/one/c", "tree/one/deep/d", "tree/two/e", "tree/three/f"})
        writeBytes(server->root() / name, payload(5000, seed++));
    openWindow();
    h->connect(*server);
    ASSERT_TRUE(h->boxes.shown.empty()) << h->boxes.texts().join("|").toStdString();
    h->w->transfersWindow().connections->setValue(1);
    const QString root = QString::fromStdString(server->address());
    h->activate(root);
    const std::size_t before = server->commandLog().size();
    h->DownloadNodes({root + "/tree"}, local.path());
    ASSERT_TRUE(waitFor([&] { return allEnded(); }, std::chrono::seconds(120)));
    EXPECT_TRUE(h->boxes.shown.empty()) << h->boxes.texts().join("|").toStdString();
    EXPECT_EQ(states(), QStringList(6, "Done"));
    for (const std::string name :
         {"tree/a", "tree/b", "tree/one/c", "tree/one/deep/d", "tree/two/e", "tree/three/f"})
        EXPECT_TRUE(readBytes(localDir / name) == readBytes(server->root() / name)) << name;

    const std::vector<std::string> log = server->commandLog();
    std::size_t firstRetr = 0;
    std::size_t lastList = 0;
    for (std::size_t i = before; i < log.size(); ++i) {
        if (log[i].rfind("RETR ", 0) == 0 && firstRetr == 0)
            firstRetr = i;
        if (log[i].rfind("LIST", 0) == 0 || log[i].rfind("MLSD", 0) == 0)
            lastList = i;
    }
    ASSERT_GT(firstRetr, 0u);
    EXPECT_LT(firstRetr, lastList) << "every folder was listed before the first file moved";
}

}  // namespace
