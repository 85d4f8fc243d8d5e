// The main window's start state, its enabled-controls rule, the field reset, Exit and the
// transfer type buttons.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

#include "local/DirListBox.h"
#include "local/DriveListBox.h"
#include "local/FileListBox.h"
#include "main/fmVelmor.h"
#include "remote/RemoteTree.h"
#include "ui/RecordingBrowser.h"
#include "ui/RecordingMessageBoxes.h"

namespace {

// The thirteen controls the rule sets, in its order.
QList<QWidget*> ruledControls(fmVelmor& w) {
    // QtTest checks of the main window's state. Each slot builds an fmVelmor on recording
    // message-box and browser doubles, drives it through public members or simulated clicks, and
    // reads back fields and enabled flags. enabledPattern turns the thirteen ruled controls into a
    // string of '1' and '0' in a fixed order, so a whole enable state is compared in one QCOMPARE.
    return {w.txtServer,  w.txtUser,       w.txtPassword,     w.cmdConnect, w.cmdDisconnect,
            w.chkPassive, w.cmdClosehOpen, w.cmdInternetOpen, w.txtProxy,   w.optBin,
            w.optAscii,   w.cmdGet,        w.cmdPut};
}

// Example: with only the start-session and proxy controls enabled, positions 8 and 9 are '1',
// giving '0000000110000'.
QString enabledPattern(fmVelmor& w) {
    QString out;
    for (QWidget* c : ruledControls(w))
        out += c->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
    return out;
}

}  // namespace

class WindowStateTest : public QObject {
    Q_OBJECT

private slots:
    void startState() {
        RecordingMessageBoxes boxes;
        RecordingBrowser browser;
        fmVelmor w(boxes, browser);
        QCOMPARE(w.windowTitle(), QStringLiteral("Tarvix FTP"));
        QCOMPARE(w.bActiveSession, std::int16_t(0));
        QCOMPARE(w.hOpen, 0u);
        QCOMPARE(w.hConnection, 0u);
        // "Binary" shows selected, so the transfer type is binary (2), not ASCII (1).
        QVERIFY(w.optBin->isChecked());
        QVERIFY(!w.optAscii->isChecked());
        QCOMPARE(w.dwType, 2);
        QVERIFY(w.chkPassive->isChecked());
        QVERIFY(!w.colItemNames.has_value());
        QVERIFY(!w.colItemAttributes.has_value());
        // Only Start Session and the proxy box of the ruled controls are enabled.
        QCOMPARE(enabledPattern(w), QStringLiteral("0000000110000"));
        for (QWidget* c : QList<QWidget*>{w.Command1, w.TreeView1, w.Drive1, w.Dir1, w.File1})
            QVERIFY2(c->isEnabled(), qPrintable(c->objectName()));
        for (QLineEdit* box : {w.txtServer, w.txtUser, w.txtPassword, w.txtProxy})
            QVERIFY(box->text().isEmpty());
        QCOMPARE(w.TreeView1->topLevelCount(), 0);
        QVERIFY(boxes.shown.empty());
    }

    // Both int columns hold 0 or -1 and are cast to std::int16_t before use.
    void enableRule_data() {
        QTest::addColumn<int>("bEnable");
        QTest::addColumn<int>("active");
        QTest::addColumn<QString>("pattern");
        // server user password connect disconnect passive close start proxy bin ascii get put
        QTest::newRow("no session") << 0 << 0 << QStringLiteral("0000000110000");
        // With bEnable 0 the no-session pattern holds even when bActiveSession is -1, so active
        // matters only when enabling.
        QTest::newRow("disabled while active") << 0 << -1 << QStringLiteral("0000000110000");
        QTest::newRow("session open") << -1 << 0 << QStringLiteral("1111011001100");
        // Compared with "session open", Connect and Disconnect swap and Get and Put turn on; Start
        // Session and the proxy box are off in both.
        QTest::newRow("connected") << -1 << -1 << QStringLiteral("1110111001111");
    }
    void enableRule() {
        QFETCH(int, bEnable);
        QFETCH(int, active);
        QFETCH(QString, pattern);
        RecordingMessageBoxes boxes;
        RecordingBrowser browser;
        fmVelmor w(boxes, browser);
        // Set before the call, because the rule reads it to choose between the two enabled
        // patterns.
        w.bActiveSession = static_cast<std::int16_t>(active);
        w.EnableSessionControls(static_cast<std::int16_t>(bEnable));
        QCOMPARE(enabledPattern(w), pattern);
        // Controls outside the rule are never touched.
        for (QWidget* c : QList<QWidget*>{w.Command1, w.TreeView1, w.Drive1, w.Dir1, w.File1})
            QVERIFY(c->isEnabled());
    }

    void resetEmptiesBoxesAndListsOnly() {
        RecordingMessageBoxes boxes;
        RecordingBrowser browser;
        fmVelmor w(boxes, browser);
        w.EnableSessionControls(-1);
        w.txtServer->setText("srv");
        w.txtUser->setText("u");
        w.txtPassword->setText("p");
        w.txtProxy->setText("gw");
        w.names().add("a");
        w.attributes().add(16);
        // A real click rather than setChecked, so the button's handler sets dwType to 1 and the
        // test can show that reset keeps it.
        QTest::mouseClick(w.optAscii, Qt::LeftButton);
        w.chkPassive->setChecked(false);

        w.ResetSessionFields();

        for (QLineEdit* box : {w.txtServer, w.txtUser, w.txtPassword, w.txtProxy})
            QVERIFY(box->text().isEmpty());
        QCOMPARE(w.names().count(), 0u);
        QCOMPARE(w.attributes().count(), 0u);
        // Reset clears the text boxes and both lists but keeps the transfer type and passive mode
        // as set.
        QVERIFY(w.optAscii->isChecked());
        QVERIFY(!w.chkPassive->isChecked());
        QCOMPARE(w.dwType, 1);
    }

    void transferTypeButtons() {
        RecordingMessageBoxes boxes;
        RecordingBrowser browser;
        fmVelmor w(boxes, browser);
        // The transfer buttons start disabled, and a mouse click on a disabled button does
        // nothing, so the session controls are enabled first.
        w.EnableSessionControls(-1);
        QTest::mouseClick(w.optAscii, Qt::LeftButton);
        QCOMPARE(w.dwType, 1);
        QTest::mouseClick(w.optBin, Qt::LeftButton);
        QCOMPARE(w.dwType, 2);
    }

    void exitClosesWindowAndEmptiesBoxes() {
        RecordingMessageBoxes boxes;
        RecordingBrowser browser;
        fmVelmor w(boxes, browser);
        w.show();
        // The window must be exposed for the Exit click to hide a shown window.
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.txtProxy->setText("gw");
        QTest::mouseClick(w.Command1, Qt::LeftButton);
        QVERIFY(!w.isVisible());
        QVERIFY(w.txtProxy->text().isEmpty());
        QCOMPARE(w.hOpen, 0u);
        QVERIFY(boxes.shown.empty());
    }
};

// QTEST_MAIN supplies a main with a QApplication, which the widgets need; the moc include brings
// in the Q_OBJECT code for a class defined in a .cpp file.
QTEST_MAIN(WindowStateTest)
#include "tst_window_state.moc"
