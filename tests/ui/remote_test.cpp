// Browsing: the listing lists, the tree's folders opening and closing against real servers.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

#include "local/FileListBox.h"
#include "support/FtpTestServer.h"
#include "support/ScriptedFtpServer.h"
#include "support/TestFiles.h"
#include "ui/TreeQueries.h"
#include "ui/WindowHarness.h"

using namespace tarvix::ui;

using tarvix::test::FtpTestServer;
using tarvix::test::KindName;
using tarvix::test::ScriptedFtpServer;
using tarvix::test::ServerKind;
using tarvix::test::writeBytes;
namespace fs = std::filesystem;

namespace {

TEST(ChangeRemoteDirTest, EmptyKeyAsksForADirectoryAndCallsNothing) {
    WindowHarness h;
    h.ChangeRemoteDir(QString());
    ASSERT_EQ(h.boxes.shown.size(), 1u);
    EXPECT_EQ(h.boxes.shown[0].text, "Please enter the directory to CD");
    EXPECT_EQ(h.boxes.shown[0].buttons, MsgButtons::Ok);
    EXPECT_EQ(h.boxes.shown[0].icon, MsgIcon::None);
}

TEST(TreeActivationTest, GuardsComeInOrder) {
    WindowHarness h;
    h.activate("nothing");
    ASSERT_EQ(h.boxes.shown.size(), 1u);
    EXPECT_EQ(h.boxes.shown[0].text, "No in session!");
    h.boxes.clear();
    h.w->bActiveSession = -1;
    emit h.w->TreeView1->nodeActivated();
    ASSERT_EQ(h.boxes.shown.size(), 1u);
    EXPECT_EQ(h.boxes.shown[0].text, "no Selection to enumerate");
}

TEST(ListingListsTest, ClearEmptiesBothListsAndTheNextListingStartsAtOne) {
    WindowHarness h;
    h.names().add("old-a");
    h.names().add("old-b");
    h.attributes().add(16);
    h.attributes().add(0);
    h.ClearDirListing();
    EXPECT_EQ(h.names().count(), 0u);
    EXPECT_EQ(h.attributes().count(), 0u);
    // The lists are the same ones, reused: a new entry is item 1 again, paired with its flag.
    h.names().add("new");
    h.attributes().add(16);
    ASSERT_EQ(h.names().count(), 1u);
    EXPECT_EQ(h.names().item(1), "new");
    EXPECT_EQ(h.attributes().item(1), 16);
    // Clearing lists that are already empty is no error.
    h.ClearDirListing();
    h.ClearDirListing();
    EXPECT_EQ(h.names().count(), 0u);
    EXPECT_TRUE(h.boxes.shown.empty());
}

class BrowseTest : public ::testing::TestWithParam<ServerKind> {
protected:
    void SetUp() override {
        server = FtpTestServer::start(GetParam());
        const fs::path r = server->root();
        fs::create_directories(r / "pub" / "sub" / "deeper");
        fs::create_directories(r / "empty");
        fs::create_directories(r / "gone");
        writeBytes(r / "pub" / "readme.txt", "x");
        writeBytes(r / "pub" / "sub" / "inner.txt", "x");
        writeBytes(r / "with space.txt", "x");
        writeBytes(r / ".hidden", "x");
        writeBytes(r / "  leading.txt", "x");
        writeBytes(r / "Grüße €.txt", "x");
        writeBytes(r / std::string(255, 'n'), "x");
        h.startSession();
        h.connect(*server);
        root = QString::fromStdString(server->address());
        ASSERT_TRUE(h.boxes.shown.empty()) << h.boxes.texts().join("|").toStdString();
    }

    std::unique_ptr<FtpTestServer> server;
    WindowHarness h;
    QString root;
};

TEST_P(BrowseTest, ConnectListsRootEntriesInServerOrderWithImages) {
    const QStringList kids = h.children(root);
    // Nodes follow the listing lists, which keep the server's order.
    ASSERT_EQ(static_cast<std::size_t>(kids.size()), h.names().count());
    for (std::size_t i = 1; i <= h.names().count(); ++i) {
        const bool folder = h.attributes().item(i) == 16;
        EXPECT_EQ(kids[static_cast<qsizetype>(i - 1)],
                  root + "/" + h.names().item(i) + (folder ? "|closed" : "|leaf"));
    }
    for (const QString& expected :
         {root + "/pub|closed", root + "/empty|closed", root + "/with space.txt|leaf",
          root + "/  leading.txt|leaf", root + "/Grüße €.txt|leaf", root + "/.hidden|leaf",
          root + "/" + QString(255, 'n') + "|leaf"})
        EXPECT_TRUE(kids.contains(expected)) << expected.toStdString();
    EXPECT_TRUE(h.expanded(root));
    for (const QString& key : kids)
        EXPECT_EQ(h.text(key.section('|', 0, 0)), key.section('|', 0, 0));
}

TEST_P(BrowseTest, OpenCloseOpenListsAgainAndClosingRemovesTheSubtree) {
    const QString pub = root + "/pub";
    h.activate(pub);
    EXPECT_EQ(h.image(pub), "open");
    EXPECT_TRUE(h.children(pub).contains(pub + "/readme.txt|leaf"));
    h.activate(pub + "/sub");
    EXPECT_TRUE(h.children(pub + "/sub").contains(pub + "/sub/deeper|closed"));
    h.activate(pub + "/sub/deeper");  // empty: message, stays open
    EXPECT_EQ(h.boxes.texts(), QStringList{"This directory is empty!"});

    h.activate(pub);
    EXPECT_EQ(h.image(pub), "closed");
    EXPECT_TRUE(h.children(pub).isEmpty());
    EXPECT_FALSE(h.node(pub + "/sub").isValid());
    EXPECT_FALSE(h.node(pub + "/sub/deeper").isValid());

    writeBytes(server->root() / "pub" / "new.txt", "x");
    h.activate(pub);
    EXPECT_TRUE(h.children(pub).contains(pub + "/new.txt|leaf"));
    EXPECT_TRUE(h.children(pub).contains(pub + "/sub|closed"));
}

TEST_P(BrowseTest, EmptyFolderStaysOpenWithoutChildrenThenCloses) {
    const QString empty = root + "/empty";
    h.activate(empty);
    ASSERT_EQ(h.boxes.shown.size(), 1u);
    EXPECT_EQ(h.boxes.shown[0].text, "This directory is empty!");
    EXPECT_EQ(h.boxes.shown[0].buttons, MsgButtons::Ok);
    EXPECT_EQ(h.image(empty), "open");
    EXPECT_TRUE(h.children(empty).isEmpty());
    EXPECT_EQ(h.names().count(), 0u);
    h.activate(empty);
    EXPECT_EQ(h.image(empty), "closed");
}

TEST_P(BrowseTest, RootAndLeafActivationChangeNothing) {
    const int before = nodeCount(*h.w->TreeView1);
    h.activate(root);
    h.activate(root + "/with space.txt");
    EXPECT_EQ(nodeCount(*h.w->TreeView1), before);
    EXPECT_EQ(h.image(root), "root");
    EXPECT_TRUE(h.boxes.shown.empty());
}

// A folder the server will not enter: the "rcd" report, then the current folder is listed.
TEST_P(BrowseTest, RefusedFolderIsReportedAndCurrentFolderListed) {
    fs::remove_all(server->root() / "gone");
    const QString gone = root + "/gone";
    h.boxes.answers = {MsgAnswer::No};
    h.activate(gone);
    ASSERT_GE(h.boxes.shown.size(), 2u);
    EXPECT_TRUE(h.boxes.shown[0].text.startsWith("rcd Extd Err: 550 "))
        << h.boxes.shown[0].text.toStdString();
    EXPECT_EQ(h.boxes.shown[1].text, question("rcd", 12003));
    EXPECT_EQ(h.image(gone), "open");
    // The listing ran in the folder that stayed current: the login folder.
    EXPECT_TRUE(h.children(gone).contains(gone + "/pub|closed"));
    EXPECT_EQ(h.w->bActiveSession, -1);
}

TEST_P(BrowseTest, ReadRemoteDirTwiceKeepsOnlyTheSecondListing) {
    h.ReadRemoteDir(root + "/pub/sub");
    h.ReadRemoteDir(root + "/pub");
    QStringList names;
    for (std::size_t i = 1; i <= h.names().count(); ++i)
        names << h.names().item(i);
    EXPECT_TRUE(names.contains("readme.txt"));
    EXPECT_FALSE(names.contains("inner.txt"));
    EXPECT_EQ(h.names().count(), h.attributes().count());
}

INSTANTIATE_TEST_SUITE_P(Servers, BrowseTest,
                         ::testing::Values(ServerKind::Pyftpdlib, ServerKind::Vsftpd), KindName());

// Junk lines in a listing are passed over; the entries around them, names longer than a find
// record holds included, become nodes with their whole names.
TEST(OddListingTest, GarbageLinesAreSkippedAndLongNamesKept) {
    auto server = ScriptedFtpServer::start("garbage-listing");
    WindowHarness h;
    h.startSession();
    h.connect(QString::fromStdString(server->address()), "tester", "pw");
    ASSERT_TRUE(h.boxes.shown.empty()) << h.boxes.texts().join("|").toStdString();
    const QString root = QString::fromStdString(server->address());
    EXPECT_EQ(h.children(root),
              (QStringList{root + "/first.txt|leaf", root + "/folder one|closed",
                           root + "/last.txt|leaf", root + "/" + QString(259, 'L') + "|leaf",
                           root + "/" + QString(300, 'M') + "|leaf"}));
}

// A folder listing that fails part-way, past the entry bound (tiny lines beyond 2,000,000
// entries) or cancelled while it arrives, is reported as any failed listing is; the folder
// stays "open" with no children and nothing is left in the listing lists.
struct FailedListingCase {
    const char* name;
    const char* lines;
    bool cancel;
    int error;
};

// Test output names the row, not its bytes.
void PrintTo(const FailedListingCase& c, std::ostream* os) {
    *os << c.name;
}

class FailedListingTest : public ::testing::TestWithParam<FailedListingCase> {};

TEST_P(FailedListingTest, IsReportedAndAddsNothing) {
    const FailedListingCase& c = GetParam();
    auto server = ScriptedFtpServer::start("tiny-lines", {c.lines});
    WindowHarness h;
    h.startSession();
    h.connect(QString::fromStdString(server->address()), "tester", "pw");
    ASSERT_TRUE(h.boxes.shown.empty()) << h.boxes.texts().join("|").toStdString();
    const QString root = QString::fromStdString(server->address());
    const QString docs = root + "/docs";
    const int nodesBefore = nodeCount(*h.w->TreeView1);
    h.boxes.answers = {MsgAnswer::No};
    h.w->longCalls().setDialogDelayMs(0);
    if (c.cancel)
        h.progress.cancelOnShow(QString());
    h.activate(docs);
    h.progress.cancelOnShow(std::nullopt);
    EXPECT_EQ(h.boxes.texts(), QStringList{question("FtpFindFirstFile", c.error)});
    EXPECT_EQ(h.image(docs), "open");
    EXPECT_EQ(h.childCount(docs), 0);
    EXPECT_EQ(nodeCount(*h.w->TreeView1), nodesBefore);
    EXPECT_EQ(h.names().count(), 0u);
    EXPECT_EQ(h.attributes().count(), 0u);

    // The connection goes on: the login folder lists as usual.
    h.boxes.clear();
    h.ReadRemoteDir(root);
    EXPECT_TRUE(h.boxes.shown.empty()) << h.boxes.texts().join("|").toStdString();
    ASSERT_EQ(h.names().count(), 2u);
    EXPECT_EQ(h.names().item(1), "docs");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedListingTest,
    ::testing::Values(FailedListingCase{"beyondTheEntryBound", "2000001", false, 8},
                      FailedListingCase{"cancelledWhileArriving", "4000000", true, 12017}),
    [](const auto& info) { return std::string(info.param.name); });

// A server that names files in Latin-1: the names show, their folders open, and a download
// asks for the very bytes the server listed and stores them under those bytes.
TEST(Latin1NamesTest, FoldersOpenAndFilesDownloadByTheirOwnBytes) {
    auto server = FtpTestServer::start(ServerKind::Vsftpd);
    const fs::path folder = server->root() / std::string("caf\xe9");
    fs::create_directories(folder);
    writeBytes(folder / std::string("r\xe9sum\xe9.txt"), "latin-1 named");
    QTemporaryDir local;
    WindowHarness h;
    h.w->File1->setPath(local.path());
    h.startSession();
    h.connect(*server);
    const QString folderKey = QString::fromStdString(server->address()) + "/caf" + QChar(0xDCE9);
    ASSERT_TRUE(h.node(folderKey).isValid());
    h.activate(folderKey);
    const QString fileKey = folderKey + "/r" + QChar(0xDCE9) + "sum" + QChar(0xDCE9) + ".txt";
    ASSERT_TRUE(h.node(fileKey).isValid()) << h.children(folderKey).join("|").toStdString();
    h.select(fileKey);
    h.click(h.w->cmdGet);
    EXPECT_TRUE(h.boxes.shown.empty()) << h.boxes.texts().join("|").toStdString();
    std::ifstream in(fs::path(local.path().toStdString()) / std::string("r\xe9sum\xe9.txt"));
    std::string content;
    std::getline(in, content);
    EXPECT_EQ(content, "latin-1 named");
    fs::remove_all(local.path().toStdString());  // Qt cannot name that file to remove it
}

// A folder far beyond the old 32,766-entry limit is shown whole.
TEST(LargeFolderTest, ThirtyFiveThousandEntriesAllBecomeNodes) {
    auto server = FtpTestServer::start(ServerKind::Vsftpd);
    const fs::path big = server->root() / "big";
    fs::create_directories(big);
    for (int i = 0; i < 35000; ++i)
        writeBytes(big / ("f" + std::to_string(i)), "");
    WindowHarness h;
    h.startSession();
    h.connect(*server);
    const QString key = QString::fromStdString(server->address()) + "/big";
    h.activate(key);
    EXPECT_EQ(h.childCount(key), 35000);
    EXPECT_TRUE(h.node(key + "/f34999").isValid());
    h.activate(key);
    EXPECT_FALSE(h.node(key + "/f34999").isValid());
}

}  // namespace
