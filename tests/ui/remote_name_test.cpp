// Remote names survive the trip to text and back byte for byte, whatever the server sent.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "remote/RemoteName.h"

using namespace tarvix::ui;

namespace {

// One table row: the bytes as a server sent them and the text decode must give for them.
struct NameCase {
    const char* name;
    std::string bytes;
    QString text;
};

// Test output names the row, not its bytes.
void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.name;
}

class RemoteNameTest : public ::testing::TestWithParam<NameCase> {};

// The decoded text must match, and encoding it again must give back exactly the original bytes.
TEST_P(RemoteNameTest, DecodesAndEncodesBack) {
    const NameCase& c = GetParam();
    const QString text = RemoteName::decode(c.bytes);
    EXPECT_EQ(text, c.text);
    const QByteArray back = RemoteName::encode(text);
    EXPECT_EQ(std::string(back.constData(), static_cast<std::size_t>(back.size())), c.bytes);
}

// A byte that is not part of valid UTF-8 becomes the lone code unit 0xDC00 plus that byte, so 0xE9
// turns into 0xDCE9; overlong forms, cut-off sequences and encoded surrogates are each taken apart
// this way, one unit per byte.
INSTANTIATE_TEST_SUITE_P(
    Names, RemoteNameTest,
    ::testing::Values(NameCase{"ascii", "readme.txt", QStringLiteral("readme.txt")},
                      NameCase{"utf8",
                               "Gr\xc3\xbc\xc3\x9f"
                               "e \xe2\x82\xac",
                               QStringLiteral(u"Grüße €")},
                      NameCase{"emoji", "\xf0\x9f\x93\x81 x", QStringLiteral(u"\U0001F4C1 x")},
                      NameCase{"latin1", "r\xe9sum\xe9.txt",
                               QStringLiteral(u"r") + QChar(0xDCE9) + QStringLiteral(u"sum") +
                                   QChar(0xDCE9) + QStringLiteral(u".txt")},
                      NameCase{"overlong", "\xc0\xaf", QString(QChar(0xDCC0)) + QChar(0xDCAF)},
                      NameCase{"truncated", "ab\xe2\x82",
                               QStringLiteral("ab") + QChar(0xDCE2) + QChar(0xDC82)},
                      NameCase{"encodedSurrogate", "\xed\xb2\x80",
                               QString(QChar(0xDCED)) + QChar(0xDCB2) + QChar(0xDC80)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RemoteNameRoundTrip, AnyBytesComeBackUnchanged) {
    // The fixed seed makes every run draw the same 2000 strings.
    std::mt19937 random(7);
    for (int round = 0; round < 2000; ++round) {
        // Lengths run from 0 to 39 bytes, so empty input is covered too.
        std::string bytes(static_cast<std::size_t>(random() % 40), '\0');
        for (char& b : bytes)
            b = static_cast<char>(1 + random() % 255);
        const QByteArray back = RemoteName::encode(RemoteName::decode(bytes));
        // ASSERT stops at the first string that does not come back, rather than reporting every
        // later round.
        ASSERT_EQ(std::string(back.constData(), static_cast<std::size_t>(back.size())), bytes);
    }
}

}  // namespace
