// Table tests of the listing parser: MLSD lines, Unix and DOS LIST lines, junk, and whole bodies.
#include <gtest/gtest.h>

#include <ctime>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/ftp/ListingParser.h"

namespace tarvix::net {

// Readable failure messages for entries.
void PrintTo(const RemoteEntry& e, std::ostream* os) {
    *os << "{name=\"" << e.name << "\" (" << e.name.size() << " bytes)"
        << (e.isDirectory ? " dir" : "") << (e.isSymlink ? " symlink" : "") << " size=" << e.size
        << " modified=" << e.modified << "}";
}

namespace {

// The C library's timegm, an oracle independent of the parser's own date arithmetic.
std::int64_t utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    // The fields go into a zeroed tm and timegm reads them as UTC; it normalises fields out of
    // range, so a second of 60 gives the same value as second 0 of the next minute.
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return static_cast<std::int64_t>(::timegm(&t));
}

// The clock for LIST rows that set none of their own; rows giving only a time of day take their
// year relative to it.
const std::int64_t kNow = utc(2024, 6, 15, 12, 0);  // a Saturday noon, UTC

// These builders follow RemoteEntry's member order: name, isDirectory, isSymlink, size, modified.
// Members after these keep their defaults, and expectSame does not compare them.
RemoteEntry file(std::string name, std::uint64_t size, std::int64_t modified) {
    return RemoteEntry{std::move(name), false, false, size, modified};
}
RemoteEntry folder(std::string name, std::uint64_t size, std::int64_t modified) {
    return RemoteEntry{std::move(name), true, false, size, modified};
}
RemoteEntry link(std::string name, std::uint64_t size, std::int64_t modified) {
    return RemoteEntry{std::move(name), false, true, size, modified};
}

// Presence is compared with ASSERT first, so a missing entry stops here before any dereference and
// prints the actual entry. After that, each of the five fields has its own check, so a failure
// names the field.
void expectSame(const std::optional<RemoteEntry>& actual,
                const std::optional<RemoteEntry>& wanted) {
    ASSERT_EQ(actual.has_value(), wanted.has_value())
        << (actual ? ::testing::PrintToString(*actual) : "nullopt");
    if (!wanted) {
        return;
    }
    EXPECT_EQ(actual->name, wanted->name);
    EXPECT_EQ(actual->isDirectory, wanted->isDirectory);
    EXPECT_EQ(actual->isSymlink, wanted->isSymlink);
    EXPECT_EQ(actual->size, wanted->size);
    EXPECT_EQ(actual->modified, wanted->modified);
}

// A line and what the parser should make of it, where nullopt means the line must be skipped; now
// is set only by rows whose year depends on a clock other than kNow.
struct LineCase {
    const char* label;
    std::string line;
    std::optional<RemoteEntry> expected;
    std::int64_t now = kNow;
};

void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.label;
}

// Labels become test names, so each must be a valid identifier and unique within its suite.
std::string caseName(const ::testing::TestParamInfo<LineCase>& info) {
    return info.param.label;
}

// --- MLSD -----------------------------------------------------------------------------------

class MlsdLine : public ::testing::TestWithParam<LineCase> {};

// MLSD lines carry full dates, so the parser gets no clock.
TEST_P(MlsdLine, ParsesAsExpected) {
    expectSame(ListingParser::parseMlsdLine(GetParam().line), GetParam().expected);
}

// A folder's size comes from sizd, fact names and type values match in any case, and a fractional
// second is dropped. A missing fact leaves size or time at 0. Only the one space after the last
// fact is removed, so "   three.txt" becomes "  three.txt", and ';' or '=' after it belong to the
// name. A trailing carriage return is cut. Size 18446744073709551615 fits, while one more, or any
// non-digit, gives 0. An impossible month keeps the entry with time 0, and an unknown type gives a
// plain file.
INSTANTIATE_TEST_SUITE_P(
    Entries, MlsdLine,
    ::testing::Values(
        LineCase{"plainFile", "type=file;size=1234;modify=20240102103000; report.pdf",
                 file("report.pdf", 1234, utc(2024, 1, 2, 10, 30))},
        LineCase{"folderWithSizd", "type=dir;sizd=4096;modify=20240315102000; projects",
                 folder("projects", 4096, utc(2024, 3, 15, 10, 20))},
        LineCase{"factsInAnyCaseAndFraction", "Type=DIR;Modify=20240315102000.123; Caps",
                 folder("Caps", 0, utc(2024, 3, 15, 10, 20))},
        LineCase{"manyFactsAsPyftpdlibSends",
                 "type=file;size=5;modify=20240102103000;perm=radfw;unix.mode=0644;unix.uid=0;"
                 "unix.gid=0;unique=803g1; hello.txt",
                 file("hello.txt", 5, utc(2024, 1, 2, 10, 30))},
        LineCase{"currentFolderAsDot", "type=cdir;modify=20240102103000; .",
                 folder(".", 0, utc(2024, 1, 2, 10, 30))},
        LineCase{"parentFolderAsDotDot", "type=pdir; ..", folder("..", 0, 0)},
        LineCase{"unixSlinkWithTarget", "type=OS.unix=slink:/srv/target;size=6; current",
                 link("current", 6, 0)},
        LineCase{"unixSymlink", "type=OS.unix=symlink; shortcut", link("shortcut", 0, 0)},
        LineCase{"leadingSpacesKept", "type=file;size=3;   three.txt", file("  three.txt", 3, 0)},
        LineCase{"trailingSpacesKept", "type=file;size=3; trailing  ", file("trailing  ", 3, 0)},
        LineCase{"nameOnlySpaces", "type=file;size=0;   ", file("  ", 0, 0)},
        LineCase{"semicolonsAndEqualsInName", "type=file;size=3; a;b=c d.txt",
                 file("a;b=c d.txt", 3, 0)},
        LineCase{"utf8Name", "type=file;size=8; \xc3\xa9t\xc3\xa9 \xe6\x97\xa5.txt",
                 file("\xc3\xa9t\xc3\xa9 \xe6\x97\xa5.txt", 8, 0)},
        LineCase{"carriageReturnStripped", "type=file;size=1; x\r", file("x", 1, 0)},
        LineCase{"largestSize", "type=file;size=18446744073709551615; huge",
                 file("huge", 18446744073709551615ull, 0)},
        LineCase{"badTimeIsUnknown", "type=file;size=1;modify=20241301000000; badmonth",
                 file("badmonth", 1, 0)},
        LineCase{"badSizeIsZero", "type=file;size=12x; badsize", file("badsize", 0, 0)},
        LineCase{"overflowingSizeIsZero", "type=file;size=18446744073709551616; over",
                 file("over", 0, 0)},
        LineCase{"leapSecond", "type=file;modify=20161231235960; leap",
                 file("leap", 0, utc(2016, 12, 31, 23, 59, 60))},
        LineCase{"unknownTypeIsAFile", "type=OS.unix=chr-1/3; null", file("null", 0, 0)}),
    caseName);

// Skipped lines: cdir and pdir naming a path rather than "." or "..", lines with no facts or no
// name, facts not ended by "; ", an empty fact, a fact lacking a key or '=', and a carriage return
// or NUL inside the name. The NUL row gives its string an explicit length of 14 so the NUL and the
// 'b' after it stay in the line.
INSTANTIATE_TEST_SUITE_P(
    Skipped, MlsdLine,
    ::testing::Values(LineCase{"cdirWithPath", "type=cdir; /home/tester", std::nullopt},
                      LineCase{"pdirWithPath", "type=pdir;modify=20240102103000; /home",
                               std::nullopt},
                      LineCase{"empty", "", std::nullopt},
                      LineCase{"onlySpaces", "      ", std::nullopt},
                      LineCase{"noFacts", " lonely", std::nullopt},
                      LineCase{"noName", "type=file;size=3;", std::nullopt},
                      LineCase{"emptyName", "type=file; ", std::nullopt},
                      LineCase{"factsNotClosed", "type=file;size=3 name", std::nullopt},
                      LineCase{"emptyFact", "type=file;;size=1; name", std::nullopt},
                      LineCase{"factWithoutKey", "=x; name", std::nullopt},
                      LineCase{"factWithoutEquals", "junk; name", std::nullopt},
                      LineCase{"plainText", "this is not a listing", std::nullopt},
                      LineCase{"carriageReturnInsideName", "type=file; a\rb", std::nullopt},
                      LineCase{"nulInsideName", std::string("type=file; a\0b", 14), std::nullopt}),
    caseName);

// --- LIST, Unix -----------------------------------------------------------------------------

class ListLine : public ::testing::TestWithParam<LineCase> {};

// The clock is passed so that rows giving only a time of day can pick their year.
TEST_P(ListLine, ParsesAsExpected) {
    expectSame(ListingParser::parseListLine(GetParam().line, GetParam().now), GetParam().expected);
}

// With kNow at 2024-06-15 12:00, a time-of-day date takes 2024 unless that puts it more than a day
// ahead: Jun 16 08:00 is 20 hours on and stays in 2024, while Jun 17 08:00 is 44 hours on and
// becomes 2023. Under a 2024-12-31 23:00 clock, Jan 01 00:30 is 90 minutes ahead and taken as
// 2025; Feb 29 under a 2025 clock lands in 2024. Device rows give size 0, and only 'l' rows split
// at " -> ". Feb 30 keeps the entry with time 0, whereas Jan 32 in the Skipped rows drops the
// line.
INSTANTIATE_TEST_SUITE_P(
    Unix, ListLine,
    ::testing::Values(
        LineCase{"fileWithYear",
                 "-rw-r--r--    1 owner    staff        1234 Jan 02  2024 report.pdf",
                 file("report.pdf", 1234, utc(2024, 1, 2))},
        LineCase{"folderWithTime",
                 "drwxr-xr-x    2 owner    staff        4096 Mar 15 10:20 projects",
                 folder("projects", 4096, utc(2024, 3, 15, 10, 20))},
        LineCase{"timeLaterThisYearMeansLastYear",
                 "-rw-r--r-- 1 owner staff 10 Dec 24 18:00 gifts.txt",
                 file("gifts.txt", 10, utc(2023, 12, 24, 18, 0))},
        LineCase{"timeWithinADayAheadIsThisYear",
                 "-rw-r--r-- 1 owner staff 10 Jun 16 08:00 skewed.txt",
                 file("skewed.txt", 10, utc(2024, 6, 16, 8, 0))},
        LineCase{"timeMoreThanADayAheadIsLastYear",
                 "-rw-r--r-- 1 owner staff 10 Jun 17 08:00 lastyear.txt",
                 file("lastyear.txt", 10, utc(2023, 6, 17, 8, 0))},
        LineCase{"newYearAheadOfTheClock", "-rw-r--r-- 1 owner staff 10 Jan 01 00:30 fresh.txt",
                 file("fresh.txt", 10, utc(2025, 1, 1, 0, 30)), utc(2024, 12, 31, 23, 0)},
        LineCase{"leapDayWithoutYear", "-rw-r--r-- 1 owner staff 10 Feb 29 09:45 leap.txt",
                 file("leap.txt", 10, utc(2024, 2, 29, 9, 45)), utc(2025, 6, 1)},
        LineCase{"symlinkNameBeforeArrow",
                 "lrwxrwxrwx 1 owner staff 11 May 05  2023 latest -> releases/v2",
                 link("latest", 11, utc(2023, 5, 5))},
        LineCase{"symlinkWithSpaces", "lrwxrwxrwx 1 owner staff 9 May 05  2023 my link -> some dir",
                 link("my link", 9, utc(2023, 5, 5))},
        LineCase{"arrowInAFileNameIsKept", "-rw-r--r-- 1 owner staff 1 May 05  2023 a -> b",
                 file("a -> b", 1, utc(2023, 5, 5))},
        LineCase{"characterDevice", "crw-rw-rw- 1 root root 1,   3 Apr 10  2022 null",
                 file("null", 0, utc(2022, 4, 10))},
        LineCase{"blockDeviceWithTime", "brw-rw---- 1 root disk 8, 0 Apr 10 09:15 sda",
                 file("sda", 0, utc(2024, 4, 10, 9, 15))},
        LineCase{"deviceNumbersInOneColumn", "crw-rw-rw- 1 root root 1,5 Apr 10  2022 zero",
                 file("zero", 0, utc(2022, 4, 10))},
        LineCase{"spacesInName", "-rw-r--r-- 1 owner staff 10 Jan 02  2024 my holiday photo.jpg",
                 file("my holiday photo.jpg", 10, utc(2024, 1, 2))},
        LineCase{"leadingSpacesAfterTheDate",
                 "-rw-r--r-- 1 owner staff 10 Jan 02 10:00   two leading.txt",
                 file("  two leading.txt", 10, utc(2024, 1, 2, 10, 0))},
        LineCase{"trailingSpacesKept", "-rw-r--r-- 1 owner staff 10 Jan 02  2024 trailing  ",
                 file("trailing  ", 10, utc(2024, 1, 2))},
        LineCase{"utf8Name",
                 "-rw-r--r-- 1 owner staff 10 Jan 02  2024 Gr\xc3\xb6\xc3\x9f"
                 "e_\xd1\x84\xd0\xb0\xd0\xb9\xd0\xbb_\xe5\x90\x8d.txt",
                 file("Gr\xc3\xb6\xc3\x9f"
                      "e_\xd1\x84\xd0\xb0\xd0\xb9\xd0\xbb_\xe5\x90\x8d.txt",
                      10, utc(2024, 1, 2))},
        LineCase{"aclMark", "drwxr-xr-x+ 3 owner staff 4096 Jan 02  2024 shared",
                 folder("shared", 4096, utc(2024, 1, 2))},
        LineCase{"stickyFolder", "drwxrwxrwt 9 root root 4096 Jan 02  2024 tmp",
                 folder("tmp", 4096, utc(2024, 1, 2))},
        LineCase{"noGroupColumn", "-rw-r--r-- 1 owner 512 Feb 03  2021 nogroup.txt",
                 file("nogroup.txt", 512, utc(2021, 2, 3))},
        LineCase{"ownerAndGroupThatLookLikeADate",
                 "-rw-r--r-- 1 Jan 12 2024 Mar 03  2023 tricky.txt",
                 file("tricky.txt", 2024, utc(2023, 3, 3))},
        LineCase{"dateInsideTheName", "-rw-r--r-- 1 owner staff 5 Jan 02  2024 Jan 03 2025 notes",
                 file("Jan 03 2025 notes", 5, utc(2024, 1, 2))},
        LineCase{"dotEntry", "drwxr-xr-x 2 owner staff 4096 Jan 02  2024 .",
                 folder(".", 4096, utc(2024, 1, 2))},
        LineCase{"dotDotEntry", "drwxr-xr-x 9 owner staff 4096 Jan 02  2024 ..",
                 folder("..", 4096, utc(2024, 1, 2))},
        LineCase{"largestSize", "-rw-r--r-- 1 owner staff 18446744073709551615 Jan 02  2024 max",
                 file("max", 18446744073709551615ull, utc(2024, 1, 2))},
        LineCase{"invalidDayOfMonthKeepsTheName", "-rw-r--r-- 1 owner staff 5 Feb 30  2024 odd",
                 file("odd", 5, 0)},
        LineCase{"monthInCapitals", "-rw-r--r-- 1 owner staff 5 JAN 02  2024 loud",
                 file("loud", 5, utc(2024, 1, 2))},
        LineCase{"crlfStripped", "-rw-r--r-- 1 owner staff 5 Jan 02  2024 crlf\r\n",
                 file("crlf", 5, utc(2024, 1, 2))}),
    caseName);

// Two-digit years: 24 reads as 2024 and 99 as 1999. 12:05AM is 00:05 and 12:05PM is 12:05, and a
// clock with no AM/PM, or with it spaced off, is accepted. Commas in a size are dropped, so
// 1,234,567 gives 1234567. One space after a size is the separator, so "1234  lead.txt" yields "
// lead.txt"; the <DIR> row with two more spaces than the others keeps those two in its name. A
// junction becomes a symlink without its bracketed target.
INSTANTIATE_TEST_SUITE_P(
    Dos, ListLine,
    ::testing::Values(
        LineCase{"folder", "01-02-24  10:30AM       <DIR>          Program Files",
                 folder("Program Files", 0, utc(2024, 1, 2, 10, 30))},
        LineCase{"fileLastCentury", "12-31-99  11:59PM                 1234 old.txt",
                 file("old.txt", 1234, utc(1999, 12, 31, 23, 59))},
        LineCase{"fourDigitYearAndMidnight",
                 "06-15-2024  12:05AM                    5 midnight.txt",
                 file("midnight.txt", 5, utc(2024, 6, 15, 0, 5))},
        LineCase{"noon", "06-15-24  12:05PM                    5 noon.txt",
                 file("noon.txt", 5, utc(2024, 6, 15, 12, 5))},
        LineCase{"twentyFourHourClock", "06-15-24  22:05       <DIR>          late",
                 folder("late", 0, utc(2024, 6, 15, 22, 5))},
        LineCase{"separateMeridiem", "06-15-24  10:05 PM       <DIR>          spaced",
                 folder("spaced", 0, utc(2024, 6, 15, 22, 5))},
        LineCase{"groupedDigits", "06-15-24  10:05AM            1,234,567 grouped.bin",
                 file("grouped.bin", 1234567, utc(2024, 6, 15, 10, 5))},
        LineCase{"spacesInName", "01-02-24  10:30AM                   10 a b  c.txt",
                 file("a b  c.txt", 10, utc(2024, 1, 2, 10, 30))},
        LineCase{"fileNameLeadingSpace", "01-02-24  10:30AM                 1234  lead.txt",
                 file(" lead.txt", 1234, utc(2024, 1, 2, 10, 30))},
        LineCase{"folderNameLeadingSpaces", "01-02-24  10:30AM       <DIR>            lead",
                 folder("  lead", 0, utc(2024, 1, 2, 10, 30))},
        LineCase{"junction", "01-02-24  10:30AM    <JUNCTION>     Documents [C:\\Users\\me\\Docs]",
                 link("Documents", 0, utc(2024, 1, 2, 10, 30))}),
    caseName);

// Skipped rather than guessed: a total line, a lone permission string, binary bytes, invalid
// UTF-8, a size that is not a number or exceeds 64 bits (MLSD instead keeps the entry with size
// 0), no name, an unknown month, day 32, hour 24, a NUL or carriage return in the name, a server
// reply, impossible DOS dates and times, and an MLSD line. Strings given explicit lengths of 15
// and 35 keep their NUL bytes and everything after them.
INSTANTIATE_TEST_SUITE_P(
    Skipped, ListLine,
    ::testing::Values(
        LineCase{"total", "total 3", std::nullopt}, LineCase{"empty", "", std::nullopt},
        LineCase{"spaces", "          ", std::nullopt},
        LineCase{"permissionsAlone", "drwxr-xr-x", std::nullopt},
        LineCase{"binary", std::string("\x00\x01\x02\xff\xfe binary \x80\x81", 15), std::nullopt},
        LineCase{"invalidUtf8", "\xc3\x28\xa0\xa1 not utf-8", std::nullopt},
        LineCase{"sizeNotANumber", "-rw-r--r-- 1 a b notanumber Jan 02 2024 bad-size.txt",
                 std::nullopt},
        LineCase{"sizeTooLarge", "-rw-r--r-- 1 a b 18446744073709551616 Jan 02 2024 over",
                 std::nullopt},
        LineCase{"noName", "-rw-r--r-- 1 owner staff 5 Jan 02  2024", std::nullopt},
        LineCase{"onlySeparatorAfterDate", "-rw-r--r-- 1 owner staff 5 Jan 02  2024 ",
                 std::nullopt},
        LineCase{"unknownMonth", "-rw-r--r-- 1 owner staff 5 Foo 02  2024 x", std::nullopt},
        LineCase{"dayOutOfRange", "-rw-r--r-- 1 owner staff 5 Jan 32  2024 x", std::nullopt},
        LineCase{"hourOutOfRange", "-rw-r--r-- 1 owner staff 5 Jan 02 24:00 x", std::nullopt},
        LineCase{"nulInName", std::string("-rw-r--r-- 1 o g 5 Jan 02  2024 a\0b", 35),
                 std::nullopt},
        LineCase{"carriageReturnInName", "-rw-r--r-- 1 o g 5 Jan 02  2024 a\rb", std::nullopt},
        LineCase{"serverReply", "550 No files found.", std::nullopt},
        LineCase{"dosBadDate", "13-45-24  10:30AM       <DIR>          nope", std::nullopt},
        LineCase{"dosBadTime", "01-02-24  13:30PM       <DIR>          nope", std::nullopt},
        LineCase{"dosNoName", "01-02-24  10:30AM       <DIR>", std::nullopt},
        LineCase{"mlsdLineInAList", "type=file;size=1; x", std::nullopt}),
    caseName);

// --- whole bodies and sizes ----------------------------------------------------------------

TEST(ListingBody, ListKeepsOrderSkipsJunkAndAcceptsBothLineEnds) {
    // One body mixes CRLF and LF ends, a total line, junk led by NUL bytes (kept whole by its
    // length of 11), a 100000-dash line, blank and space-only lines, a DOS line among Unix ones,
    // and a last line with no line end.
    const std::string body =
        "total 3\r\n"
        "-rw-r--r-- 1 owner staff 1234 Jan 02  2024 first.txt\r\n" +
        std::string("\x00\x01\x02\xff junk\r\n", 11) + std::string(100000, '-') +
        "\r\n"
        "        \n"
        "\n"
        "drwxr-xr-x 2 owner staff 4096 Mar 15 10:20 folder one\n"
        "01-02-24  10:30AM       <DIR>          dos folder\r\n"
        "-rw-r--r-- 1 owner staff 7 Feb 29  2024 last.txt";  // no final line end
    const auto entries = ListingParser::parseList(body, kNow);
    // Only the four real entries come back, in body order.
    ASSERT_EQ(entries.size(), 4u);
    expectSame(entries[0], file("first.txt", 1234, utc(2024, 1, 2)));
    expectSame(entries[1], folder("folder one", 4096, utc(2024, 3, 15, 10, 20)));
    expectSame(entries[2], folder("dos folder", 0, utc(2024, 1, 2, 10, 30)));
    expectSame(entries[3], file("last.txt", 7, utc(2024, 2, 29)));
}

TEST(ListingBody, MlsdKeepsOrderAndDotEntriesOnlyUnderTheirNames) {
    // The cdir line naming a full path is dropped and "." and ".." stay, as the single-line tests
    // expect; the garbage line is skipped and the order is kept.
    const std::string body =
        "type=cdir;modify=20240102103000; /home/tester\r\n"
        "type=cdir;modify=20240102103000; .\r\n"
        "type=pdir;modify=20240102103000; ..\r\n"
        "type=file;size=5;modify=20240102103000; b.txt\n"
        "garbage line\r\n"
        "type=dir;modify=20240102103000; a folder\r\n";
    const auto entries = ListingParser::parseMlsd(body);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].name, ".");
    EXPECT_EQ(entries[1].name, "..");
    expectSame(entries[2], file("b.txt", 5, utc(2024, 1, 2, 10, 30)));
    expectSame(entries[3], folder("a folder", 0, utc(2024, 1, 2, 10, 30)));
}

TEST(ListingBody, EmptyBodiesGiveNoEntries) {
    EXPECT_TRUE(ListingParser::parseList("", kNow).empty());
    EXPECT_TRUE(ListingParser::parseMlsd("").empty());
    // Line ends alone make no entries.
    EXPECT_TRUE(ListingParser::parseList("\r\n\r\n\n", kNow).empty());
}

TEST(ListingBody, LongNamesComeBackWhole) {
    const std::string name(1000, 'n');
    // Framed by spaces: after the one separator space, both the leading and the trailing space
    // stay part of the MLSD name.
    const std::string spaced = " " + std::string(1500, 'x') + " ";
    expectSame(ListingParser::parseListLine("-rw-r--r-- 1 o g 3 Jan 02  2024 " + name, kNow),
               file(name, 3, utc(2024, 1, 2)));
    expectSame(ListingParser::parseMlsdLine("type=dir; " + spaced), folder(spaced, 0, 0));
    // A DOS line whose size sits two spaces after the time, not in the usual aligned column, is
    // still read.
    expectSame(ListingParser::parseListLine("01-02-24  10:30AM  7 " + name, kNow),
               file(name, 7, utc(2024, 1, 2, 10, 30)));
}

// Inputs shaped to make a careless parser rescan the line for every token.
TEST(ListingBody, HugeLinesAreHandledInOnePass) {
    // 200000 copies of "1 Jan " make about 1.2 MB of date-like tokens that never form a valid
    // date, so no entry comes back.
    std::string manyTokens;
    for (int i = 0; i < 200000; ++i) {
        manyTokens += "1 Jan ";
    }
    EXPECT_FALSE(ListingParser::parseListLine("-rw-r--r-- " + manyTokens, kNow).has_value());
    // 200000 unknown facts, 800000 bytes, are passed over, leaving a file with size and time 0.
    const std::string manyFacts = [] {
        std::string facts;
        for (int i = 0; i < 200000; ++i) {
            facts += "x=1;";
        }
        return facts;
    }();
    expectSame(ListingParser::parseMlsdLine(manyFacts + " name"), file("name", 0, 0));
    // Two million empty lines come before the one real entry.
    const auto entries = ListingParser::parseList(
        std::string(2000000, '\n') + "-rw-r--r-- 1 o g 1 Jan 02  2024 z", kNow);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "z");
}

TEST(ListingBody, AnyClockValueIsSafe) {
    const std::string line = "-rw-r--r-- 1 o g 1 Feb 29 10:00 clock";
    // The clock's extremes and the values around zero; a time-of-day Feb 29 line must still parse
    // under each. Only the name is checked, since the year chosen depends on the clock.
    for (const std::int64_t now : {std::numeric_limits<std::int64_t>::min(), std::int64_t{-1},
                                   std::int64_t{0}, std::numeric_limits<std::int64_t>::max()}) {
        const auto entry = ListingParser::parseListLine(line, now);
        ASSERT_TRUE(entry.has_value()) << now;
        EXPECT_EQ(entry->name, "clock");
    }
}

}  // namespace
// --- Permission bits ------------------------------------------------------------------------

struct ModeCase {
    const char* label;
    // Picks which parser reads the line.
    bool mlsd;
    std::string line;
    // Permission bits in octal, or kUnknown when the line gives none.
    std::uint32_t mode;
};

void PrintTo(const ModeCase& c, std::ostream* os) {
    *os << c.label;
}

class EntryMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(EntryMode, ComesFromTheModeStringOrTheUnixModeFact) {
    const ModeCase& c = GetParam();
    const auto entry =
        c.mlsd ? ListingParser::parseMlsdLine(c.line) : ListingParser::parseListLine(c.line, kNow);
    ASSERT_TRUE(entry);
    // std::oct prints the actual mode in octal on failure, to match the table's literals.
    EXPECT_EQ(entry->mode, c.mode) << std::oct << entry->mode;
}

constexpr std::uint32_t kUnknown = RemoteEntry::kUnknownMode;

// In -rwsr-Sr-t, rws is 7 with set-user-ID 04000, r-S is 4 with set-group-ID 02000 and no execute,
// and r-t is 5 with sticky 01000, for 07745. T is sticky without execute, so rwxrwxrwT gives
// 01776. An ACL '+' is ignored, while '?' or a DOS line gives kUnknown. The MLSD fact matches in
// any case and may drop the leading 0 or use a 0o prefix; a digit 8 or 9 makes the mode unknown.
INSTANTIATE_TEST_SUITE_P(
    Table, EntryMode,
    ::testing::Values(
        ModeCase{"listFile", false, "-rw-r--r--    1 o g 5 Jan 02  2024 a", 0644},
        ModeCase{"listFolder", false, "drwxr-x---    2 o g 4096 Jan 02  2024 d", 0750},
        ModeCase{"listLink", false, "lrwxrwxrwx    1 o g 3 Jan 02  2024 l -> t", 0777},
        ModeCase{"listSetIdAndSticky", false, "-rwsr-Sr-t    1 o g 5 Jan 02  2024 s", 07745},
        ModeCase{"listStickyWithoutExecute", false, "drwxrwxrwT    2 o g 5 Jan 02  2024 t", 01776},
        ModeCase{"listWithAclMark", false, "-rw-rw-r--+   1 o g 5 Jan 02  2024 acl", 0664},
        ModeCase{"listUnreadable", false, "-?????????    ? ? ? 5 Jan 02  2024 q", kUnknown},
        ModeCase{"dosHasNone", false, "01-02-24  10:30AM       <DIR>          dos", kUnknown},
        ModeCase{"mlsdOctal", true, "type=file;UNIX.mode=0640; m", 0640},
        ModeCase{"mlsdWithoutLeadingZero", true, "type=file;unix.mode=755; m", 0755},
        ModeCase{"mlsdAsPyftpdlibWritesIt", true, "type=file;unix.mode=0o604; m", 0604},
        ModeCase{"mlsdSpecialBits", true, "type=dir;unix.mode=1777; m", 01777},
        ModeCase{"mlsdNotOctal", true, "type=file;unix.mode=0689; m", kUnknown},
        ModeCase{"mlsdWithoutTheFact", true, "type=file;perm=r; m", kUnknown}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.label); });

// How finely each form gives the time: the comparison asks the exact one only where it is not.
struct PrecisionCase {
    const char* label;
    bool mlsd;
    std::string line;
    // How finely the line gave the time.
    RemoteEntry::TimePrecision precision;
    std::int64_t modified;
};

void PrintTo(const PrecisionCase& c, std::ostream* os) {
    *os << c.label;
}

class ListedTimePrecision : public ::testing::TestWithParam<PrecisionCase> {};

TEST_P(ListedTimePrecision, IsWhatTheLineGave) {
    const PrecisionCase& c = GetParam();
    const auto entry =
        c.mlsd ? ListingParser::parseMlsdLine(c.line) : ListingParser::parseListLine(c.line, kNow);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->precision, c.precision);
    EXPECT_EQ(entry->modified, c.modified);
}

using Precision = RemoteEntry::TimePrecision;

// MLSD counts as Exact even when it gave no time and modified is 0. Unix clock rows and DOS rows
// are to the minute, and Unix rows with a year only to the day.
INSTANTIATE_TEST_SUITE_P(
    Table, ListedTimePrecision,
    ::testing::Values(
        PrecisionCase{"mlsdToTheSecond", true, "type=file;modify=20240102030405; a",
                      Precision::Exact, utc(2024, 1, 2, 3, 4, 5)},
        PrecisionCase{"mlsdWithoutTime", true, "type=file;size=1; a", Precision::Exact, 0},
        PrecisionCase{"unixClockToTheMinute", false, "-rw-r--r--    1 o g 5 Jun 14 10:30 a",
                      Precision::Minute, utc(2024, 6, 14, 10, 30)},
        PrecisionCase{"unixYearToTheDay", false, "-rw-r--r--    1 o g 5 Jan 02  2023 a",
                      Precision::Day, utc(2023, 1, 2)},
        PrecisionCase{"dosToTheMinute", false, "06-14-24  10:30AM                5 a",
                      Precision::Minute, utc(2024, 6, 14, 10, 30)}),
    [](const ::testing::TestParamInfo<PrecisionCase>& info) {
        return std::string(info.param.label);
    });

TEST(ListingTimeValue, ReadsWhatMdtmAndModifyGive) {
    // 14-digit stamps as MDTM and the modify fact give them, with any fraction after a dot
    // ignored.
    EXPECT_EQ(ListingParser::parseTimeValue("20240102030405"), utc(2024, 1, 2, 3, 4, 5));
    EXPECT_EQ(ListingParser::parseTimeValue("20240102030405.123"), utc(2024, 1, 2, 3, 4, 5));
    // Empty, too short, month 13 and a non-digit all give 0.
    for (const char* junk : {"", "2024", "20241302030405", "2024010203040x"})
        EXPECT_EQ(ListingParser::parseTimeValue(junk), 0) << junk;
}

}  // namespace tarvix::net
