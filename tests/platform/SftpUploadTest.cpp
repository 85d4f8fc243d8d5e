// Uploads over SFTP against OpenSSH's sshd on loopback: safe replace through the hidden name,
// cancelled and continued uploads, and the connection's rate limits.
#include "LayerSession.h"
#include "ScratchFolder.h"

#include "ScopedEnv.h"
#include "ScriptedSftpServer.h"
#include "SshTestServer.h"
#include "TestFiles.h"
#include "platform/sftp/SftpConnection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>

namespace tarvix::test {
namespace {

using namespace tarvix::net;
namespace fs = std::filesystem;

constexpr std::size_t kBig = 6u << 20;
constexpr DWORD kSafe = FTP_TRANSFER_TYPE_BINARY | FTP_TRANSFER_SAFE_REPLACE;

class SftpUploadTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = SshTestServer::start();
        data_.emplace("XDG_DATA_HOME", (files_.path() / "data").string());
        home_.emplace("HOME", server_->clientHome().string());
        noAgent_.emplace("SSH_AUTH_SOCK", "");
        SetThreadTrustCallback([](const TrustQuestion&) { return true; });
        ASSERT_NE(layer_.connect(server_->address(), server_->user(), server_->password()), 0u)
            << layer_.lastError();
    }
    void TearDown() override {
        SetThreadTrustCallback({});
        SetThreadProgressCallback({});
    }
    fs::path onServer(const std::string& name) const { return server_->home() / name; }
    fs::path hidden(const std::string& name) const {
        return onServer("." + name + ".tarvix-upload");
    }
    void serverFile(const std::string& name, const std::string& bytes) {
        writeBytes(onServer(name), bytes);
        server_->giveToUser(server_->home());
    }
    std::string localFile(const std::string& name, const std::string& bytes) {
        writeBytes(local_.path() / name, bytes);
        return local_.file(name);
    }
    BOOL put(const std::string& local, const std::string& remote, DWORD flags = kSafe) {
        return FtpPutFileA(layer_.connection(), local.c_str(), remote.c_str(), flags, 0);
    }
    // Nothing but the names given is in the home folder (no hidden or set-aside file).
    void expectOnly(std::vector<std::string> names) const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(server_->home()))
            if (entry.path().filename().string().front() != '.' ||
                entry.path().filename().string().find("tarvix") != std::string::npos)
                found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(found, names);
    }

    ScratchFolder local_, files_;
    std::unique_ptr<SshTestServer> server_;
    std::optional<ScopedEnv> data_, home_, noAgent_;
    LayerSession layer_;
};

// The real name keeps its old bytes (or stays absent) while the new ones travel under the
// hidden name, then holds the new ones whole with the local file's time; sshd will not rename
// over an existing file, so the old one steps aside for a moment and is removed.
TEST_F(SftpUploadTest, SafeReplaceKeepsTheOldBytesUntilTheEnd) {
    for (const bool existing : {true, false}) {
        SCOPED_TRACE(existing);
        const std::string name = existing ? "target" : "fresh";
        const std::string oldBytes = binaryPayload(1000, 1), newBytes = binaryPayload(kBig, 2);
        if (existing)
            serverFile(name, oldBytes);
        const std::string local = localFile(name, newBytes);
        // Whole seconds: SFTP version 3 carries no more.
        fs::last_write_time(local, std::chrono::floor<std::chrono::seconds>(
                                       fs::file_time_type::clock::now() - std::chrono::hours(30)));
        bool seenMidway = false;
        SetThreadProgressCallback([&](std::uint64_t done, std::uint64_t total) {
            if (!seenMidway && done > total / 3 && done < total) {
                seenMidway = true;
                EXPECT_TRUE(fs::exists(hidden(name)));
                if (existing)
                    EXPECT_EQ(readBytes(onServer(name)), oldBytes);
                else
                    EXPECT_FALSE(fs::exists(onServer(name)));
            }
            return true;
        });
        ASSERT_TRUE(put(local, name)) << GetLastError();
        EXPECT_TRUE(seenMidway);
        EXPECT_TRUE(readBytes(onServer(name)) == newBytes);
        EXPECT_EQ(fs::last_write_time(onServer(name)), fs::last_write_time(local));
    }
    expectOnly({"fresh", "target"});
}

// A folder holding the target's name is never moved aside: the upload is refused and the
// folder stays where it was, with what it holds.
TEST_F(SftpUploadTest, AFolderInTheWayIsRefusedAndKept) {
    serverFile("taken/inside", "kept");
    const std::string local = localFile("taken", "new bytes");
    EXPECT_FALSE(put(local, "taken"));
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_EXTENDED_ERROR);
    EXPECT_EQ(readBytes(onServer("taken/inside")), "kept");
    expectOnly({"taken"});
}

// A cancel removes what reached the server under the hidden name; the target is untouched.
TEST_F(SftpUploadTest, CancelledUploadLeavesTheTargetAsItWas) {
    const std::string oldBytes = binaryPayload(1000, 1);
    serverFile("target", oldBytes);
    const std::string local = localFile("target", binaryPayload(kBig, 2));
    SetThreadProgressCallback(
        [&](std::uint64_t done, std::uint64_t total) { return done < total / 2; });
    EXPECT_FALSE(put(local, "target"));
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_OPERATION_CANCELLED);
    EXPECT_EQ(readBytes(onServer("target")), oldBytes);
    expectOnly({"target"});
    // The connection goes on.
    SetThreadProgressCallback({});
    ASSERT_TRUE(put(local, "target")) << GetLastError();
    EXPECT_TRUE(readBytes(onServer("target")) == readBytes(local));
}

// A hidden file a cut upload left (its first bytes) is continued from its end; one larger than
// the local file is no part of it, and the upload starts afresh. Either way the result is
// byte-identical.
TEST_F(SftpUploadTest, UploadContinuesTheHiddenFile) {
    struct Case {
        const char* name;
        std::size_t left;
        bool continued;
    };
    for (const Case& c : {Case{"half", kBig / 2, true}, Case{"larger", kBig + 10, false}}) {
        SCOPED_TRACE(c.name);
        const std::string bytes = binaryPayload(kBig, 3);
        const std::string local = localFile(c.name, bytes);
        serverFile(hidden(c.name).filename().string(),
                   c.continued ? bytes.substr(0, c.left) : binaryPayload(c.left, 4));
        std::uint64_t sent = 0;
        SetThreadProgressCallback([&](std::uint64_t done, std::uint64_t) {
            sent = std::max(sent, done);
            return true;
        });
        ASSERT_TRUE(put(local, c.name, kSafe | FTP_TRANSFER_CONTINUE)) << GetLastError();
        EXPECT_TRUE(readBytes(onServer(c.name)) == bytes);
        EXPECT_EQ(sent, c.continued ? kBig - c.left : kBig);
        EXPECT_FALSE(fs::exists(hidden(c.name)));
    }
}

// With a limit, a transfer's progress never runs ahead of what the time so far allows (give or
// take one buffer).
TEST_F(SftpUploadTest, LimitsHoldProgressToTheBudget) {
    constexpr DWORD kLimit = 512 * 1024;
    constexpr std::uint64_t kSlack = 512 * 1024;
    const std::string bytes = binaryPayload(2u << 20, 5);
    serverFile("down", bytes);
    const std::string up = localFile("up", bytes);
    for (const bool upload : {true, false}) {
        SCOPED_TRACE(upload);
        const DWORD option =
            upload ? INTERNET_OPTION_TARVIX_UPLOAD_LIMIT : INTERNET_OPTION_TARVIX_DOWNLOAD_LIMIT;
        ASSERT_TRUE(InternetSetOptionA(layer_.connection(), option, &kLimit, sizeof kLimit));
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
        if (upload) {
            ASSERT_TRUE(put(up, "up")) << GetLastError();
            EXPECT_TRUE(readBytes(onServer("up")) == bytes);
        } else {
            ASSERT_TRUE(FtpGetFileA(layer_.connection(), "down", local_.file("down").c_str(), 0, 0,
                                    FTP_TRANSFER_TYPE_BINARY, 0))
                << GetLastError();
            EXPECT_TRUE(readBytes(local_.path() / "down") == bytes);
        }
        EXPECT_LE(mostAhead, kSlack);
    }
}

// A server without any rename (paramiko's default): safe replace goes the plain way, to the
// real name, and leaves no hidden file; so do later uploads on the connection.
TEST(SftpNoRenameTest, SafeReplaceGoesThePlainWay) {
    const auto server = ScriptedSftpServer::start();
    ScratchFolder files, local;
    const ScopedEnv home("HOME", files.path().string());
    const ScopedEnv data("XDG_DATA_HOME", (files.path() / "data").string());
    SetThreadTrustCallback([](const TrustQuestion&) { return true; });
    ConnectionSettings settings;
    settings.endpoint = *ServerAddress::parse("127.0.0.1", std::uint16_t(server->port()));
    settings.user = "user";
    settings.password = "any";
    settings.protocol = Protocol::Sftp;
    SftpConnection connection(settings);
    ASSERT_EQ(connection.changeFolder("/drop", nullptr).error, ERROR_SUCCESS);
    for (const unsigned seed : {1u, 2u}) {
        SCOPED_TRACE(seed);
        const std::string bytes = binaryPayload(300'000 + seed, seed);
        writeBytes(local.path() / "up", bytes);
        const auto sent = connection.upload(local.file("up"), "file", false, nullptr,
                                            {.safeReplace = true, .continueUpload = false});
        ASSERT_EQ(sent.error, ERROR_SUCCESS) << (sent.reply ? sent.reply->text : sent.detail);
        std::vector<RemoteEntry> entries;
        ASSERT_EQ(connection.list(entries, false, nullptr).error, ERROR_SUCCESS);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].name, "file");
        ASSERT_EQ(
            connection.download("file", local.file("back"), false, false, false, nullptr).error,
            ERROR_SUCCESS);
        EXPECT_TRUE(readBytes(local.path() / "back") == bytes);
    }
    SetThreadTrustCallback({});
}

}  // namespace
}  // namespace tarvix::test
