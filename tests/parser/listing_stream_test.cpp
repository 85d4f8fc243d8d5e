// A listing read as it arrives: lines cut anywhere by the network come out whole, and the
// bounds on entries and bytes stop the reading at once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ftp/ListingStream.h"

namespace tarvix::net {
namespace {

using Format = ListingStream::Format;
using Status = ListingStream::Status;

const std::string kBody =
    "type=cdir; .\r\n"
    "type=pdir; ..\r\n"
    "type=dir;modify=20240102030405; pub\r\n"
    "type=file;size=12; with space.txt\r\n"
    "junk without facts\r\n"
    "type=file;size=1;  leading\n"
    "type=file;size=3; last without line end";

std::vector<std::string> names(const std::vector<RemoteEntry>& entries) {
    std::vector<std::string> out;
    for (const RemoteEntry& entry : entries)
        out.push_back(entry.name);
    return out;
}

// Feeds `body` in pieces of `piece` bytes.
bool feedInPieces(ListingStream& stream, const std::string& body, std::size_t piece) {
    for (std::size_t at = 0; at < body.size(); at += piece) {
        if (!stream.feed(std::string_view(body).substr(at, piece)))
            return false;
    }
    return stream.finish();
}

TEST(ListingStreamTest, LinesCutAnywhereComeOutWholeInOrder) {
    const std::vector<std::string> expected{"pub", "with space.txt", " leading",
                                            "last without line end"};
    for (const std::size_t piece :
         {std::size_t(1), std::size_t(2), std::size_t(7), std::size_t(16), kBody.size()}) {
        SCOPED_TRACE(piece);
        ListingStream stream(Format::Mlsd, 0);
        ASSERT_TRUE(feedInPieces(stream, kBody, piece));
        const auto entries = stream.takeEntries();
        EXPECT_EQ(names(entries), expected);
        EXPECT_TRUE(entries[0].isDirectory);
        EXPECT_EQ(entries[1].size, 12u);
    }
}

// "." and ".." are no entries, so they count against no bound; the entry past it stops the
// reading at once and lets go of what was read.
TEST(ListingStreamTest, TheEntryBoundHoldsExactly) {
    struct Case {
        std::size_t bound;
        bool fits;
    };
    for (const Case c : {Case{4, true}, Case{3, false}, Case{0, false}}) {
        SCOPED_TRACE(c.bound);
        ListingStream stream(Format::Mlsd, 0, c.bound);
        EXPECT_EQ(feedInPieces(stream, kBody, 5), c.fits);
        EXPECT_EQ(stream.status(), c.fits ? Status::Reading : Status::TooManyEntries);
        EXPECT_EQ(stream.takeEntries().size(), c.fits ? 4u : 0u);
        // Once stopped, it stays stopped.
        EXPECT_EQ(stream.feed("type=file; more\r\n"), c.fits);
    }
}

TEST(ListingStreamTest, TheByteBoundHoldsExactlyAndRestartForgets) {
    const std::string line = "-rw-r--r--    1 owner    group        1 Jan 02  2024 a.txt\r\n";
    ListingStream stream(Format::List, 0, ListingStream::kMaxEntries, 2 * line.size());
    ASSERT_TRUE(stream.feed(line));
    ASSERT_TRUE(stream.feed(line));
    EXPECT_FALSE(stream.feed("x"));
    EXPECT_EQ(stream.status(), Status::TooLarge);
    EXPECT_TRUE(stream.takeEntries().empty());

    stream.restart(Format::Mlsd);
    ASSERT_TRUE(stream.feed("type=file; b.txt\r\n"));
    ASSERT_TRUE(stream.finish());
    EXPECT_EQ(names(stream.takeEntries()), std::vector<std::string>{"b.txt"});
}

}  // namespace
}  // namespace tarvix::net
