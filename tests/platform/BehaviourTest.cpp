// One behaviour behind the layer's calls, whichever protocol the server speaks: the same
// operations against FTP (pyftpdlib, vsftpd), FTP over TLS (pyftpdlib) and SFTP (OpenSSH).
#include "LayerSession.h"
#include "ScratchFolder.h"

#include "FtpTestServer.h"
#include "ScopedEnv.h"
#include "SshTestServer.h"
#include "platform/files/ResumeStore.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tarvix::test {
namespace {

using namespace tarvix::net;
namespace fs = std::filesystem;

// Each test runs once against each of these setups: FTP from two server programs, FTP with
// explicit TLS, and SFTP from an SSH server.
enum class Served { Ftp, FtpVsftpd, Ftps, Sftp };

// These names become the suffix of each test instance and appear in failure messages, so they must
// stay valid gtest names made of letters, digits and underscores; "unknown" is reached only for a
// value outside the enum.
std::string servedName(Served served) {
    switch (served) {
        case Served::Ftp:
            return "ftp_pyftpdlib";
        case Served::FtpVsftpd:
            return "ftp_vsftpd";
        case Served::Ftps:
            return "ftps_pyftpdlib";
        case Served::Sftp:
            return "sftp_openssh";
    }
    return "unknown";
}

// gtest finds PrintTo by argument-dependent lookup, so parameter values print as these names
// instead of raw enum numbers.
void PrintTo(Served served, std::ostream* out) {
    *out << servedName(served);
}

// Bytes of a size that needs many reads, each MiB told apart.
std::string payload(std::size_t size) {
    // The fixed seed makes every call with the same size give the same bytes; each byte is the top
    // 8 bits of a linear congruential step.
    std::string bytes(size, '\0');
    std::uint32_t state = 12345;
    for (char& c : bytes) {
        state = state * 1664525u + 1013904223u;
        c = char(state >> 24);
    }
    // The offset overwrites the first 8 bytes of each MiB, so a MiB written at the wrong place
    // after a resume no longer matches; for 300000 bytes only offset 0 fits.
    for (std::size_t at = 0; at + 8 <= size; at += 1u << 20)
        std::memcpy(bytes.data() + at, &at, 8);
    return bytes;
}

// Lists the resume parts in `folder` that ResumeStore recognises by name, without descending into
// subfolders; tests expect one after a stopped download and none after a finished one.
std::vector<fs::path> partials(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(folder))
        if (ResumeStore::isPartialName(e.path().filename()))
            out.push_back(e.path());
    return out;
}

// Each test gets a fresh server and a connected LayerSession, with data and cache homes inside its
// own scratch folder, so resume records never carry from one test to the next.
class Behaviour : public ::testing::TestWithParam<Served> {
protected:
    // The environment and the trust callback are in place before connect; the early return keeps
    // an SFTP run from also starting an FTP server, and a failed ASSERT ends the test here.
    void SetUp() override {
        dataHome_.emplace("XDG_DATA_HOME", (settings_.path() / "data").string());
        cacheHome_.emplace("XDG_CACHE_HOME", (settings_.path() / "cache").string());
        // SFTP asks about the unknown host key; FTPS's certificate verifies by the test CA.
        SetThreadTrustCallback([](const TrustQuestion&) { return true; });
        if (GetParam() == Served::Sftp) {
            ssh_ = SshTestServer::start();
            home_.emplace("HOME", ssh_->clientHome().string());
            // An empty SSH_AUTH_SOCK hides any running SSH agent from the client.
            noAgent_.emplace("SSH_AUTH_SOCK", "");
            // A zero handle means the connection failed; lastError then supplies the reason for
            // the failure message.
            ASSERT_NE(layer_.connect(ssh_->address(), ssh_->user(), ssh_->password()), 0u)
                << layer_.lastError();
            return;
        }
        ServerOptions options;
        options.readOnlyFolder = false;  // the login folder holds what each test puts there
        options.tls = GetParam() == Served::Ftps ? TlsKind::Explicit : TlsKind::None;
        ftp_ = FtpTestServer::start(
            GetParam() == Served::FtpVsftpd ? ServerKind::Vsftpd : ServerKind::Pyftpdlib, options);
        // The CA file exists only once the server has started, so this variable is set after start
        // and only for FTPS.
        if (GetParam() == Served::Ftps)
            ca_.emplace("TARVIX_CA_FILE", ftp_->caFile().string());
        ASSERT_NE(layer_.connect(ftp_->address(), ftp_->user(), ftp_->password()), 0u)
            << layer_.lastError();
    }
    // Both callbacks are cleared because tests install lambdas that capture their locals by
    // reference; left in place, they would outlive the test on this thread.
    void TearDown() override {
        SetThreadProgressCallback({});
        SetThreadTrustCallback({});
    }

    // The login folder on the server's disk.
    fs::path remote() const { return ssh_ ? ssh_->home() : ftp_->root(); }
    // What the test put on the server's disk belongs to the user the server acts for.
    void handOver() const {
        if (ssh_)
            ssh_->giveToUser(ssh_->home());
    }
    // Makes any missing parent folders, writes the bytes, gives them to the server's user and
    // returns the path so callers can set its time.
    fs::path serverFile(const std::string& name, const std::string& bytes) {
        const fs::path path = remote() / name;
        fs::create_directories(path.parent_path());
        writeBytes(path, bytes);
        handOver();
        return path;
    }
    // vsftpd has no MFMT: its copy of an upload keeps the time it was written.
    bool serverTakesUploadTime() const { return GetParam() != Served::FtpVsftpd; }

    HINTERNET connection() const { return layer_.connection(); }
    BOOL get(const std::string& remoteName, const std::string& local) {
        return FtpGetFileA(connection(), remoteName.c_str(), local.c_str(), 0, 0,
                           FTP_TRANSFER_TYPE_BINARY, 0);
    }
    BOOL put(const std::string& local, const std::string& remoteName) {
        return FtpPutFileA(connection(), local.c_str(), remoteName.c_str(),
                           FTP_TRANSFER_TYPE_BINARY, 0);
    }
    // The buffer holds 1024 bytes and `length` is in-out; if the call fails, the EXPECT records it
    // and the zeroed buffer gives an empty string.
    std::string currentFolder() const {
        char folder[1024] = {};
        DWORD length = sizeof folder;
        EXPECT_TRUE(FtpGetCurrentDirectoryA(connection(), folder, &length));
        return folder;
    }
    // Counts records in the resume folder under the cache home set in SetUp; a missing folder
    // counts as zero records.
    std::size_t resumeRecords() const {
        const fs::path folder = settings_.path() / "cache" / "tarvix-ftp" / "resume";
        if (!fs::exists(folder))
            return 0;
        return std::size_t(std::distance(fs::directory_iterator(folder), {}));
    }

    ScratchFolder settings_;
    ScratchFolder local_;
    std::optional<ScopedEnv> dataHome_, cacheHome_, home_, noAgent_, ca_;
    std::unique_ptr<FtpTestServer> ftp_;
    std::unique_ptr<SshTestServer> ssh_;
    // layer_ is declared last, so it is destroyed first, while the servers, environment values and
    // scratch folders still exist.
    LayerSession layer_;
};

TEST_P(Behaviour, ListsAndChangesFolder) {
    serverFile("sub/a.txt", "hello");
    fs::create_directories(remote() / "sub" / "inner");
    handOver();
    const std::string top = currentFolder();

    ASSERT_TRUE(FtpSetCurrentDirectoryA(connection(), "sub")) << GetLastError();
    // Servers may report "/" as the login folder; appending "/sub" would then give "//sub", so "/"
    // becomes empty. A top of "/" gives "/sub", a top of "/home/u" gives "/home/u/sub".
    EXPECT_EQ(currentFolder(), (top == "/" ? "" : top) + "/sub");
    const Listing listing = layer_.list();
    ASSERT_EQ(listing.firstError, ERROR_SUCCESS);
    std::vector<std::string> names = listing.names();
    // Sorted because the order of a listing depends on the server.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "inner"}));
    const WIN32_FIND_DATAA* file = listing.find("a.txt");
    ASSERT_TRUE(file);
    // Five bytes, the length of "hello".
    EXPECT_EQ(file->nFileSizeLow, 5u);
    EXPECT_FALSE(file->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_TRUE(listing.find("inner")->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);

    ASSERT_TRUE(FtpSetCurrentDirectoryA(connection(), "..")) << GetLastError();
    EXPECT_EQ(currentFolder(), top);
}

// Progress of a listing counts bytes that came, as a transfer's does, not entries.
TEST_P(Behaviour, ListingProgressCountsBytes) {
    const std::string longName(60, 'n');
    std::size_t nameBytes = 0;
    for (int i = 0; i < 3; ++i) {
        serverFile(longName + std::to_string(i), "x");
        // Each name is 61 characters, 60 'n' plus one digit, so three give 183 bytes. Since every
        // listing line holds its name and more, this is a floor for the bytes reported.
        nameBytes += longName.size() + 1;
    }
    std::uint64_t done = 0;
    SetThreadProgressCallback([&](std::uint64_t bytes, std::uint64_t) {
        // The maximum is kept because the callback may be called many times with running totals.
        done = std::max(done, bytes);
        return true;
    });
    const Listing listing = layer_.list();
    ASSERT_EQ(listing.firstError, ERROR_SUCCESS);
    EXPECT_EQ(listing.entries.size(), 3u);
    EXPECT_GE(done, nameBytes);
}

TEST_P(Behaviour, GetAndPutCarryBytesAndModificationTimes) {
    const std::string bytes = payload(300'000);
    // The server file gets a known time before the download, so the local copy must come out with
    // exactly that time.
    setTime(serverFile("down.bin", bytes), 1'300'000'000);
    ASSERT_TRUE(get("down.bin", local_.file("down.bin"))) << GetLastError();
    EXPECT_EQ(readBytes(local_.path() / "down.bin"), bytes);
    EXPECT_EQ(timeOf(local_.path() / "down.bin"), 1'300'000'000);

    // The upload differs from the download by its tail, so the server copy cannot be mistaken for
    // down.bin.
    writeBytes(local_.path() / "up.bin", bytes + "tail");
    setTime(local_.path() / "up.bin", 1'000'000'000);
    ASSERT_TRUE(put(local_.file("up.bin"), "up.bin")) << GetLastError();
    EXPECT_EQ(readBytes(remote() / "up.bin"), bytes + "tail");
    if (serverTakesUploadTime()) {
        EXPECT_EQ(timeOf(remote() / "up.bin"), 1'000'000'000);
    }
}

TEST_P(Behaviour, AnInterruptedDownloadResumesWithTheMissingBytesOnly) {
    // libcurl asks the progress callback only between large reads: a big file, so the stop
    // comes well before the end.
    const std::string bytes = payload(96u << 20);
    setTime(serverFile("big.bin", bytes), 1'300'000'000);
    const std::string target = local_.file("big.bin");
    std::uint64_t seen = 0;
    // The first get is stopped at the first report of 1 MiB or more; setting stopAt to 0 later
    // lets every report through.
    std::uint64_t stopAt = 1u << 20;
    SetThreadProgressCallback([&](std::uint64_t done, std::uint64_t) {
        seen = std::max(seen, done);
        return stopAt == 0 || done < stopAt;
    });
    EXPECT_FALSE(get("big.bin", target));
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_OPERATION_CANCELLED);
    EXPECT_FALSE(fs::exists(target));  // the target only ever whole
    // Exactly one part is expected, holding some bytes but not all, with one resume record
    // describing it.
    ASSERT_EQ(partials(local_.path()).size(), 1u);
    const std::uint64_t kept = fs::file_size(partials(local_.path())[0]);
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, bytes.size());
    EXPECT_EQ(resumeRecords(), 1u);

    stopAt = 0;
    seen = 0;
    ASSERT_TRUE(get("big.bin", target)) << GetLastError();
    EXPECT_TRUE(readBytes(target) == bytes);
    // `seen` counts only this call's bytes, so staying at or below size minus kept shows the kept
    // bytes were not fetched again.
    EXPECT_LE(seen, bytes.size() - kept);
    EXPECT_TRUE(partials(local_.path()).empty());
    EXPECT_EQ(resumeRecords(), 0u);
    EXPECT_EQ(timeOf(target), 1'300'000'000);
}

TEST_P(Behaviour, AChangedServerFileIsFetchedWhole) {
    const std::string bytes = payload(48u << 20);
    setTime(serverFile("big.bin", bytes), 1'300'000'000);
    const std::string target = local_.file("big.bin");
    SetThreadProgressCallback([](std::uint64_t done, std::uint64_t) { return done < (1u << 20); });
    EXPECT_FALSE(get("big.bin", target));
    ASSERT_EQ(partials(local_.path()).size(), 1u);

    // Same size, another time: the part belongs to a file the server no longer has.
    std::string changed = bytes;
    // Byte 10 changes while the size stays the same; together with the new time, the part left
    // earlier no longer matches the server file.
    changed[10] ^= 0x55;
    setTime(serverFile("big.bin", changed), 1'400'000'000);
    std::uint64_t seen = 0;
    SetThreadProgressCallback([&](std::uint64_t done, std::uint64_t) {
        seen = std::max(seen, done);
        return true;
    });
    ASSERT_TRUE(get("big.bin", target)) << GetLastError();
    EXPECT_TRUE(readBytes(target) == changed);
    // Progress reaching the full size shows the download started over instead of resuming.
    EXPECT_EQ(seen, changed.size());
    EXPECT_TRUE(partials(local_.path()).empty());
}

TEST_P(Behaviour, MakesRenamesAndDeletesFoldersAndFiles) {
    ASSERT_TRUE(FtpCreateDirectoryA(connection(), "made")) << GetLastError();
    EXPECT_TRUE(fs::is_directory(remote() / "made"));
    ASSERT_TRUE(FtpRenameFileA(connection(), "made", "moved")) << GetLastError();
    EXPECT_FALSE(fs::exists(remote() / "made"));
    EXPECT_TRUE(fs::is_directory(remote() / "moved"));

    serverFile("file.txt", "text");
    ASSERT_TRUE(FtpRenameFileA(connection(), "file.txt", "moved/renamed.txt")) << GetLastError();
    EXPECT_EQ(readBytes(remote() / "moved" / "renamed.txt"), "text");
    ASSERT_TRUE(FtpDeleteFileA(connection(), "moved/renamed.txt")) << GetLastError();
    EXPECT_FALSE(fs::exists(remote() / "moved" / "renamed.txt"));
    ASSERT_TRUE(FtpRemoveDirectoryA(connection(), "moved")) << GetLastError();
    EXPECT_FALSE(fs::exists(remote() / "moved"));
}

// What the server refuses is 12003, with its words for the reason.
TEST_P(Behaviour, RefusalsComeWithTheServersWords) {
    serverFile("file.txt", "text");
    serverFile("full/inside.txt", "x");
    fs::create_directories(remote() / "exists");
    handOver();
    const std::string target = local_.file("missing.bin");
    // Each row names a call that the server must refuse; the loop checks the error code and that
    // the server's reply, code 400 or above with text, is kept.
    const struct {
        const char* what;
        std::function<BOOL()> call;
    } refused[] = {
        {"get a missing file", [&] { return get("missing.bin", target); }},
        {"change to a missing folder",
         [&] { return FtpSetCurrentDirectoryA(connection(), "missing"); }},
        {"change to a file", [&] { return FtpSetCurrentDirectoryA(connection(), "file.txt"); }},
        {"delete a missing file", [&] { return FtpDeleteFileA(connection(), "missing.bin"); }},
        {"rename a missing file",
         [&] { return FtpRenameFileA(connection(), "missing.bin", "other.bin"); }},
        {"make a folder that exists", [&] { return FtpCreateDirectoryA(connection(), "exists"); }},
        {"remove a folder with files", [&] { return FtpRemoveDirectoryA(connection(), "full"); }},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.what);
        EXPECT_FALSE(row.call());
        EXPECT_EQ(GetLastError(), ERROR_INTERNET_EXTENDED_ERROR);
        const KeptReply reply = lastResponse();
        EXPECT_GE(reply.code, 400u);
        EXPECT_FALSE(reply.text.empty());
    }
    // The refused download made no local file, and the refused removal left the folder's contents
    // in place.
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(fs::exists(remote() / "full" / "inside.txt"));
    // Still usable after all of them.
    EXPECT_EQ(layer_.list().firstError, ERROR_SUCCESS);
}

// A progress callback that says no stops the call with 12017 and leaves the target as it was.
TEST_P(Behaviour, ACancelLeavesTheTargetAsItWas) {
    serverFile("down.bin", payload(4u << 20));
    writeBytes(local_.path() / "down.bin", "older");
    // Returning false at the very first report cancels before anything is written to the target.
    SetThreadProgressCallback([](std::uint64_t, std::uint64_t) { return false; });
    EXPECT_FALSE(get("down.bin", local_.file("down.bin")));
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_OPERATION_CANCELLED);
    EXPECT_EQ(readBytes(local_.path() / "down.bin"), "older");

    // Listings report progress through the same callback, so the refusing callback also cancels a
    // listing.
    EXPECT_EQ(layer_.list().firstError, ERROR_INTERNET_OPERATION_CANCELLED);

    // The next call goes ahead as usual.
    SetThreadProgressCallback({});
    ASSERT_TRUE(get("down.bin", local_.file("down.bin"))) << GetLastError();
    EXPECT_EQ(fs::file_size(local_.path() / "down.bin"), 4u << 20);
}

// The lambda turns each parameter into the instance suffix, for example
// "Behaviour/ftps_pyftpdlib".
INSTANTIATE_TEST_SUITE_P(Servers, Behaviour,
                         ::testing::Values(Served::Ftp, Served::FtpVsftpd, Served::Ftps,
                                           Served::Sftp),
                         [](const auto& info) { return servedName(info.param); });

}  // namespace
}  // namespace tarvix::test
