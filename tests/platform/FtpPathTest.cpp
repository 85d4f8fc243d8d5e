// Server paths: where a change of folder leads, and how paths are spelled for libcurl.
#include "platform/FtpPath.h"

#include <gtest/gtest.h>

namespace modWinInet {
namespace {

struct ResolveCase {
    const char* current;
    const char* path;
    const char* expected;
};

class ResolvePaths : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(ResolvePaths, FromTheCurrentFolder) {
    const auto& c = GetParam();
    EXPECT_EQ(FtpPath::resolve(c.current, c.path), c.expected) << c.current << " + " << c.path;
}

INSTANTIATE_TEST_SUITE_P(Table, ResolvePaths,
                         ::testing::Values(ResolveCase{"/", "pub", "/pub"},
                                           ResolveCase{"/pub", "incoming", "/pub/incoming"},
                                           ResolveCase{"/pub", "/other", "/other"},
                                           ResolveCase{"/pub", "/", "/"},
                                           ResolveCase{"/pub/", "a/b/", "/pub/a/b"},
                                           ResolveCase{"/pub", "..", "/pub/.."},
                                           ResolveCase{"/pub", "../x", "/pub/../x"},
                                           // The server decides what a backslash means.
                                           ResolveCase{"/pub", "\\", "/pub/\\"},
                                           ResolveCase{"/", "\\", "/\\"},
                                           ResolveCase{"/home/u", " leading", "/home/u/ leading"}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(FtpPath, UrlPathEncodesEveryByteThatCouldReshapeTheUrl) {
    EXPECT_EQ(FtpPath::urlPath("/"), "/%2F");
    EXPECT_EQ(FtpPath::urlPath("/", "a.txt"), "/%2Fa.txt");
    EXPECT_EQ(FtpPath::urlPath("/pub/x y", "a#b?.txt"), "/%2Fpub%2Fx%20y/a%23b%3F.txt");
    EXPECT_EQ(FtpPath::urlPath("/a/..", ""), "/%2Fa%2F../");
    EXPECT_EQ(FtpPath::urlPath("/gr\xC3\xBC\xC3\x9F"
                               "e"),
              "/%2Fgr%C3%BC%C3%9Fe/");
    EXPECT_EQ(FtpPath::percentEncode("%;@:~-_."), "%25%3B%40%3A~-_.");
}

TEST(FtpPath, FolderFromPwdReply) {
    EXPECT_EQ(FtpPath::folderFromPwdReply("257 \"/pub\" is the current directory."), "/pub");
    EXPECT_EQ(FtpPath::folderFromPwdReply("257 \"/\""), "/");
    EXPECT_EQ(FtpPath::folderFromPwdReply("257 \"/a \"\"q\"\" b\" created"), "/a \"q\" b");
    EXPECT_EQ(FtpPath::folderFromPwdReply("257 \"/with space \" ok"), "/with space ");
    EXPECT_EQ(FtpPath::folderFromPwdReply("257 no quotes"), std::nullopt);
    EXPECT_EQ(FtpPath::folderFromPwdReply("257 \"unterminated"), std::nullopt);
}

TEST(FtpPath, ControlCharactersAreSpotted) {
    EXPECT_TRUE(FtpPath::hasControlCharacter("a\r\nDELE b"));
    EXPECT_TRUE(FtpPath::hasControlCharacter("tab\there"));
    EXPECT_TRUE(FtpPath::hasControlCharacter(std::string_view("nul\0x", 5)));
    EXPECT_TRUE(FtpPath::hasControlCharacter("\x1f"));
    EXPECT_TRUE(
        FtpPath::hasControlCharacter("del\x7f"
                                     "ete"));
    EXPECT_FALSE(
        FtpPath::hasControlCharacter("gr\xC3\xBC\xC3\x9F"
                                     "e \\ / ~ \x80\x9f"));
}

}  // namespace
}  // namespace modWinInet
