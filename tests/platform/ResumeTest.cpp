// Interrupted binary downloads resume with only the missing bytes, on real servers; times of
// downloaded and uploaded files follow the other side.
#include "LayerSession.h"
#include "ScratchFolder.h"

#include "FtpTestServer.h"
#include "ScopedEnv.h"
#include "platform/files/ResumeStore.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

// environ is handed to posix_spawn so the child gets this process's current environment.
extern char** environ;

namespace tarvix::test {
namespace {

using namespace tarvix::net;
namespace fs = std::filesystem;

// Random bytes, each MiB told apart by its number: quick to make even at hundreds of MiB.
std::string pattern(std::size_t size, int seed) {
    // One 1 MiB block of pseudo-random bytes is made once and reused; per block only its first
    // eight bytes change, which keeps hundreds of MiB cheap.
    constexpr std::size_t kBlock = 1u << 20;
    std::string block(kBlock, '\0');
    // The seed is mixed into the starting state, so each seed gives its own block.
    std::uint32_t state = std::uint32_t(seed) * 2654435761u + 7;
    for (char& c : block) {
        state = state * 1664525u + 1013904223u;
        // Each byte is the top 8 bits of the state after a multiply-add step.
        c = char(state >> 24);
    }
    std::string bytes;
    bytes.reserve(size);
    // n counts blocks and is copied over the block's first sizeof n bytes, so no two MiB are equal
    // and data resumed at a wrong offset cannot match. Example: 2.5 MiB takes three appends, 1
    // MiB, 1 MiB and 0.5 MiB, stamped 0, 1 and 2.
    for (std::uint64_t n = 0; bytes.size() < size; ++n) {
        std::memcpy(block.data(), &n, sizeof n);
        // The last append is cut to what is still missing.
        bytes.append(block, 0, std::min(kBlock, size - bytes.size()));
    }
    return bytes;
}

// The REST commands in the log since `from` that start in the middle (a "REST 0" only asks
// whether the server can).
std::vector<std::uint64_t> restsSince(const std::vector<std::string>& log, std::size_t from) {
    // rfind(..., 0) == 0 tests for the "REST " prefix, and the number after it is parsed. Example:
    // {"REST 0", "RETR big.bin", "REST 1048576"} gives {1048576}.
    std::vector<std::uint64_t> out;
    for (std::size_t i = from; i < log.size(); ++i)
        if (log[i].rfind("REST ", 0) == 0 && std::stoull(log[i].substr(5)) != 0)
            out.push_back(std::stoull(log[i].substr(5)));
    return out;
}

// Lists the full path of every entry whose file name ResumeStore takes for a partial download.
// directory_iterator also yields fifos, symlinks and folders, so those are counted too.
std::vector<std::string> partials(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        if (ResumeStore::isPartialName(e.path().filename()))
            out.push_back(e.path());
    return out;
}

// Counts the resume records under the cache home. A missing resume folder counts as zero records.
std::size_t records(const fs::path& cache) {
    const fs::path folder = cache / "tarvix-ftp" / "resume";
    if (!fs::exists(folder))
        return 0;
    return std::size_t(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// Members are destroyed in reverse order: the session, then the server, the local folder, the
// environment change and last the cache folder.
class ResumeBase : public ::testing::Test {
protected:
    // The cache home points at the scratch cache before connecting, so resume records land where
    // records() looks. A failed ASSERT here is a fatal failure in SetUp, and the test body is then
    // skipped.
    void startWith(ServerKind kind) {
        cacheHome_.emplace("XDG_CACHE_HOME", cache_.path().string());
        server_ = FtpTestServer::start(kind);
        ASSERT_NE(layer_.connect(server_->address(), server_->user(), server_->password()), 0u);
    }
    // Clears this thread's progress callback so a callback that captured a finished test's locals
    // is never called again.
    void TearDown() override { SetThreadProgressCallback({}); }

    // Downloads `remote`; the progress callback stops it once `stopAt` bytes have come (0:
    // never). Returns the bytes the layer reported as fetched.
    std::uint64_t get(const std::string& remote, std::uint64_t stopAt, bool expectOk) {
        // seen keeps the largest byte count reported. The callback returns false once done reaches
        // stopAt, which cancels the transfer. Example: stopAt 1 MiB cancels at the first report of
        // at least 1048576.
        std::uint64_t seen = 0;
        SetThreadProgressCallback([&](std::uint64_t done, std::uint64_t) {
            seen = std::max(seen, done);
            return stopAt == 0 || done < stopAt;
        });
        const BOOL ok =
            FtpGetFileA(layer_.connection(), remote.c_str(), local_.file("big.bin").c_str(), 0, 0,
                        FTP_TRANSFER_TYPE_BINARY, 0);
        // The error is read straight after the download, before the callback is cleared.
        const DWORD error = GetLastError();
        SetThreadProgressCallback({});
        EXPECT_EQ(ok != 0, expectOk) << "error " << error;
        // A stopped download must fail as cancelled, not with some other error.
        if (!expectOk) {
            EXPECT_EQ(error, ERROR_INTERNET_OPERATION_CANCELLED);
        }
        return seen;
    }

    ScratchFolder cache_;
    // Optional so it is set only in startWith, once cache_ already exists.
    std::optional<ScopedEnv> cacheHome_;
    ScratchFolder local_;
    std::unique_ptr<FtpTestServer> server_;
    LayerSession layer_;
};

class Resume : public ResumeBase, public ::testing::WithParamInterface<ServerKind> {
protected:
    // Each Resume test runs once for every server kind listed at the instantiation.
    void SetUp() override { startWith(GetParam()); }
};

// A 96 MiB file with a server time. The first attempt is stopped at about 1 MiB; the second must
// send one REST at the part's size, fetch no more than the rest and end with the server's time.
TEST_P(Resume, ACancelledDownloadFetchesOnlyWhatIsMissingNextTime) {
    // libcurl asks the progress callback only between large reads: a big file, so the stop
    // comes well before the end.
    const std::string data = pattern(96u << 20, 1);
    writeBytes(server_->root() / "big.bin", data);
    setTime(server_->root() / "big.bin", 1'300'000'000);

    get("big.bin", 1u << 20, false);
    // A cancelled download leaves only its partial file and one record behind.
    EXPECT_FALSE(fs::exists(local_.path() / "big.bin"));  // the target only ever whole
    ASSERT_EQ(partials(local_.path()).size(), 1u);
    const std::uint64_t kept = fs::file_size(partials(local_.path())[0]);
    EXPECT_GT(kept, 0u);
    // The part holds some, but not all, of the file.
    EXPECT_LT(kept, data.size());
    EXPECT_EQ(records(cache_.path()), 1u);

    // Marks where the second attempt's commands begin, so restsSince sees only them.
    const std::size_t logBefore = server_->commandLog().size();
    const std::uint64_t fetched = get("big.bin", 0, true);
    EXPECT_EQ(readBytes(local_.path() / "big.bin"), data);
    EXPECT_EQ(restsSince(server_->commandLog(), logBefore), std::vector<std::uint64_t>{kept});
    // The bytes reported as fetched are at most the missing ones, so the kept bytes were not
    // fetched again.
    EXPECT_LE(fetched, data.size() - kept);
    // Used once: the part and its record are gone; the file has the server's time.
    EXPECT_TRUE(partials(local_.path()).empty());
    EXPECT_EQ(records(cache_.path()), 0u);
    EXPECT_EQ(timeOf(local_.path() / "big.bin"), 1'300'000'000);
}

// The file is replaced by one of the same 4 MiB with other bytes and another time. The part no
// longer fits: no REST is sent, the file comes whole and the part is gone.
TEST_P(Resume, AFileChangedOnTheServerIsFetchedWhole) {
    writeBytes(server_->root() / "big.bin", pattern(4u << 20, 1));
    get("big.bin", 2u << 20, false);
    ASSERT_EQ(partials(local_.path()).size(), 1u);
    // Same size, other bytes and another time.
    const std::string changed = pattern(4u << 20, 2);
    writeBytes(server_->root() / "big.bin", changed);
    setTime(server_->root() / "big.bin", 1'400'000'000);

    const std::size_t logBefore = server_->commandLog().size();
    get("big.bin", 0, true);
    EXPECT_EQ(readBytes(local_.path() / "big.bin"), changed);
    EXPECT_TRUE(restsSince(server_->commandLog(), logBefore).empty());
    EXPECT_TRUE(partials(local_.path()).empty());
}

// A child process downloads and is killed with SIGKILL, so it can run no cleanup. Its part must
// still resume to a byte-identical 200 MiB file.
TEST_P(Resume, AKilledDownloadOf200MBResumesByteIdentical) {
    const std::string data = pattern(200u << 20, 3);
    writeBytes(server_->root() / "big.bin", data);

    int out[2];
    // The child's stdout goes to the write end of this pipe; the child closes its copy of the read
    // end.
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string target = local_.file("big.bin");
    // The child is told to stop at 64 MiB.
    const std::string stopAt = std::to_string(64u << 20);
    std::vector<std::string> args = {
        RESUME_CHILD, server_->address(), server_->user(), server_->password(), "big.bin", target,
        stopAt};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, RESUME_CHILD, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    char word[16] = {};
    // Blocks until the child writes its word or exits; the child is killed straight after.
    const ssize_t got = ::read(out[0], word, sizeof word - 1);
    ::close(out[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_GT(got, 0);
    // The child must have written "ready" and died by the signal, leaving no target and one part.
    ASSERT_EQ(std::string(word, 5), "ready");
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_FALSE(fs::exists(target));
    ASSERT_EQ(partials(local_.path()).size(), 1u);
    const std::uint64_t kept = fs::file_size(partials(local_.path())[0]);
    // The kept part must be at least 32 MiB, half the child's stop point.
    EXPECT_GE(kept, 32u << 20);

    const std::size_t logBefore = server_->commandLog().size();
    const std::uint64_t fetched = get("big.bin", 0, true);
    // EXPECT_TRUE on == keeps a failure from printing two 200 MiB strings.
    EXPECT_TRUE(readBytes(target) == data);
    EXPECT_EQ(restsSince(server_->commandLog(), logBefore), std::vector<std::uint64_t>{kept});
    EXPECT_LE(fetched, data.size() - kept);
    EXPECT_TRUE(partials(local_.path()).empty());
}

// A record whose file time is over seven days old is removed with the part it names. The
// hand-written record names precious.txt as both target and part, and that file must survive.
TEST_P(Resume, RecordsUnusedForSevenDaysGoWithTheirPartsButNothingElse) {
    writeBytes(server_->root() / "big.bin", pattern(4u << 20, 1));
    get("big.bin", 2u << 20, false);
    ASSERT_EQ(partials(local_.path()).size(), 1u);
    const fs::path folder = cache_.path() / "tarvix-ftp" / "resume";
    // A record someone edited to name a file of the user's must not cost that file.
    writeBytes(local_.path() / "precious.txt", "mine");
    writeBytes(folder / "0000000000000000.rec",
               "server=x\npath=/y\ntarget=" + local_.file("precious.txt") +
                   "\npartial=" + local_.file("precious.txt") + "\nsize=4\nmodified=1\n");
    // Both records are new, so the first removeStale keeps them.
    const std::time_t now = std::time(nullptr);
    ResumeStore::removeStale(std::int64_t(now));
    EXPECT_EQ(records(cache_.path()), 2u);  // still young
    // Every record is backdated by eight days, past the seven-day limit.
    for (const auto& e : fs::directory_iterator(folder))
        setTime(e.path(), now - 8 * 24 * 3600);
    ResumeStore::removeStale(std::int64_t(now));
    // Both records, and the download's part, are gone; precious.txt still holds "mine".
    EXPECT_EQ(records(cache_.path()), 0u);
    EXPECT_TRUE(partials(local_.path()).empty());
    EXPECT_EQ(readBytes(local_.path() / "precious.txt"), "mine");
}

// The local file's time, 1'000'000'000, is set before the upload; only the server kind that offers
// MFMT must end with it.
TEST_P(Resume, UploadsGiveTheServerTheLocalTimeWhereItOffersMfmt) {
    writeBytes(local_.path() / "up.txt", "up");
    setTime(local_.path() / "up.txt", 1'000'000'000);
    ASSERT_TRUE(FtpPutFileA(layer_.connection(), local_.file("up.txt").c_str(), "up.txt",
                            FTP_TRANSFER_TYPE_BINARY, 0));
    EXPECT_EQ(readBytes(server_->root() / "up.txt"), "up");
    // vsftpd has no MFMT: its copy keeps the time of the upload.
    if (GetParam() == ServerKind::Pyftpdlib) {
        EXPECT_EQ(timeOf(server_->root() / "up.txt"), 1'000'000'000);
    } else {
        EXPECT_GT(timeOf(server_->root() / "up.txt"), 1'000'000'000);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Resume,
                         ::testing::Values(ServerKind::Pyftpdlib, ServerKind::Vsftpd), KindName());

// What may take the partial file's name in a folder others can write to, after the first
// attempt left it.
enum class Foreign { Fifo, Symlink, HardLink, Folder, OtherUsersFile };

class ForeignPart : public ResumeBase, public ::testing::WithParamInterface<Foreign> {
protected:
    // These cases use the Pyftpdlib server only.
    void SetUp() override { startWith(ServerKind::Pyftpdlib); }
};

// After a cancelled download, its part is replaced by something foreign under the same path. The
// next download must not resume into it, must fetch the file whole and must leave the foreign
// entry exactly as it was.
TEST_P(ForeignPart, IsLeftAloneAndTheDownloadStartsAfresh) {
    // Tests run as root (CI does); only root can leave a file of another user's here.
    if (GetParam() == Foreign::OtherUsersFile && ::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a file of another user's";
    const std::string data = pattern(4u << 20, 5);
    writeBytes(server_->root() / "big.bin", data);
    get("big.bin", 2u << 20, false);
    ASSERT_EQ(partials(local_.path()).size(), 1u);
    const fs::path part = partials(local_.path())[0];
    const std::uintmax_t kept = fs::file_size(part);
    // The real part is removed, so only the foreign entry takes its path.
    fs::remove(part);
    const fs::path mine = local_.path() / "mine.txt";
    writeBytes(mine, "mine");
    switch (GetParam()) {
        case Foreign::Fifo:
            ASSERT_EQ(::mkfifo(part.c_str(), 0666), 0);
            break;
        case Foreign::Symlink:
            // A link to mine.txt: writing through it would change mine.txt.
            fs::create_symlink(mine, part);
            break;
        case Foreign::HardLink:
            // A hard link shares mine.txt's inode and raises its link count to 2.
            fs::create_hard_link(mine, part);
            break;
        case Foreign::Folder:
            fs::create_directory(part);
            break;
        case Foreign::OtherUsersFile:
            // As large as the part was: only its owner tells it apart.
            writeBytes(part, std::string(kept, 'o'));
            // Handed to another uid, so only the owner differs from a real part.
            ASSERT_EQ(::chown(part.c_str(), 65534, 65534), 0);
            break;
    }
    struct stat before {};
    // lstat reports the entry itself, not what a symlink points to.
    ASSERT_EQ(::lstat(part.c_str(), &before), 0);

    const std::size_t logBefore = server_->commandLog().size();
    get("big.bin", 0, true);
    EXPECT_TRUE(readBytes(local_.path() / "big.bin") == data);
    EXPECT_TRUE(restsSince(server_->commandLog(), logBefore).empty()) << "resumed into it";
    struct stat after {};
    ASSERT_EQ(::lstat(part.c_str(), &after), 0);
    // Same inode, mode, owner, link count and size: the entry was not replaced, written to or
    // renamed.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_nlink, before.st_nlink);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(readBytes(mine), "mine");
    if (GetParam() == Foreign::OtherUsersFile) {
        EXPECT_EQ(readBytes(part), std::string(kept, 'o'));
    }
    // The download's own part went into the target; the foreign thing is all that is left.
    EXPECT_EQ(partials(local_.path()), std::vector<std::string>{part.string()});
    // The download's record is used up.
    EXPECT_EQ(records(cache_.path()), 0u);
}

// Ordered as the Foreign enumerators, since the enum's int value indexes it.
constexpr const char* kForeignNames[] = {"fifo", "symlink", "hardLink", "folder", "otherUsersFile"};

// Names each instantiated test by its case.
std::string foreignName(const ::testing::TestParamInfo<Foreign>& info) {
    return kForeignNames[int(info.param)];
}

// Test output names the case, not its number.
void PrintTo(Foreign foreign, std::ostream* os) {
    *os << kForeignNames[int(foreign)];
}

INSTANTIATE_TEST_SUITE_P(Table, ForeignPart,
                         ::testing::Values(Foreign::Fifo, Foreign::Symlink, Foreign::HardLink,
                                           Foreign::Folder, Foreign::OtherUsersFile),
                         foreignName);

}  // namespace
}  // namespace tarvix::test
