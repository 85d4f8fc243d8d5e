// The layer's calls under the folder comparison, on FTP and SFTP: FtpGetFileTimeA and how
// finely a listing's times are given.
#include "ServerPair.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvix::test {
namespace {

using namespace tarvix::net;

// FILETIME counts 100-nanosecond ticks from 1601, so dividing by ten million gives seconds and
// subtracting 11644473600 moves the origin to 1970; any sub-second part is truncated.
std::int64_t unixOf(const FILETIME& time) {
    const std::uint64_t ticks = (std::uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return std::int64_t(ticks / 10000000ull) - 11644473600;
}

class LayerTimes : public ::testing::TestWithParam<Server> {
protected:
    void SetUp() override {
        pair_ = std::make_unique<ServerPair>(GetParam());
        // 2021-03-04 05:06:07 UTC: a year in LIST, and seconds no listing rounds to.
        writeBytes(pair_->remoteDisk() / "old.txt", "old");
        setTime(pair_->remoteDisk() / "old.txt", kOld);
        writeBytes(pair_->remoteDisk() / "recent.txt", "recent");
        setTime(pair_->remoteDisk() / "recent.txt", kRecent);
        // Files written to the server's disk above need handing over before connecting, or the
        // SFTP user may not own them.
        pair_->handOver();
        ASSERT_NE(pair_->connect(), 0u) << pair_->layer().lastError();
    }
    HINTERNET connection() const { return pair_->layer().connection(); }

    static constexpr std::int64_t kOld = 1614834367;
    // The current time is floored to the minute, then moved two hours back and 37 seconds forward:
    // 1700000123 gives 1700000100 - 7200 + 37 = 1699992937, which is recent enough for an HH:MM
    // listing, with 37 seconds a minute-only listing loses.
    const std::int64_t kRecent = std::time(nullptr) / 60 * 60 - 7200 + 37;
    std::unique_ptr<ServerPair> pair_;
};

TEST_P(LayerTimes, FileTimeIsExactToTheSecond) {
    // Starting nonzero shows whether the call wrote the time; the failure test expects it zeroed.
    FILETIME time{1, 1};
    ASSERT_TRUE(FtpGetFileTimeA(connection(), (pair_->remoteRoot() + "/old.txt").c_str(), &time))
        << GetLastError() << " " << lastResponse().text;
    EXPECT_EQ(unixOf(time), kOld);
    // A relative name is taken from the current folder.
    ASSERT_TRUE(FtpSetCurrentDirectoryA(connection(), pair_->remoteRoot().c_str()));
    ASSERT_TRUE(FtpGetFileTimeA(connection(), "recent.txt", &time));
    EXPECT_EQ(unixOf(time), kRecent);
}

TEST_P(LayerTimes, AMissingFileFailsWithTheServersReply) {
    FILETIME time{1, 1};
    EXPECT_FALSE(FtpGetFileTimeA(connection(), (pair_->remoteRoot() + "/none.txt").c_str(), &time));
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_EXTENDED_ERROR);
    const KeptReply reply = lastResponse();
    EXPECT_FALSE(reply.text.empty());
    // Only FTP servers are held to reply code 550; for SFTP just the reply text is checked.
    if (GetParam() != Server::Sftp) {
        EXPECT_EQ(reply.code, 550u);
    }
    EXPECT_EQ(time.dwLowDateTime | time.dwHighDateTime, 0u);
    // Nothing to ask about: refused before the server is asked.
    EXPECT_FALSE(FtpGetFileTimeA(connection(), "", &time));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(FtpGetFileTimeA(connection(), "old.txt", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_P(LayerTimes, ListingsSayHowFinelyTheyGaveTheTime) {
    ASSERT_TRUE(FtpSetCurrentDirectoryA(connection(), pair_->remoteRoot().c_str()));
    const Listing listing = pair_->layer().list();
    const WIN32_FIND_DATAA* old = listing.find("old.txt");
    const WIN32_FIND_DATAA* recent = listing.find("recent.txt");
    ASSERT_TRUE(old && recent);
    // Both precision flags are masked together, so each case checks which one, if any, is set.
    constexpr DWORD kCoarse = FIND_DATA_TIME_COARSE_MINUTE | FIND_DATA_TIME_COARSE_DAY;
    if (GetParam() == Server::Vsftpd) {
        // LIST: "Mar  4  2021" and "HH:MM".
        EXPECT_EQ(old->dwReserved1 & kCoarse, FIND_DATA_TIME_COARSE_DAY);
        EXPECT_EQ(recent->dwReserved1 & kCoarse, FIND_DATA_TIME_COARSE_MINUTE);
        // vsftpd's HH:MM form drops the 37 seconds, leaving the minute.
        EXPECT_EQ(unixOf(recent->ftLastWriteTime), kRecent - 37);
    } else {
        // pyftpdlib and SFTP listings give exact seconds, so neither coarse flag is set.
        EXPECT_EQ(old->dwReserved1 & kCoarse, 0u);
        EXPECT_EQ(recent->dwReserved1 & kCoarse, 0u);
        EXPECT_EQ(unixOf(recent->ftLastWriteTime), kRecent);
    }
    // The mode bits keep their meaning beside them.
    EXPECT_TRUE(recent->dwReserved1 & FIND_DATA_MODE_KNOWN);
}

// Each server runs every test, with the test name suffixed by serverName.
INSTANTIATE_TEST_SUITE_P(Table, LayerTimes,
                         ::testing::Values(Server::Pyftpdlib, Server::Vsftpd, Server::Sftp),
                         [](const auto& info) { return serverName(info.param); });

}  // namespace
}  // namespace tarvix::test
