// The guard that keeps a server's names inside the target folder: a name the batch joins to a
// local or remote folder must stand for one entry of that folder and nothing else.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "support/CaseName.h"
#include "transfer/TransferBatch.h"

using namespace tarvix::ui;

namespace {

struct NameCase {
    const char* label;
    std::string name;
    bool plain;
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.label;
}

class PlainNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(PlainNameTest, AcceptsOnlyOneEntryOfTheFolder) {
    const NameCase& c = GetParam();
    EXPECT_EQ(TransferBatch::isPlainName(c.name), c.plain);
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Table, PlainNameTest,
    ::testing::Values(
        // Names that lead elsewhere, or nowhere.
        NameCase{"empty", "", false}, NameCase{"dot", ".", false}, NameCase{"dot dot", "..", false},
        NameCase{"slash inside", "a/b", false}, NameCase{"leading slash", "/a", false},
        NameCase{"trailing slash", "a/", false}, NameCase{"slash alone", "/", false},
        NameCase{"dot dot slash", "../a", false}, NameCase{"nul inside", "a\0b"s, false},
        NameCase{"tab", "a\tb", false}, NameCase{"line feed", "a\nb", false},
        NameCase{"carriage return", "a\r", false}, NameCase{"escape", "\x1b[31m", false},
        NameCase{"unit separator", "a\x1f", false}, NameCase{"del", "a\x7f", false},
        // Names that are one entry on a POSIX disk, however odd they look.
        NameCase{"backslash", "a\\b", true}, NameCase{"backslash dot dot", "..\\a", true},
        NameCase{"three dots", "...", true}, NameCase{"dot dot and letter", "..a", true},
        NameCase{"hidden", ".profile", true}, NameCase{"leading space", " a", true},
        NameCase{"trailing space", "a ", true}, NameCase{"space alone", " ", true},
        NameCase{"dot dot space", ".. ", true}, NameCase{"tilde", "~", true},
        NameCase{"dash", "-rf", true}, NameCase{"utf8", "Grüße 日本", true},
        NameCase{"c1 control in utf8", "a\xc2\x85z", true}, NameCase{"not utf8", "\xff\xfe", true},
        NameCase{"overlong slash", "a\xc0\xafz", true},
        NameCase{"long name", std::string(1020, 'n'), true}),
    tarvix::test::LabelName());

// The guard looks at every byte, not only at the first ones.
TEST(PlainNameTest, ASeparatorAtTheEndOfALongNameIsFound) {
    EXPECT_FALSE(TransferBatch::isPlainName(std::string(4096, 'n') + "/"));
    EXPECT_FALSE(TransferBatch::isPlainName(std::string(4096, 'n') + "\n"));
}

}  // namespace
