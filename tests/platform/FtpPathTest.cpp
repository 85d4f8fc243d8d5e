// Server paths: where a change of folder leads, and how paths are spelled for libcurl.
#include "platform/core/RemotePath.h"
#include "platform/ftp/FtpPaths.h"

#include <gtest/gtest.h>

#include "support/CaseName.h"

namespace tarvix::net {
namespace {

// One row for resolve: the folder the session is in, the path as the caller gave it, and the
// absolute path expected.
struct ResolveCase {
    const char* label;
    const char* current;
    const char* path;
    const char* expected;
};

// Test output names the row, not its bytes.
void PrintTo(const ResolveCase& c, std::ostream* os) {
    *os << c.label;
}

class ResolvePaths : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(ResolvePaths, FromTheCurrentFolder) {
    const auto& c = GetParam();
    // A relative path is joined onto the current folder; an absolute one replaces it.
    EXPECT_EQ(RemotePath::resolve(c.current, c.path), c.expected) << c.current << " + " << c.path;
}

// Resolution works on the text alone: ".." is kept rather than collapsed, a backslash and a
// leading blank stay as parts of the name, and trailing slashes are dropped from both inputs
// ("/pub/" plus "a/b/" gives "/pub/a/b"). Only a leading "/" discards the current folder.
INSTANTIATE_TEST_SUITE_P(
    Table, ResolvePaths,
    ::testing::Values(ResolveCase{"name under root", "/", "pub", "/pub"},
                      ResolveCase{"name under folder", "/pub", "incoming", "/pub/incoming"},
                      ResolveCase{"absolute path", "/pub", "/other", "/other"},
                      ResolveCase{"root", "/pub", "/", "/"},
                      ResolveCase{"trailing slashes dropped", "/pub/", "a/b/", "/pub/a/b"},
                      ResolveCase{"dot dot kept", "/pub", "..", "/pub/.."},
                      ResolveCase{"dot dot then name kept", "/pub", "../x", "/pub/../x"},
                      // The server decides what a backslash means.
                      ResolveCase{"backslash under folder", "/pub", "\\", "/pub/\\"},
                      ResolveCase{"backslash under root", "/", "\\", "/\\"},
                      ResolveCase{"leading blank kept", "/home/u", " leading", "/home/u/ leading"}),
    tarvix::test::LabelName());

// urlPath encodes the whole folder, slashes included, into one segment after "/", so "%2F" starts
// it at the root. Then comes "/" and the encoded file name. An empty or missing name leaves the
// trailing "/". For example, "/pub/x y" with "a#b?.txt" gives "%2Fpub%2Fx%20y" and "a%23b%3F.txt".
TEST(RemotePath, UrlPathEncodesEveryByteThatCouldReshapeTheUrl) {
    EXPECT_EQ(FtpPaths::urlPath("/"), "/%2F");
    EXPECT_EQ(FtpPaths::urlPath("/", "a.txt"), "/%2Fa.txt");
    EXPECT_EQ(FtpPaths::urlPath("/pub/x y", "a#b?.txt"), "/%2Fpub%2Fx%20y/a%23b%3F.txt");
    // ".." is encoded as literal text, as resolve kept it, and is not collapsed here.
    EXPECT_EQ(FtpPaths::urlPath("/a/..", ""), "/%2Fa%2F../");
    // Non-ASCII bytes are encoded one byte at a time, each as %XX in upper-case hex.
    EXPECT_EQ(FtpPaths::urlPath("/gr\xC3\xBC\xC3\x9F"
                                "e"),
              "/%2Fgr%C3%BC%C3%9Fe/");
    // Only "~-_." and alphanumerics pass through unencoded; "%" itself becomes "%25", so an
    // already-encoded name cannot be decoded twice.
    EXPECT_EQ(FtpPaths::percentEncode("%;@:~-_."), "%25%3B%40%3A~-_.");
}

// The folder is the text between the first quote and its closing quote, with a doubled quote
// inside read as one quote. Anything after the closing quote is ignored, blanks inside the quotes
// are kept, and a reply with no opening or no closing quote gives nullopt.
TEST(RemotePath, FolderFromPwdReply) {
    EXPECT_EQ(FtpPaths::folderFromPwdReply("257 \"/pub\" is the current directory."), "/pub");
    EXPECT_EQ(FtpPaths::folderFromPwdReply("257 \"/\""), "/");
    EXPECT_EQ(FtpPaths::folderFromPwdReply("257 \"/a \"\"q\"\" b\" created"), "/a \"q\" b");
    EXPECT_EQ(FtpPaths::folderFromPwdReply("257 \"/with space \" ok"), "/with space ");
    EXPECT_EQ(FtpPaths::folderFromPwdReply("257 no quotes"), std::nullopt);
    EXPECT_EQ(FtpPaths::folderFromPwdReply("257 \"unterminated"), std::nullopt);
}

// Bytes below 0x20 and the byte 0x7F are flagged, since a CR LF inside a name would end the
// command line early and start a second command such as "DELE b". Bytes from 0x80 up, including
// 0x80 to 0x9F, are not flagged, so multi-byte names pass.
TEST(RemotePath, ControlCharactersAreSpotted) {
    EXPECT_TRUE(RemotePath::hasControlCharacter("a\r\nDELE b"));
    EXPECT_TRUE(RemotePath::hasControlCharacter("tab\there"));
    // The explicit length 5 keeps the NUL and the byte after it in the view; built from the
    // literal alone, the view would stop at the NUL.
    EXPECT_TRUE(RemotePath::hasControlCharacter(std::string_view("nul\0x", 5)));
    EXPECT_TRUE(RemotePath::hasControlCharacter("\x1f"));
    EXPECT_TRUE(
        RemotePath::hasControlCharacter("del\x7f"
                                        "ete"));
    EXPECT_FALSE(
        RemotePath::hasControlCharacter("gr\xC3\xBC\xC3\x9F"
                                        "e \\ / ~ \x80\x9f"));
}

}  // namespace
}  // namespace tarvix::net
