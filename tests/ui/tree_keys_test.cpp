// Tree keys: the server path for a node's key, and the download's split into folder and name.
#include <gtest/gtest.h>

#include <string>

#include "remote/TreeKeys.h"
#include "support/CaseName.h"

using namespace tarvix::ui;

namespace {

// Table-driven checks of TreeKeys. serverPathForKey turns a tree node's key into a server path,
// given the root node's key and the folder the server put the user in. splitAtLastSlash cuts a key
// into a folder that ends at its last slash and the name after it. Each row holds C strings that
// go in through QString::fromUtf8 and are compared back as std::string. PrintTo and LabelName make
// gtest name each row by its label.
struct PathCase {
    const char* label;
    // For a key to be mapped it must begin with this exactly, case included; otherwise the key
    // comes back unchanged.
    const char* rootKey;
    const char* rootPath;  // where the server put the user
    const char* key;
    // Expected result; for rows whose key does not start with rootKey it equals key itself.
    const char* path;
};

// Test output names the row, not its bytes.
void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.label;
}

class ServerPathForKeyTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(ServerPathForKeyTest, MapsKeyToServerPath) {
    const PathCase& c = GetParam();
    EXPECT_EQ(TreeKeys::serverPathForKey(QString::fromUtf8(c.rootKey),
                                         QString::fromUtf8(c.rootPath), QString::fromUtf8(c.key))
                  .toStdString(),
              c.path);
}

// Worked row: root 'h' at '/home/u' maps 'h/docs' to '/home/u/docs', because the rest of the key
// after the root key is appended to the root path. A trailing slash on the root path is not
// doubled, and an empty root path counts as '/'. A key's trailing slash is kept, and '..' passes
// through unresolved.
INSTANTIATE_TEST_SUITE_P(
    Keys, ServerPathForKeyTest,
    ::testing::Values(
        PathCase{"RootItself", "fileserver", "/", "fileserver", "/"},
        PathCase{"RootWithSlash", "fileserver", "/", "fileserver/", "/"},
        PathCase{"FolderUnderRoot", "fileserver", "/", "fileserver/pub", "/pub"},
        PathCase{"FolderWithTrailingSlash", "fileserver", "/", "fileserver/pub/", "/pub/"},
        PathCase{"NestedFolder", "fileserver", "/", "fileserver/pub/incoming", "/pub/incoming"},
        PathCase{"KeyWithoutRootKeptAsIs", "fileserver", "/", "/pub", "/pub"},
        PathCase{"BackslashKeptAsIs", "fileserver", "/", "\\", "\\"},
        PathCase{"RootKeyOnlyAsPrefixOfWholeKey", "server", "/", "fileserver/pub",
                 "fileserver/pub"},
        PathCase{"RootKeyMatchesCaseSensitively", "FileServer", "/", "fileserver/pub",
                 "fileserver/pub"},
        PathCase{"EmptyRootKeyKeepsKey", "", "/", "fileserver/pub", "fileserver/pub"},
        PathCase{"HostAndPortRootWithDotDot", "127.0.0.1:2121", "/", "127.0.0.1:2121/a b/..",
                 "/a b/.."},
        // A server that puts the user in a home folder: everything is measured from there.
        PathCase{"HomeRootItself", "h", "/home/u", "h", "/home/u"},
        PathCase{"HomeRootWithSlash", "h", "/home/u", "h/", "/home/u/"},
        PathCase{"HomeFolderUnderRoot", "h", "/home/u", "h/docs", "/home/u/docs"},
        PathCase{"HomeNestedFile", "h", "/home/u", "h/docs/a b.txt", "/home/u/docs/a b.txt"},
        PathCase{"HomeWithTrailingSlash", "h", "/home/u/", "h/docs", "/home/u/docs"},
        PathCase{"HomeKeyWithoutRootKeptAsIs", "h", "/home/u", "/etc", "/etc"},
        PathCase{"NoRootPathMeansTop", "h", "", "h/docs", "/docs"}),
    tarvix::test::LabelName());

struct SplitCase {
    const char* label;
    const char* key;
    const char* folder;
    const char* name;
};

// Test output names the row, not its bytes.
void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << c.label;
}

class SplitAtLastSlashTest : public ::testing::TestWithParam<SplitCase> {};

// Because the comparison is on std::string, the non-ASCII row is checked byte for byte.
TEST_P(SplitAtLastSlashTest, SplitsIntoFolderAndName) {
    const SplitCase& c = GetParam();
    // In every row, folder followed by name rebuilds the key.
    const TreeKeys::FolderAndName split = TreeKeys::splitAtLastSlash(QString::fromUtf8(c.key));
    EXPECT_EQ(split.folder.toStdString(), c.folder);
    EXPECT_EQ(split.name.toStdString(), c.name);
}

// The folder keeps its trailing slash, so 'fileserver/pub/' splits into itself and an empty name.
// Only '/' separates, so a backslash stays in the name.
INSTANTIATE_TEST_SUITE_P(
    Keys, SplitAtLastSlashTest,
    ::testing::Values(
        SplitCase{"FileUnderRoot", "fileserver/a.txt", "fileserver/", "a.txt"},
        SplitCase{"FileInNestedFolder", "fileserver/pub/in/a.txt", "fileserver/pub/in/", "a.txt"},
        SplitCase{"KeyEndingInSlashHasEmptyName", "fileserver/pub/", "fileserver/pub/", ""},
        SplitCase{"KeyWithoutSlashIsAllName", "fileserver", "", "fileserver"},
        SplitCase{"EmptyKey", "", "", ""},
        SplitCase{"NameWithSpacesAndDots", "h:21/a b/..c d.tar.gz", "h:21/a b/", "..c d.tar.gz"},
        SplitCase{"BackslashIsPartOfName", "h/x\\y", "h/", "x\\y"},
        SplitCase{"NonAsciiName", "h/d\xc3\xa9j\xc3\xa0/\xe6\x96\x87.txt", "h/d\xc3\xa9j\xc3\xa0/",
                  "\xe6\x96\x87.txt"}),
    tarvix::test::LabelName());

}  // namespace
