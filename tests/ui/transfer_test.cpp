// Download and upload through the buttons, against real servers: bytes on both sides, the
// tree after an upload, failures that must leave files alone, cancel, and the checks.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "local/FileListBox.h"
#include "support/FtpTestServer.h"
#include "support/TestFiles.h"
#include "ui/WindowHarness.h"

using namespace tarvix::ui;

using tarvix::test::FtpTestServer;
using tarvix::test::KindName;
using tarvix::test::readBytes;
using tarvix::test::ServerKind;
using tarvix::test::writeBytes;
namespace fs = std::filesystem;

namespace {

// Every byte value, then CR/LF pairs and lone CRs and LFs.
std::string allBytes() {
    // Four rounds of bytes 0 to 255 make 1024 bytes, then text with CRLF pairs, a blank line, a
    // lone CR and a lone LF. Any line-end conversion during a binary transfer would change the
    // result.
    std::string data;
    for (int round = 0; round < 4; ++round)
        for (int b = 0; b < 256; ++b)
            data.push_back(static_cast<char>(b));
    data += "line one\r\nline two\r\n\r\nlone\rcr\nlf";
    return data;
}

// Names are sorted so the comparison with an expected vector does not depend on directory order.
// Hidden names are included too, which 519 relies on.
std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

// The ASSERT aborts only this helper, not the calling test, when the name does not match exactly
// one item.
void selectLocal(fmVelmor& w, const QString& name) {
    const auto found = w.File1->findItems(name, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << name.toStdString();
    w.File1->setCurrentItem(found.first());
}

// Runs against pyftpdlib and vsftpd (533). The server root holds pub/ with data.bin and text.txt,
// and an empty drop/.
class TransferTest : public ::testing::TestWithParam<ServerKind> {
protected:
    void SetUp() override {
        server = FtpTestServer::start(GetParam());
        fs::create_directories(server->root() / "pub");
        fs::create_directories(server->root() / "drop");
        writeBytes(server->root() / "pub" / "data.bin", allBytes());
        // Stored with CRLF so that an ASCII download can be seen turning them into LF (426).
        writeBytes(server->root() / "pub" / "text.txt", "one\r\ntwo\r\n");
        ASSERT_TRUE(local.isValid());
        localDir = local.path().toStdString();
        // Downloads land in this folder, and uploads are picked from it.
        h.w->File1->setPath(local.path());
        h.startSession();
        h.connect(*server);
        root = QString::fromStdString(server->address());
        // Connecting must raise no message box, or every test in the suite would start from a
        // failure.
        ASSERT_TRUE(h.boxes.shown.empty()) << h.boxes.texts().join("|").toStdString();
    }

    // Selects the remote node, then clicks the GET button.
    void get(const QString& key) {
        h.select(key);
        h.click(h.w->cmdGet);
    }

    void put(const QString& target, const QString& localName) {
        // Refreshing first makes a file the test has just written appear in the file list before
        // it is looked up.
        h.w->File1->refresh();
        selectLocal(*h.w, localName);
        h.select(target);
        h.click(h.w->cmdPut);
    }

    std::unique_ptr<FtpTestServer> server;
    QTemporaryDir local;
    fs::path localDir;
    WindowHarness h;
    QString root;
};

TEST_P(TransferTest, BinaryDownloadIsByteExactAndShowsInFileList) {
    h.activate(root + "/pub");
    get(root + "/pub/data.bin");
    EXPECT_TRUE(h.boxes.shown.empty()) << h.boxes.texts().join("|").toStdString();
    EXPECT_EQ(readBytes(localDir / "data.bin"), allBytes());
    // The folder holds only data.bin, so no partial or temporary file is left beside it.
    EXPECT_EQ(entries(localDir), std::vector<std::string>{"data.bin"});
    EXPECT_FALSE(h.w->File1->findItems("data.bin", Qt::MatchExactly).isEmpty());
}

TEST_P(TransferTest, DownloadOverwritesAnExistingLocalFile) {
    // An existing local file is replaced with no question (417).
    writeBytes(localDir / "data.bin", "old contents");
    h.activate(root + "/pub");
    get(root + "/pub/data.bin");
    EXPECT_TRUE(h.boxes.shown.empty());
    EXPECT_EQ(readBytes(localDir / "data.bin"), allBytes());
}

TEST_P(TransferTest, AsciiTypeConvertsLineEnds) {
    // The ASCII option must have set the type to 1 before any transfer runs.
    QTest::mouseClick(h.w->optAscii, Qt::LeftButton);
    ASSERT_EQ(h.w->dwType, 1);
    h.activate(root + "/pub");
    get(root + "/pub/text.txt");
    // The CRLF line ends stored on the server arrive as LF.
    EXPECT_EQ(readBytes(localDir / "text.txt"), "one\ntwo\n");

    writeBytes(localDir / "unix.txt", "a\nb\n");
    put(root + "/drop", "unix.txt");
    EXPECT_TRUE(h.boxes.shown.empty()) << h.boxes.texts().join("|").toStdString();
    // The wire carries CRLF; pyftpdlib stores ASCII uploads with its own line ends again,
    // vsftpd stores what it received.
    EXPECT_EQ(readBytes(server->root() / "drop" / "unix.txt"),
              GetParam() == ServerKind::Vsftpd ? "a\r\nb\r\n" : "a\nb\n");
}

// A separate fixture name gives the failure test its own instantiation (535) with the same server
// kinds.
class FailedDownloadTest : public TransferTest {};

TEST_P(FailedDownloadTest, LeavesTheLocalFileAloneAndNoPartialFile) {
    writeBytes(localDir / "data.bin", "precious");
    h.activate(root + "/pub");
    // The tree still lists data.bin from the earlier activate, so the GET goes ahead and the
    // server refuses it with a 550 reply.
    fs::remove(server->root() / "pub" / "data.bin");  // gone since it was listed
    get(root + "/pub/data.bin");
    // Exactly two boxes: the server's reply text, then the question built from "FtpGetFile" and
    // 12003.
    ASSERT_EQ(h.boxes.shown.size(), 2u) << h.boxes.texts().join("|").toStdString();
    EXPECT_TRUE(h.boxes.shown[0].text.startsWith("FtpGetFile Extd Err: 550 "));
    EXPECT_EQ(h.boxes.shown[1].text, question("FtpGetFile", 12003));
    // The local copy with the same name keeps its contents when the download fails.
    EXPECT_EQ(readBytes(localDir / "data.bin"), "precious");

    // A folder the server refuses: "rcd" is reported, and nothing is fetched in the folder
    // that stayed current.
    h.boxes.clear();
    // With pub/ gone, the GET fails at the change of folder, reported as "rcd", before any
    // retrieval starts.
    fs::remove_all(server->root() / "pub");
    get(root + "/pub/data.bin");
    const QStringList texts = h.boxes.texts();
    ASSERT_EQ(texts.size(), 2) << texts.join("|").toStdString();
    EXPECT_TRUE(texts[0].startsWith("rcd Extd Err: 550 "));
    EXPECT_EQ(texts[1], question("rcd", 12003));
    EXPECT_EQ(readBytes(localDir / "data.bin"), "precious");
    // Only the original file remains, so no partial file was left behind.
    EXPECT_EQ(entries(localDir), std::vector<std::string>{"data.bin"});
}

TEST_P(TransferTest, UploadToRootClosedAndOpenFoldersRebuildsChildren) {
    const std::string data = allBytes();
    writeBytes(localDir / "up.bin", data);

    // After an upload to the top, the top node keeps its "root" image and gains up.bin as a leaf,
    // while pub stays closed.
    put(root, "up.bin");
    EXPECT_TRUE(h.boxes.shown.empty()) << h.boxes.texts().join("|").toStdString();
    EXPECT_EQ(readBytes(server->root() / "up.bin"), data);
    EXPECT_EQ(h.image(root), "root");
    EXPECT_TRUE(h.children(root).contains(root + "/up.bin|leaf"));
    EXPECT_TRUE(h.children(root).contains(root + "/pub|closed"));

    put(root + "/drop", "up.bin");  // closed folder: becomes open with its fresh entries
    EXPECT_EQ(readBytes(server->root() / "drop" / "up.bin"), data);
    EXPECT_EQ(h.image(root + "/drop"), "open");
    EXPECT_EQ(h.children(root + "/drop"), QStringList{root + "/drop/up.bin|leaf"});

    h.activate(root + "/pub");
    writeBytes(localDir / "second.txt", "2");
    put(root + "/pub", "second.txt");  // open folder: children rebuilt, new file among them
    EXPECT_EQ(h.image(root + "/pub"), "open");
    const QStringList kids = h.children(root + "/pub");
    EXPECT_TRUE(kids.contains(root + "/pub/second.txt|leaf"));
    EXPECT_TRUE(kids.contains(root + "/pub/data.bin|leaf"));
    // Equal sizes for the list and the set show the rebuilt children hold no duplicates.
    EXPECT_EQ(kids.size(), QSet<QString>(kids.begin(), kids.end()).size());
    EXPECT_TRUE(h.boxes.shown.empty()) << h.boxes.texts().join("|").toStdString();
}

TEST_P(TransferTest, RefusedUploadIsReportedAndTreeUnchanged) {
    writeBytes(localDir / "up.txt", "x");
    h.activate(root + "/readonly");
    // Taken after activate, so the later comparison is against the listed children.
    const QStringList before = h.children(root + "/readonly");
    put(root + "/readonly", "up.txt");
    ASSERT_EQ(h.boxes.shown.size(), 2u) << h.boxes.texts().join("|").toStdString();
    // The "55" prefix accepts any 55x refusal, not one exact reply code.
    EXPECT_TRUE(h.boxes.shown[0].text.startsWith("FtpPutFile Extd Err: 55"));
    EXPECT_EQ(h.boxes.shown[1].text, question("FtpPutFile", 12003));
    EXPECT_EQ(h.children(root + "/readonly"), before);
    EXPECT_EQ(h.image(root + "/readonly"), "open");
    // The refused upload created nothing on the server.
    EXPECT_FALSE(fs::exists(server->root() / "readonly" / "up.txt"));
}

TEST_P(TransferTest, CancelledDownloadIsReportedAndConnectionStaysUsable) {
    {
        // A large sparse file: fast to make, long enough to be cancelled.
        std::ofstream big(server->root() / "pub" / "big.bin", std::ios::binary);
        // Seeking to one byte short of 2^30 and writing one byte makes a file of exactly 1 GiB.
        big.seekp((1LL << 30) - 1);
        big.put('\0');
    }
    writeBytes(localDir / "big.bin", "keep me");
    h.activate(root + "/pub");
    // With no delay the progress dialog shows at once, which cancelOnShow needs in order to act.
    h.w->longCalls().setDialogDelayMs(0);
    // Cancels the progress dialog for "Downloading" as soon as it shows; reset to nullopt at 514
    // so later transfers run uncancelled.
    h.progress.cancelOnShow(QStringLiteral("Downloading"));
    get(root + "/pub/big.bin");
    h.progress.cancelOnShow(std::nullopt);
    EXPECT_GE(h.progress.shown(), 1);
    // The cancel is reported by exactly one box, the question built from "FtpGetFile" and 12017.
    EXPECT_EQ(h.boxes.texts(), QStringList{question("FtpGetFile", 12017)});
    EXPECT_EQ(readBytes(localDir / "big.bin"), "keep me");
    // Beside it at most the hidden part kept for resuming, which the file list leaves out.
    for (const std::string& name : entries(localDir)) {
        if (name != "big.bin") {
            // rfind at position 0 returning 0 is a prefix test: the only other name allowed starts
            // with ".tarvix-resume-".
            EXPECT_EQ(name.rfind(".tarvix-resume-", 0), 0u) << name;
            EXPECT_TRUE(
                h.w->File1->findItems(QString::fromStdString(name), Qt::MatchExactly).isEmpty());
        }
    }

    // A normal GET right after the cancel must succeed on the same connection.
    h.boxes.clear();
    get(root + "/pub/data.bin");
    EXPECT_TRUE(h.boxes.shown.empty()) << h.boxes.texts().join("|").toStdString();
    EXPECT_EQ(readBytes(localDir / "data.bin"), allBytes());
}

INSTANTIATE_TEST_SUITE_P(Servers, TransferTest,
                         ::testing::Values(ServerKind::Pyftpdlib, ServerKind::Vsftpd), KindName());
INSTANTIATE_TEST_SUITE_P(Servers, FailedDownloadTest,
                         ::testing::Values(ServerKind::Pyftpdlib, ServerKind::Vsftpd), KindName());

// The checks come in their order, each with its own text, before anything is sent.
TEST(TransferChecksTest, MessagesInOrder) {
    // No server and no session here: each check must fire before anything is sent.
    WindowHarness h;
    QTemporaryDir local;
    writeBytes(fs::path(local.path().toStdString()) / "a.txt", "a");
    h.w->File1->setPath(local.path());

    h.click(h.w->cmdGet);
    h.click(h.w->cmdPut);
    // Both buttons give the same report when there is no session.
    EXPECT_EQ(h.boxes.texts(), (QStringList{"Not in session", "Not in session"}));

    h.boxes.clear();
    // The session flag is set by hand and a tree is built with add, so the checks after the
    // session check are reached without a server.
    h.w->bActiveSession = -1;
    h.w->TreeView1->add(QString(), RemoteTree::kTopLevel, "srv", "root");
    h.w->TreeView1->add("srv", RemoteTree::kChild, "srv/f.txt", "leaf");
    h.w->TreeView1->add("srv", RemoteTree::kChild, "srv/pub", "closed");
    h.click(h.w->cmdGet);  // nothing selected
    h.click(h.w->cmdPut);
    h.select("srv/f.txt");
    selectLocal(*h.w, "a.txt");
    h.click(h.w->cmdPut);  // a file node is no target, whatever is selected locally
    h.select("srv/pub");
    // Clearing both the current item and the selection leaves no local file chosen while a folder
    // is the target.
    h.w->File1->setCurrentItem(nullptr);
    h.w->File1->clearSelection();
    h.click(h.w->cmdPut);
    // One message per click since 549, in click order.
    EXPECT_EQ(h.boxes.texts(), (QStringList{"Please select the item to GET!",
                                            "Please select a remote directory to PUT to!",
                                            "Please select a remote directory to PUT to!",
                                            "Please select a local file to put"}));
    // Every check's box is plain: OK only, no icon, and the application's title.
    for (const ShownBox& box : h.boxes.shown) {
        EXPECT_EQ(box.buttons, MsgButtons::Ok);
        EXPECT_EQ(box.icon, MsgIcon::None);
        EXPECT_EQ(box.title, "Tarvix FTP");
    }
}

}  // namespace
