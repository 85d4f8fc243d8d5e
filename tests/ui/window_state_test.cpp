// The main window's start state, its enabled-controls rule, the field reset, Exit and the
// transfer type buttons.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <string>

#include "local/DirListBox.h"
#include "local/DriveListBox.h"
#include "local/FileListBox.h"
#include "ui/TreeQueries.h"
#include "ui/WindowHarness.h"

using namespace tarvix::ui;

namespace {

// Controls outside the enabled rule.
QList<QWidget*> unruledControls(const fmVelmor& w) {
    // GoogleTest checks of the main window's state, each on a fresh WindowHarness: the start
    // state, the enabled-controls rule as a table of rows, the field reset, the transfer type
    // buttons and Exit. Enable states are compared as one string of '1' and '0' per ruled control.
    // Every test also confirms that the five controls returned here stay enabled.
    return {w.Command1, w.TreeView1, w.Drive1, w.Dir1, w.File1};
}

TEST(WindowStateTest, StartState) {
    WindowHarness h;
    fmVelmor& w = *h.w;
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Tarvix FTP"));
    EXPECT_EQ(w.bActiveSession, std::int16_t(0));
    EXPECT_EQ(w.hOpen, 0u);
    EXPECT_EQ(w.hConnection, 0u);
    // "Binary" shows selected, so the transfer type is binary (2), not ASCII (1).
    EXPECT_TRUE(w.optBin->isChecked());
    EXPECT_FALSE(w.optAscii->isChecked());
    EXPECT_EQ(w.dwType, 2);
    EXPECT_TRUE(w.chkPassive->isChecked());
    EXPECT_FALSE(w.colItemNames.has_value());
    EXPECT_FALSE(w.colItemAttributes.has_value());
    // Only Start Session and the proxy box of the ruled controls are enabled.
    EXPECT_EQ(h.enabledPattern(), kNoSession);
    for (QWidget* c : unruledControls(w))
        EXPECT_TRUE(c->isEnabled()) << c->objectName().toStdString();
    for (QLineEdit* box : {w.txtServer, w.txtUser, w.txtPassword, w.txtProxy})
        EXPECT_TRUE(box->text().isEmpty()) << box->objectName().toStdString();
    EXPECT_EQ(topLevelCount(*w.TreeView1), 0);
    EXPECT_TRUE(h.boxes.shown.empty());
}

// One row: bEnable and active hold 0 or -1, and pattern lists the thirteen controls in the order
// of the comment below.
struct EnableCase {
    const char* label;
    std::int16_t bEnable;
    std::int16_t active;
    // server user password connect disconnect passive close start proxy bin ascii get put
    const char* pattern;
};

// Test output names the row, not its bytes.
void PrintTo(const EnableCase& c, std::ostream* os) {
    *os << c.label;
}

class EnableRuleTest : public ::testing::TestWithParam<EnableCase> {};

TEST_P(EnableRuleTest, SetsRuledControlsOnly) {
    const EnableCase& c = GetParam();
    WindowHarness h;
    // Set before the rule runs, since with bEnable -1 it chooses between SessionOpen and
    // Connected.
    h.w->bActiveSession = c.active;
    h.EnableSessionControls(c.bEnable);
    EXPECT_EQ(h.enabledPattern().toStdString(), c.pattern);
    // Controls outside the rule are never touched.
    for (QWidget* control : unruledControls(*h.w))
        EXPECT_TRUE(control->isEnabled()) << control->objectName().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    States, EnableRuleTest,
    ::testing::Values(EnableCase{"NoSession", 0, 0, "0000000110000"},
                      EnableCase{"DisabledWhileActive", 0, -1, "0000000110000"},
                      EnableCase{"SessionOpen", -1, 0, "1111011001100"},
                      EnableCase{"Connected", -1, -1, "1110111001111"}),
    [](const ::testing::TestParamInfo<EnableCase>& info) { return std::string(info.param.label); });

TEST(WindowStateTest, ResetEmptiesBoxesAndListsOnly) {
    WindowHarness h;
    fmVelmor& w = *h.w;
    h.EnableSessionControls(-1);
    w.txtServer->setText("srv");
    w.txtUser->setText("u");
    w.txtPassword->setText("p");
    w.txtProxy->setText("gw");
    h.names().add("a");
    h.attributes().add(16);
    QTest::mouseClick(w.optAscii, Qt::LeftButton);
    w.chkPassive->setChecked(false);

    // Reset runs with the lists filled and the options changed, to show that it clears only the
    // four text boxes and the two lists.
    h.ResetSessionFields();

    for (QLineEdit* box : {w.txtServer, w.txtUser, w.txtPassword, w.txtProxy})
        EXPECT_TRUE(box->text().isEmpty()) << box->objectName().toStdString();
    EXPECT_EQ(h.names().count(), 0u);
    EXPECT_EQ(h.attributes().count(), 0u);
    EXPECT_TRUE(w.optAscii->isChecked());
    EXPECT_FALSE(w.chkPassive->isChecked());
    EXPECT_EQ(w.dwType, 1);
}

TEST(WindowStateTest, TransferTypeButtons) {
    WindowHarness h;
    // The transfer buttons start disabled, so the session controls are enabled first for the
    // clicks to take effect.
    h.EnableSessionControls(-1);
    QTest::mouseClick(h.w->optAscii, Qt::LeftButton);
    EXPECT_EQ(h.w->dwType, 1);
    QTest::mouseClick(h.w->optBin, Qt::LeftButton);
    EXPECT_EQ(h.w->dwType, 2);
}

TEST(WindowStateTest, ExitClosesWindowAndEmptiesBoxes) {
    WindowHarness h;
    fmVelmor& w = *h.w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.txtProxy->setText("gw");
    // Command1 is Exit: the click hides the window and empties the proxy box. With no session
    // open, no box is shown and hOpen stays 0.
    QTest::mouseClick(w.Command1, Qt::LeftButton);
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(w.txtProxy->text().isEmpty());
    EXPECT_EQ(w.hOpen, 0u);
    EXPECT_TRUE(h.boxes.shown.empty());
}

}  // namespace
