// The permissions dialog: its boxes and its number as two views of one mode, in step both ways.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "remote/PermissionsDialog.h"

using namespace tarvix::ui;

namespace {

// The nine boxes as ls shows them ("rw-r--r--").
QString boxes(const PermissionsDialog& dialog) {
    QString out;
    // Rows run owner, group, others (who 0 to 2) and columns read, write, execute (what 0 to 2),
    // and a set box shows its letter picked from "rwx" by column, so a dialog opened on 0644 reads
    // "rw-r--r--".
    for (int who = 0; who < 3; ++who) {
        for (int what = 0; what < 3; ++what)
            out += dialog.box(who, what)->isChecked() ? QLatin1Char("rwx"[what]) : QLatin1Char('-');
    }
    return out;
}

// One row of the table: a dialog opened on start, optionally typed into and then clicked once,
// must end with these boxes, this number text and this mode.
struct Case {
    const char* label;
    std::uint32_t start;
    const char* typed;          // typed into the number box after clearing it, or null
    int toggleWho, toggleWhat;  // a box clicked afterwards, or -1
    const char* boxes;
    const char* number;
    // Expected mode() can differ from the number text: a lone typed "7" shows "7" yet leaves 0644
    // in force.
    std::uint32_t mode;
};

TEST(PermissionsDialog, BoxesAndNumberStayInStep) {
    // In fourDigitsKeepTheSpecialBits, typing 1777 sets every box, then clicking group write
    // clears 020, giving 01757 with the leading 1 kept; in notOctalIsNotTaken the box keeps only
    // "6", and like the lone "7" one digit leaves the mode as it was.
    const Case cases[] = {
        {"startsFromTheMode", 0644, nullptr, -1, -1, "rw-r--r--", "644", 0644},
        {"typedNumberSetsTheBoxes", 0644, "751", -1, -1, "rwxr-x--x", "751", 0751},
        {"clickedBoxSetsTheNumber", 0644, nullptr, 0, 2, "rwxr--r--", "744", 0744},
        {"clickingAgainClearsTheBit", 0755, nullptr, 2, 0, "rwxr-x--x", "751", 0751},
        {"halfTypedNumberLeavesTheBoxes", 0644, "7", -1, -1, "rw-r--r--", "7", 0644},
        {"fourDigitsKeepTheSpecialBits", 0644, "1777", 1, 1, "rwxr-xrwx", "1757", 01757},
        {"specialBitsFromTheStartStay", 04755, nullptr, 2, 2, "rwxr-xr--", "4754", 04754},
        {"notOctalIsNotTaken", 0600, "689", -1, -1, "rw-------", "6", 0600},
    };
    for (const Case& c : cases) {
        // All rows run in one test, so the label tags any failure with its row.
        SCOPED_TRACE(c.label);
        // A fresh dialog per row keeps one row's clicks out of the next; false matches the file
        // case below, which has no inside box.
        PermissionsDialog dialog("f.txt", c.start, false);
        if (c.typed) {
            // Cleared first so the typed keys are not joined to the digits the dialog already
            // shows.
            dialog.numberBox()->clear();
            QTest::keyClicks(dialog.numberBox(), c.typed);
        }
        if (c.toggleWho >= 0)
            dialog.box(c.toggleWho, c.toggleWhat)->click();
        EXPECT_EQ(boxes(dialog).toStdString(), c.boxes);
        EXPECT_EQ(dialog.numberBox()->text().toStdString(), c.number);
        EXPECT_EQ(dialog.mode(), c.mode);
    }
}

TEST(PermissionsDialog, FoldersOfferEverythingInsideAndEveryControlHasAName) {
    PermissionsDialog file("f.txt", 0644, false);
    EXPECT_EQ(file.insideBox(), nullptr);
    EXPECT_FALSE(file.applyInside());

    PermissionsDialog folder("d", 0755, true);
    ASSERT_TRUE(folder.insideBox());
    EXPECT_EQ(folder.insideBox()->accessibleName(), "Apply to everything inside");
    EXPECT_FALSE(folder.applyInside());  // off unless asked for
    folder.insideBox()->click();
    EXPECT_TRUE(folder.applyInside());

    EXPECT_EQ(folder.box(0, 0)->accessibleName(), "Owner read");
    EXPECT_EQ(folder.box(1, 1)->accessibleName(), "Group write");
    EXPECT_EQ(folder.box(2, 2)->accessibleName(), "Others execute");
    EXPECT_EQ(folder.numberBox()->accessibleName(), "Number");
    bool buddied = false;
    // Some label must have the number box as its buddy, so that label's shortcut and name lead to
    // it.
    for (const QLabel* label : folder.findChildren<QLabel*>())
        buddied = buddied || label->buddy() == folder.numberBox();
    EXPECT_TRUE(buddied);
}

}  // namespace
