// What a message box shows of a long text: lines and characters counted, "…" where cut.
#include <gtest/gtest.h>

#include <QStringList>

#include "main/MessageBoxes.h"

using namespace tarvix::ui;

namespace {

// A single UTF-16 unit, so a cut text gains one character for it.
const QChar kEllipsis(0x2026);

QString lines(int count, const QString& separator = QStringLiteral("\n")) {
    QStringList out;
    for (int i = 1; i <= count; ++i)
        out << QStringLiteral("line %1").arg(i);
    return out.join(separator);
}

struct FitCase {
    const char* name;
    QString text;
    QString shown;  // empty: the text itself, uncut
};

// Test output names the row, not its bytes.
void PrintTo(const FitCase& c, std::ostream* os) {
    *os << c.name;
}

class FitTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitTest, CutsWhereALimitIsReached) {
    const FitCase& c = GetParam();
    const MessageBoxes::Fitted fitted = MessageBoxes::fit(c.text);
    // An empty expected text means the text must pass through whole, with no details.
    if (c.shown.isEmpty()) {
        EXPECT_EQ(fitted.shown, c.text);
        EXPECT_TRUE(fitted.details.isEmpty());
        return;
    }
    // In the surrogatePair row, 1998 z's fill units 1 to 1998 and the pair takes units 1999 and
    // 2000, so a cut after 1999 units would split it; shown keeps only the z's.
    EXPECT_EQ(fitted.shown, c.shown);
    EXPECT_EQ(fitted.details, c.text);
    EXPECT_LE(fitted.shown.size(), MessageBoxes::kMaxChars);
}

// The rows put the limits at 20 lines and 2000 characters. 21 lines keep 20 plus "…". 2001
// characters keep 1999 plus "…", 2000 in all. A CRLF counts as one line break.
INSTANTIATE_TEST_SUITE_P(
    Table, FitTest,
    ::testing::Values(FitCase{"short", QStringLiteral("rcd Extd Err: 550 550 No such folder."), {}},
                      FitCase{"twentyLines", lines(20), {}},
                      FitCase{"twentyOneLines", lines(21), lines(20) + kEllipsis},
                      FitCase{"crLfLines", lines(30, QStringLiteral("\r\n")),
                              lines(20, QStringLiteral("\r\n")) + kEllipsis},
                      FitCase{"exactlyTheCharacters", QString(2000, QLatin1Char('x')), {}},
                      FitCase{"oneCharacterMore", QString(2001, QLatin1Char('x')),
                              QString(1999, QLatin1Char('x')) + kEllipsis},
                      FitCase{"oneLongLine", QString(300000, QLatin1Char('y')),
                              QString(1999, QLatin1Char('y')) + kEllipsis},
                      // The cut never splits a character made of two UTF-16 units.
                      FitCase{"surrogatePair",
                              QString(1998, QLatin1Char('z')) +
                                  QString::fromUtf8("\xF0\x9F\x98\x80") + "tail",
                              QString(1998, QLatin1Char('z')) + kEllipsis}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
