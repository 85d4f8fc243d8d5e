// A download lands in a temporary file and replaces the target only when it is complete.
#include "platform/DownloadFile.h"

#include "ScratchFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

namespace modWinInet {
namespace {

using tarvix::test::readBytes;
using tarvix::test::ScratchFolder;
using tarvix::test::writeBytes;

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
        ASSERT_TRUE(file.commit(true, false));
    }
    EXPECT_EQ(readBytes(target), expected);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"target.bin"});
}

TEST(DownloadFile, WithoutCommitTheTargetStaysAndNothingIsLeft) {
    ScratchFolder folder;
    const auto target = folder.file("target.bin");
    writeBytes(target, "old contents");
    {
        DownloadFile file(target);
        ASSERT_TRUE(file.write("partial", 7));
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
    EXPECT_FALSE(file.commit(false, true));
    EXPECT_EQ(file.error(), EEXIST);
    EXPECT_EQ(readBytes(target), "raced in");
}

TEST(DownloadFile, NewFileGetsTheUsualModeForNewFiles) {
    ScratchFolder folder;
    const auto target = folder.file("t.txt");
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

TEST(DownloadFile, MissingFolderFailsAtOnce) {
    ScratchFolder folder;
    DownloadFile file(folder.file("no-such-folder/t.txt"));
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(file.error(), ENOENT);
}

}  // namespace
}  // namespace modWinInet
