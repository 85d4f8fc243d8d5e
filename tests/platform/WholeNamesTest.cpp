// Names longer than a find record holds come whole from the layer, and every call on such a
// name reaches that very file, never the one named with its first bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "LayerSession.h"
#include "ScratchFolder.h"
#include "platform/api/modWinInet.h"
#include "support/ScriptedFtpServer.h"
#include "support/TestFiles.h"

using namespace tarvix::net;
using tarvix::test::LayerSession;
using tarvix::test::readBytes;
using tarvix::test::ScratchFolder;
using tarvix::test::ScriptedFtpServer;

namespace {

std::string repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

const std::string kLong = "x" + repeat("\xc3\xa9", 150);  // 301 bytes
const std::string kCut = "x" + repeat("\xc3\xa9", 129);   // its first 259 bytes

// Every name of the current folder, whole: from the record where it fits, else asked for.
std::set<std::string> wholeNames(HINTERNET connection) {
    std::set<std::string> names;
    WIN32_FIND_DATAA data{};
    const HINTERNET search = FtpFindFirstFileA(connection, "*.*", &data, 0, 0);
    // No search handle means an empty set; the test then fails on the comparison rather than here.
    if (search == 0)
        return names;
    do {
        // strnlen is bounded by the record's size, so a length equal to that size means the record
        // holds no terminator and the name did not fit.
        const std::size_t length = strnlen(data.cFileName, sizeof data.cFileName);
        if (length < sizeof data.cFileName) {
            names.emplace(data.cFileName, length);
            // In a do-while loop, continue still runs the InternetFindNextFileA condition, so the
            // next entry is read.
            continue;
        }
        DWORD size = 0;
        // Asking with no buffer and size 0 must fail with ERROR_INSUFFICIENT_BUFFER and report in
        // size how many bytes to allocate.
        EXPECT_FALSE(InternetFindCurrentNameA(search, nullptr, &size));
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        std::string name(size, '\0');
        EXPECT_TRUE(InternetFindCurrentNameA(search, name.data(), &size));
        // Trims the string to the length the second call reports.
        name.resize(size);
        names.insert(name);
    } while (InternetFindNextFileA(search, &data));
    InternetCloseHandle(search);
    return names;
}

TEST(WholeNames, ALongNameIsListedFetchedRenamedAndDeletedAsItselfOnly) {
    const auto server = ScriptedFtpServer::start("long-names");
    LayerSession layer;
    const HINTERNET connection = layer.connect(server->address(), "tester", "secret");
    ASSERT_NE(connection, 0u);
    ASSERT_TRUE(FtpSetCurrentDirectoryA(connection, "/long"));
    // Both names are listed as distinct entries, so the long one was not handed out cut to its
    // first bytes.
    EXPECT_EQ(wholeNames(connection), (std::set<std::string>{kLong, kCut}));

    ScratchFolder local;
    ASSERT_TRUE(FtpGetFileA(connection, kLong.c_str(), (local.path() / "got").c_str(), 0, 0,
                            FTP_TRANSFER_TYPE_BINARY, 0))
        << GetLastError();
    // These bytes come only from the long-named file, so the fetch did not reach the one named
    // kCut.
    EXPECT_EQ(readBytes(local.path() / "got"), "the whole name");

    const std::string renamed = kLong + "-renamed";
    ASSERT_TRUE(FtpRenameFileA(connection, kLong.c_str(), renamed.c_str())) << GetLastError();
    // kCut stays through the rename and the delete, so each call reached only the long name.
    EXPECT_EQ(wholeNames(connection), (std::set<std::string>{renamed, kCut}));
    ASSERT_TRUE(FtpDeleteFileA(connection, renamed.c_str())) << GetLastError();
    EXPECT_EQ(wholeNames(connection), std::set<std::string>{kCut});
}

TEST(WholeNames, TheCurrentNameNeedsAnEntryHandedOut) {
    DWORD size = 10;
    char buffer[10];
    // A zero handle fails with ERROR_INVALID_HANDLE before anything is written to the buffer.
    EXPECT_FALSE(InternetFindCurrentNameA(0, buffer, &size));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
