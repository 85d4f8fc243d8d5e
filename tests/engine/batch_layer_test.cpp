// What a batch's items cost and leave behind on real FTP servers (pyftpdlib and vsftpd): the
// listing's facts spare round trips, uploads replace their targets safely and continue, and a
// connection keeps to its rate limits.
#include "FtpTestServer.h"
#include "platform/ScratchFolder.h"
#include "transfer/TransferBatch.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace tarvix::test {
namespace {

using namespace tarvix::net;
using tarvix::ui::BatchFailure;
using tarvix::ui::BatchItem;
using tarvix::ui::TransferBatch;
namespace fs = std::filesystem;

std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = char(generator());
    return bytes;
}

bool startsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

class BatchLayerTest : public ::testing::TestWithParam<ServerKind> {
protected:
    void SetUp() override {
        server_ = FtpTestServer::start(GetParam());
        session_ = InternetOpenA("test", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
        connection_ =
            InternetConnectA(session_, server_->address().c_str(), INTERNET_INVALID_PORT_NUMBER,
                             server_->user().c_str(), server_->password().c_str(),
                             INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0);
        ASSERT_NE(connection_, 0u) << GetLastError();
    }
    void TearDown() override {
        SetThreadProgressCallback({});
        InternetCloseHandle(session_);
    }
    // The commands the server logged after the first `from`.
    std::vector<std::string> commandsSince(std::size_t from) const {
        const auto all = server_->commandLog();
        return {all.begin() + long(std::min(from, all.size())), all.end()};
    }
    BatchItem upload(const std::string& name, bool continueUpload = false) const {
        BatchItem item{BatchItem::Kind::Upload, "/" + name, local_.file(name), 0, name};
        item.continueUpload = continueUpload;
        return item;
    }
    fs::path hidden(const std::string& name) const {
        return server_->root() / ("." + name + ".tarvix-upload");
    }

    std::unique_ptr<FtpTestServer> server_;
    ScratchFolder local_;
    HINTERNET session_ = 0;
    HINTERNET connection_ = 0;
};

// Planned from a listing, each small file costs EPSV and RETR alone on a warm connection (and
// MDTM where the listing's time is LIST's rounded one: vsftpd), and arrives whole with the
// server's exact time.
TEST_P(BatchLayerTest, KnownFactsCostTwoCommandsPerFile) {
    constexpr int kFiles = 6;
    for (int i = 0; i < kFiles; ++i) {
        const fs::path file = server_->root() / "small" / ("f" + std::to_string(i));
        writeBytes(file, randomBytes(3000 + std::size_t(i), unsigned(i)));
        fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(50 + i));
    }
    std::vector<BatchItem> items;
    ASSERT_FALSE(TransferBatch::planDownload(connection_, "/small", local_.file("small"), items));
    ASSERT_EQ(items.size(), std::size_t(kFiles) + 1);
    BatchFailure failure;
    // The folder, and a first file that warms the connection (type, folder).
    ASSERT_TRUE(TransferBatch::run(connection_, items[0], FTP_TRANSFER_TYPE_BINARY, failure));
    ASSERT_TRUE(TransferBatch::run(connection_, items[1], FTP_TRANSFER_TYPE_BINARY, failure));
    const std::size_t before = server_->commandLog().size();
    for (std::size_t i = 2; i < items.size(); ++i)
        ASSERT_TRUE(TransferBatch::run(connection_, items[i], FTP_TRANSFER_TYPE_BINARY, failure))
            << failure.error << " " << failure.detail;
    const auto commands = commandsSince(before);
    const bool mlsd = GetParam() == ServerKind::Pyftpdlib;
    EXPECT_EQ(commands.size(), (mlsd ? 2 : 3) * (items.size() - 2))
        << ::testing::PrintToString(commands);
    for (const std::string& command : commands)
        EXPECT_TRUE(startsWith(command, "EPSV") || startsWith(command, "RETR") ||
                    (!mlsd && startsWith(command, "MDTM")))
            << command;
    for (std::size_t i = 1; i < items.size(); ++i) {
        const fs::path remote = server_->root() / items[i].remotePath.substr(1);
        EXPECT_EQ(readBytes(items[i].localPath), readBytes(remote)) << items[i].name;
        struct stat theirs {
        }, ours{};
        ASSERT_EQ(::stat(remote.c_str(), &theirs), 0);
        ASSERT_EQ(::stat(items[i].localPath.c_str(), &ours), 0);
        EXPECT_EQ(ours.st_mtime, theirs.st_mtime) << items[i].name;
    }
}

// The file changed after the listing: fewer or more bytes than it said fail as a cut transfer,
// and nothing appears under the real name.
TEST_P(BatchLayerTest, BytesOtherThanTheListingSaidFail) {
    for (const long difference : {-100L, 100L}) {
        SCOPED_TRACE(difference);
        const fs::path remote = server_->root() / "changing";
        writeBytes(remote, randomBytes(5000, 1));
        std::vector<BatchItem> items;
        ASSERT_FALSE(TransferBatch::planDownload(connection_, "/", local_.file("into"), items));
        const auto file = std::find_if(items.begin(), items.end(), [](const BatchItem& item) {
            return item.name == "changing";
        });
        ASSERT_NE(file, items.end());
        ASSERT_EQ(file->size, 5000u);
        writeBytes(remote, randomBytes(std::size_t(5000 + difference), 2));
        BatchFailure failure;
        ASSERT_TRUE(TransferBatch::run(connection_, items[0], FTP_TRANSFER_TYPE_BINARY, failure));
        EXPECT_FALSE(TransferBatch::run(connection_, *file, FTP_TRANSFER_TYPE_BINARY, failure));
        EXPECT_EQ(failure.error, ERROR_INTERNET_CONNECTION_ABORTED);
        EXPECT_FALSE(fs::exists(file->localPath));
        fs::remove_all(local_.file("into"));
    }
}

constexpr std::size_t kBig = 6u << 20;

// The target keeps its old bytes while the new ones travel under the hidden name, then holds
// the new ones whole; no hidden file stays behind.
TEST_P(BatchLayerTest, UploadReplacesThroughTheHiddenName) {
    const std::string oldBytes = randomBytes(1000, 1), newBytes = randomBytes(kBig, 2);
    writeBytes(server_->root() / "target", oldBytes);
    writeBytes(local_.file("target"), newBytes);
    bool seenMidway = false;
    SetThreadProgressCallback([&](std::uint64_t done, std::uint64_t total) {
        if (!seenMidway && done > total / 3 && done < total) {
            seenMidway = true;
            EXPECT_EQ(readBytes(server_->root() / "target"), oldBytes);
            EXPECT_TRUE(fs::exists(hidden("target")));
        }
        return true;
    });
    const std::size_t before = server_->commandLog().size();
    BatchFailure failure;
    ASSERT_TRUE(
        TransferBatch::run(connection_, upload("target"), FTP_TRANSFER_TYPE_BINARY, failure))
        << failure.error << " " << failure.detail;
    EXPECT_TRUE(seenMidway);
    EXPECT_TRUE(readBytes(server_->root() / "target") == newBytes);
    EXPECT_FALSE(fs::exists(hidden("target")));
    const auto commands = commandsSince(before);
    const auto has = [&](const char* verb) {
        return std::any_of(commands.begin(), commands.end(),
                           [&](const std::string& c) { return startsWith(c, verb); });
    };
    EXPECT_TRUE(has("RNFR") && has("RNTO")) << ::testing::PrintToString(commands);
}

// Files going up into one folder on a warm connection change no folder: each costs EPSV, STOR,
// SIZE (its length), MFMT where offered, RNFR, RNTO, and nothing more.
TEST_P(BatchLayerTest, UploadsIntoOneFolderCostNoFolderChange) {
    constexpr int kFiles = 4;
    fs::create_directories(server_->root() / "up");
    const auto into = [this](int i) {
        const std::string name = "u" + std::to_string(i);
        return BatchItem{BatchItem::Kind::Upload, "/up/" + name, local_.file(name), 0, name};
    };
    for (int i = 0; i <= kFiles; ++i)
        writeBytes(local_.file("u" + std::to_string(i)), randomBytes(2000, unsigned(i)));
    BatchFailure failure;
    ASSERT_TRUE(TransferBatch::run(connection_, into(0), FTP_TRANSFER_TYPE_BINARY, failure));
    const std::size_t before = server_->commandLog().size();
    for (int i = 1; i <= kFiles; ++i)
        ASSERT_TRUE(TransferBatch::run(connection_, into(i), FTP_TRANSFER_TYPE_BINARY, failure))
            << failure.error << " " << failure.detail;
    const auto commands = commandsSince(before);
    const bool mfmt = GetParam() == ServerKind::Pyftpdlib;
    EXPECT_EQ(commands.size(), std::size_t((mfmt ? 6 : 5) * kFiles))
        << ::testing::PrintToString(commands);
    for (const std::string& command : commands)
        EXPECT_FALSE(startsWith(command, "CWD")) << command;
    for (int i = 1; i <= kFiles; ++i)
        EXPECT_EQ(readBytes(server_->root() / "up" / ("u" + std::to_string(i))),
                  readBytes(local_.file("u" + std::to_string(i))));
}

// A cancel removes what reached the server under the hidden name; the target is untouched.
TEST_P(BatchLayerTest, CancelledUploadLeavesTheTargetAsItWas) {
    const std::string oldBytes = randomBytes(1000, 1);
    writeBytes(server_->root() / "target", oldBytes);
    writeBytes(local_.file("target"), randomBytes(kBig, 2));
    SetThreadProgressCallback(
        [&](std::uint64_t done, std::uint64_t total) { return done < total / 2; });
    BatchFailure failure;
    EXPECT_FALSE(
        TransferBatch::run(connection_, upload("target"), FTP_TRANSFER_TYPE_BINARY, failure));
    EXPECT_EQ(failure.error, ERROR_INTERNET_OPERATION_CANCELLED);
    EXPECT_EQ(readBytes(server_->root() / "target"), oldBytes);
    EXPECT_FALSE(fs::exists(hidden("target")));
}

// A hidden file a cut upload left (its first bytes) is continued from its end; one larger than
// the local file is no part of it, and the upload starts afresh.
TEST_P(BatchLayerTest, UploadContinuesTheHiddenFile) {
    struct Case {
        const char* name;
        std::size_t left;
        bool continued;
    };
    for (const Case& c : {Case{"half", kBig / 2, true}, Case{"larger", kBig + 10, false}}) {
        SCOPED_TRACE(c.name);
        const std::string bytes = randomBytes(kBig, 3);
        writeBytes(local_.file(c.name), bytes);
        writeBytes(hidden(c.name), c.continued ? bytes.substr(0, c.left) : randomBytes(c.left, 4));
        const std::size_t before = server_->commandLog().size();
        BatchFailure failure;
        ASSERT_TRUE(TransferBatch::run(connection_, upload(c.name, true), FTP_TRANSFER_TYPE_BINARY,
                                       failure))
            << failure.error << " " << failure.detail;
        EXPECT_TRUE(readBytes(server_->root() / c.name) == bytes);
        EXPECT_FALSE(fs::exists(hidden(c.name)));
        const auto commands = commandsSince(before);
        const bool rest = std::any_of(commands.begin(), commands.end(), [&](const std::string& x) {
            return x == "REST " + std::to_string(c.left) || startsWith(x, "APPE");
        });
        EXPECT_EQ(rest, c.continued) << ::testing::PrintToString(commands);
    }
}

// A limited upload's progress never runs ahead of the limit's budget by more than a buffer.
// (A limited download has no such bound to show: libcurl 7.88 first reads all that waits in the
// socket's buffers, megabytes on loopback, and makes up for it by pausing later.)
TEST_P(BatchLayerTest, UploadLimitHoldsProgressToTheBudget) {
    constexpr DWORD kLimit = 512 * 1024;
    constexpr std::uint64_t kSlack = 512 * 1024;
    writeBytes(local_.file("up"), randomBytes(2u << 20, 5));
    ASSERT_TRUE(InternetSetOptionA(connection_, INTERNET_OPTION_TARVIX_UPLOAD_LIMIT, &kLimit,
                                   sizeof kLimit));
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t mostAhead = 0;
    SetThreadProgressCallback([&](std::uint64_t done, std::uint64_t) {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double budget = seconds * kLimit;
        if (double(done) > budget)
            mostAhead = std::max(mostAhead, std::uint64_t(double(done) - budget));
        return true;
    });
    ASSERT_TRUE(
        FtpPutFileA(connection_, local_.file("up").c_str(), "/up", FTP_TRANSFER_TYPE_BINARY, 0))
        << GetLastError();
    EXPECT_LE(mostAhead, kSlack);
}

INSTANTIATE_TEST_SUITE_P(Servers, BatchLayerTest,
                         ::testing::Values(ServerKind::Pyftpdlib, ServerKind::Vsftpd), KindName());

}  // namespace
}  // namespace tarvix::test
