// A download lands in a temporary file and replaces the target only when it is complete.
#include "platform/files/DownloadFile.h"

#include "ScratchFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace tarvix::net {
namespace {

using tarvix::test::readBytes;
using tarvix::test::ScratchFolder;
using tarvix::test::writeBytes;

// Five rounds of 1000 bytes and 3 MiB, about 15 MiB in all, are written; the target keeps its old
// bytes until commit.
TEST(DownloadFile, CommitReplacesTheTargetWithEverythingWritten) {
    ScratchFolder folder;
    const auto target = folder.file("target.bin");
    writeBytes(target, "old contents");
    std::string expected;
    {
        DownloadFile file(target);
        ASSERT_TRUE(file.isOpen());
        // Small pieces and pieces larger than the write buffer, mixed.
        std::string small(1000, 's');
        std::string large(3 << 20, 'L');
        for (int i = 0; i < 5; ++i) {
            ASSERT_TRUE(file.write(small.data(), small.size()));
            ASSERT_TRUE(file.write(large.data(), large.size()));
            expected += small + large;
        }
        EXPECT_EQ(readBytes(target), "old contents") << "replaced before the commit";
        // The second argument false lets the commit replace an existing target.
        ASSERT_TRUE(file.commit(true, false));
    }
    EXPECT_EQ(readBytes(target), expected);
    // After the DownloadFile is destroyed, only the target remains in the folder.
    EXPECT_EQ(folder.names(), std::vector<std::string>{"target.bin"});
}

TEST(DownloadFile, WithoutCommitTheTargetStaysAndNothingIsLeft) {
    ScratchFolder folder;
    const auto target = folder.file("target.bin");
    writeBytes(target, "old contents");
    {
        DownloadFile file(target);
        ASSERT_TRUE(file.write("partial", 7));
        // While the download is open, the folder holds the target and the temporary file.
        EXPECT_EQ(folder.names().size(), 2u);
    }
    EXPECT_EQ(readBytes(target), "old contents");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"target.bin"});
}

TEST(DownloadFile, RestartDropsWhatWasWritten) {
    ScratchFolder folder;
    const auto target = folder.file("t.txt");
    DownloadFile file(target);
    ASSERT_TRUE(file.write("first attempt", 13));
    ASSERT_TRUE(file.restart());
    ASSERT_TRUE(file.write("second", 6));
    // Only the bytes written after restart reach the target.
    ASSERT_TRUE(file.commit(false, false));
    EXPECT_EQ(readBytes(target), "second");
}

TEST(DownloadFile, KeepExistingRefusesToReplaceAFile) {
    ScratchFolder folder;
    const auto target = folder.file("t.txt");
    DownloadFile file(target);
    ASSERT_TRUE(file.write("new", 3));
    // The file appears while the download runs.
    writeBytes(target, "raced in");
    // With the second argument true, a file that appeared under the target name is kept, and the
    // commit fails with EEXIST.
    EXPECT_FALSE(file.commit(false, true));
    EXPECT_EQ(file.error(), EEXIST);
    EXPECT_EQ(readBytes(target), "raced in");
}

TEST(DownloadFile, NewFileGetsTheUsualModeForNewFiles) {
    ScratchFolder folder;
    const auto target = folder.file("t.txt");
    // The umask is set before the file is made and restored after; 0666 with 022 masked out gives
    // the expected 0644.
    const mode_t mask = ::umask(022);
    {
        DownloadFile file(target);
        ASSERT_TRUE(file.commit(false, false));
    }
    ::umask(mask);
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST(DownloadFile, ANamedPartStartsWithItsPrefixAndIsAlwaysNew) {
    ScratchFolder folder;
    const std::string prefix = folder.file(".part-");
    DownloadFile first(folder.file("t.txt"), prefix, false);
    DownloadFile second(folder.file("t.txt"), prefix, false);
    ASSERT_TRUE(first.isOpen() && second.isOpen());
    // rfind from position 0 checks that the temporary path starts with the prefix.
    EXPECT_EQ(first.temporaryPath().rfind(prefix, 0), 0u);
    EXPECT_NE(first.temporaryPath(), second.temporaryPath());
}

TEST(DownloadFile, AResumedPartKeepsItsFirstBytesAndDropsTheRest) {
    ScratchFolder folder;
    const auto part = folder.file(".part");
    writeBytes(part, "keep-drop");
    {
        // Keeps the first 4 bytes of the part, so "keep-drop" starts as "keep"; keepPartial leaves
        // the part in place on destruction.
        DownloadFile file(folder.file("t.txt"), part, 4, false);
        ASSERT_TRUE(file.isOpen());
        ASSERT_TRUE(file.write("-new", 4));
        ASSERT_TRUE(file.restart());  // back to the kept bytes, not to nothing
        ASSERT_TRUE(file.write("+new", 4));
        file.keepPartial();
    }
    EXPECT_EQ(readBytes(part), "keep+new");
}

// Whatever else sits under the part's name is never opened for writing, never waited on and
// never removed.
enum class Foreign { Missing, Fifo, Symlink, HardLink, Folder, OtherUsersFile };

class ForeignPart : public ::testing::TestWithParam<Foreign> {};

// For each kind, the resume must fail while the path keeps its inode, its size and whether it
// exists, and mine.txt keeps its bytes.
TEST_P(ForeignPart, IsNotResumedInto) {
    if (GetParam() == Foreign::OtherUsersFile && ::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a file of another user's";
    ScratchFolder folder;
    const std::filesystem::path part = folder.path() / ".part";
    const std::filesystem::path mine = folder.path() / "mine.txt";
    writeBytes(mine, "mine");
    switch (GetParam()) {
        case Foreign::Missing:
            break;
        case Foreign::Fifo:
            ASSERT_EQ(::mkfifo(part.c_str(), 0666), 0);
            break;
        case Foreign::Symlink:
            std::filesystem::create_symlink(mine, part);
            break;
        case Foreign::HardLink:
            std::filesystem::create_hard_link(mine, part);
            break;
        case Foreign::Folder:
            std::filesystem::create_directory(part);
            break;
        case Foreign::OtherUsersFile:
            writeBytes(part, "theirs");
            // The chown to another uid and gid needs root, which is why this case is skipped
            // otherwise.
            ASSERT_EQ(::chown(part.c_str(), 65534, 65534), 0);
            break;
    }
    struct stat before {};
    // lstat looks at the link itself, so a symlink's own inode is compared, not that of mine.txt.
    const bool existed = ::lstat(part.c_str(), &before) == 0;
    {
        DownloadFile file(folder.file("t.txt"), part.string(), 2, false);
        EXPECT_FALSE(file.isOpen());
        EXPECT_NE(file.error(), 0);
    }
    struct stat after {};
    EXPECT_EQ(::lstat(part.c_str(), &after) == 0, existed) << "made or removed";
    if (existed) {
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_size, before.st_size);
    }
    EXPECT_EQ(readBytes(mine), "mine");
}

// Indexed by the enum's value, so the order here must match the order of Foreign.
constexpr const char* kForeignNames[] = {"missing",  "fifo",   "symlink",
                                         "hardLink", "folder", "otherUsersFile"};

std::string foreignName(const ::testing::TestParamInfo<Foreign>& info) {
    return kForeignNames[int(info.param)];
}

void PrintTo(Foreign foreign, std::ostream* os) {
    *os << kForeignNames[int(foreign)];
}

INSTANTIATE_TEST_SUITE_P(Table, ForeignPart,
                         ::testing::Values(Foreign::Missing, Foreign::Fifo, Foreign::Symlink,
                                           Foreign::HardLink, Foreign::Folder,
                                           Foreign::OtherUsersFile),
                         foreignName);

TEST(DownloadFile, MissingFolderFailsAtOnce) {
    ScratchFolder folder;
    DownloadFile file(folder.file("no-such-folder/t.txt"));
    EXPECT_FALSE(file.isOpen());
    // A missing parent folder fails in the constructor with ENOENT, before any write.
    EXPECT_EQ(file.error(), ENOENT);
}

}  // namespace
}  // namespace tarvix::net
