// The queue that survives as the window shows it, against vsftpd: a batch cut by a SIGKILL
// waits in the Transfers window at the next start and is offered after Connect; and a folder
// download that goes to the engine to walk, so its first file moves before its last folder is
// listed.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "local/FileListBox.h"
#include "platform/api/modWinInet.h"
#include "support/FtpTestServer.h"
#include "support/ScopedEnv.h"
#include "support/TestFiles.h"
#include "transfer/TransfersModel.h"
#include "transfer/TransfersWindow.h"
#include "ui/WindowHarness.h"

extern char** environ;

using namespace tarvix::ui;

using tarvix::test::FtpTestServer;
using tarvix::test::readBytes;
using tarvix::test::ScopedEnv;
using tarvix::test::ServerKind;
using tarvix::test::writeBytes;
namespace fs = std::filesystem;

namespace {

using State = TransfersModel::ItemState;

template <class Event>
bool waitFor(Event happened) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!happened()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = char(generator());
    return bytes;
}

// tests/queue's driver, its password on stdin; killed with SIGKILL when asked.
class Driver {
public:
    Driver(const std::vector<std::string>& args, const std::string& password) {
        int in[2];
        if (::pipe(in) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        std::vector<char*> argv;
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        const int spawned =
            posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        const std::string line = password + "\n";
        if (spawned == 0)
            (void)!::write(in[1], line.data(), line.size());
        ::close(in[1]);
        if (spawned != 0)
            throw std::runtime_error("cannot start the driver");
    }
    ~Driver() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;
    bool kill() {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = 0;
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

private:
    pid_t pid_ = 0;
};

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
    QStringList states() {
        model().refreshNow();
        QStringList out;
        for (int row = 0; row < model().rowCount(); ++row)
            out << model().index(row, TransfersModel::State).data().toString();
        return out;
    }
    bool allEnded() {
        model().refreshNow();
        for (int row = 0; row < model().rowCount(); ++row)
            if (model().stateOf(row) == State::Queued ||
                model().stateOf(row) == State::Transferring)
                return false;
        return true;
    }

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
    const std::vector<std::pair<std::string, std::size_t>> files{{"s1", 64 * 1024},
                                                                 {"s2", 64 * 1024},
                                                                 {"s3", 64 * 1024},
                                                                 {"big1", 4 << 20},
                                                                 {"big2", 4 << 20}};
    std::vector<std::string> args{QUEUE_DRIVER, "start", server->address(), server->user(),
                                  std::to_string(1 << 20)};
    unsigned seed = 1;
    for (const auto& [name, size] : files) {
        writeBytes(server->root() / name, randomBytes(size, seed++));
        args.push_back("/" + name + "=" + (localDir / name).string());
    }
    const fs::path marker = home.path().toStdString() + "/data/tarvix-ftp/held";
    {
        Driver driver(args, server->password());
        ASSERT_TRUE(waitFor([&] { return fs::exists(marker); })) << "the driver never held";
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
    ASSERT_TRUE(waitFor([&] { return allEnded(); }));
    EXPECT_EQ(states(), (QStringList{"Done", "Done"}));
    for (const auto& [name, size] : files)
        EXPECT_TRUE(readBytes(localDir / name) == readBytes(server->root() / name)) << name;
    // Nothing half-written under a real name, nor left aside.
    for (const auto& entry : fs::directory_iterator(localDir))
        EXPECT_FALSE(tarvix::net::IsPartialDownloadName(entry.path().filename().string()))
            << entry.path();
    EXPECT_EQ(model().waitingFor(server->address(), server->user()), 0u);

    // The cut file was not fetched twice in full: its second RETR carries a REST past 0.
    std::map<std::string, int> retrieved;
    std::string lastRest;
    std::string bigRestart;
    for (const std::string& line : server->commandLog()) {
        if (line.rfind("REST ", 0) == 0)
            lastRest = line;
        if (line.rfind("RETR ", 0) != 0)
            continue;
        const std::string name = line.substr(line.find_last_of(" /") + 1);
        if (++retrieved[name] == 2 && name == "big1")
            bigRestart = lastRest;
        lastRest.clear();
    }
    EXPECT_EQ(retrieved, (std::map<std::string, int>{
                             {"s1", 1}, {"s2", 1}, {"s3", 1}, {"big1", 2}, {"big2", 1}}));
    ASSERT_FALSE(bigRestart.empty()) << "big1 was fetched again from its start";
    EXPECT_GT(std::stoull(bigRestart.substr(5)), 0u);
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
        writeBytes(server->root() / name, randomBytes(5000, seed++));
    openWindow();
    h->connect(*server);
    ASSERT_TRUE(h->boxes.shown.empty()) << h->boxes.texts().join("|").toStdString();
    h->w->transfersWindow().connections->setValue(1);
    const QString root = QString::fromStdString(server->address());
    h->activate(root);
    const std::size_t before = server->commandLog().size();
    h->DownloadNodes({root + "/tree"}, local.path());
    ASSERT_TRUE(waitFor([&] { return allEnded(); }));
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
