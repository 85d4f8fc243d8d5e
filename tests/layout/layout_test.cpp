// The window's fixed design: places, kinds, captions, tab indexes, fonts and colours of every
// control; the pictures; the banner and its link; what resizing and the screen's dpi do.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDebug>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMovie>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <ostream>
#include <string>

#include "local/DirListBox.h"
#include "local/DriveListBox.h"
#include "local/FileListBox.h"
#include "main/AnimGif.h"
#include "main/DesignTable.h"
#include "main/ImageList.h"
#include "main/fmVelmor.h"
#include "remote/RemoteTree.h"
#include "support/CaseName.h"
#include "ui/QtPrinters.h"
#include "ui/RecordingBrowser.h"
#include "ui/RecordingMessageBoxes.h"

using namespace tarvix::ui;

namespace tarvix::ui::DesignTable {
// Found by argument-dependent lookup, so gtest prints a failing parameterised case as the
// control's name instead of the struct's raw bytes.
inline void PrintTo(const Control& c, std::ostream* os) {
    *os << c.name;
}
}  // namespace tarvix::ui::DesignTable

namespace {

using DesignTable::Colours;
using DesignTable::Control;
using DesignTable::Face;
using DesignTable::Kind;
using DesignTable::TwipsRect;

// Colours the window's design expects, compared exactly by palette and screenshot checks; teal is
// what the window shows beyond its background picture.
const QColor kGreen(0, 255, 0);
const QColor kDarkGrey(64, 64, 64);
const QColor kDarkRed(192, 0, 0);
const QColor kTeal(0, 128, 128);

// Twips to pixels at the given dpi, rounding edges.
QRect toPixels(const TwipsRect& r, qreal dpi) {
    // One twip is 1/1440 inch, so at 96 dpi a pixel is 15 twips. For example, txtProxy {6120,
    // 1080, 1695, 315} gives left 408, top 72, right edge 7815 / 15 = 521 and bottom edge 1395 /
    // 15 = 93.
    const auto px = [dpi](int twips) { return qRound(twips * dpi / 1440.0); };
    // Far edges are rounded on their own, not left plus a rounded width, and QRect's bottom-right
    // corner is inclusive, hence the minus one. txtProxy becomes (408, 72) to (520, 92): 113 by 21
    // pixels.
    return QRect(QPoint(px(r.left), px(r.top)),
                 QPoint(px(r.left + r.width) - 1, px(r.top + r.height) - 1));
}

// The class each kind of control is made of.
const char* classOf(Kind kind) {
    // Names are given with their namespace because QObject::inherits compares meta-object class
    // names, which carry the full qualified name.
    switch (kind) {
        case Kind::Animation:
            return "tarvix::ui::AnimGif";
        case Kind::Tree:
            return "tarvix::ui::RemoteTree";
        case Kind::Button:
            return "QPushButton";
        case Kind::Option:
            return "QRadioButton";
        case Kind::Check:
            return "QCheckBox";
        case Kind::FileList:
            return "tarvix::ui::FileListBox";
        case Kind::FolderList:
            return "tarvix::ui::DirListBox";
        case Kind::DriveList:
            return "tarvix::ui::DriveListBox";
        case Kind::TextBox:
        case Kind::PasswordBox:
            return "QLineEdit";
        case Kind::Label:
        case Kind::Link:
            return "QLabel";
        case Kind::ImageList:
            return "tarvix::ui::ImageList";
    }
    return "";
}

// QAbstractButton covers push buttons, option buttons and check boxes alike; any other widget
// yields an empty string.
QString captionOf(QWidget* w) {
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return b->text();
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text();
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return e->text();
    return QString();
}

// Only direct children of the window are searched, so a widget nested inside another control is
// not found and nullptr comes back.
QWidget* controlNamed(fmVelmor& w, const char* name) {
    return w.findChild<QWidget*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
}

// Loaded fresh from the resource on each call, as the unscaled reference for the screenshot tests.
QImage picture() {
    return QImage(QStringLiteral(":/resources/background.jpg"));
}

// The design's focusable controls in tab-index order, written out from the design rather than
// sorted from the table, so that a wrong tab index in the table shows.
const QStringList kTabOrder{"cmdInternetOpen", "txtProxy",    "cmdClosehOpen", "txtServer",
                            "txtUser",         "txtPassword", "cmdDisconnect", "chkPassive",
                            "Drive1",          "Dir1",        "File1",         "TreeView1",
                            "cmdGet",          "cmdPut",      "optBin",        "optAscii",
                            "cmdConnect",      "Command1",    "AnimGif1"};

// Each test builds its own window around these recorders; tests then read browser.opened for pages
// asked to open and boxes.shown for message boxes raised.
class LayoutTest : public ::testing::Test {
protected:
    RecordingMessageBoxes boxes;
    RecordingBrowser browser;
};

TEST_F(LayoutTest, Window) {
    fmVelmor w(boxes, browser);
    EXPECT_EQ(w.size(), QSize(528, 350));
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Tarvix FTP"));
    const QList<QSize> sizes = w.windowIcon().availableSizes();
    EXPECT_TRUE(sizes.contains(QSize(16, 16)));
    EXPECT_TRUE(sizes.contains(QSize(32, 32)));
    // The window font stands in for the dialog font: sans serif, 8.25 points, regular.
    EXPECT_EQ(QFontInfo(w.font()).family(), QStringLiteral("Liberation Sans"));
    // At 96 dpi, 8.25 points is 8.25 × 96 / 72 = 11 pixels.
    EXPECT_EQ(w.font().pointSizeF(), 8.25);
    EXPECT_EQ(w.font().weight(), QFont::Normal);
    // Opens centred on its screen.
    const QRect screen = w.screen()->availableGeometry();
    // A tolerance of one pixel allows for a screen or window with an odd width or height, whose
    // centre falls on a half pixel.
    EXPECT_LE(qAbs(w.geometry().center().x() - screen.center().x()), 1);
    EXPECT_LE(qAbs(w.geometry().center().y() - screen.center().y()), 1);
}

// Every row of the design table, against the control the window made of it.
class ControlTest : public LayoutTest, public ::testing::WithParamInterface<Control> {};

// One instance runs per row of DesignTable::kControls, each with a freshly built window.
TEST_P(ControlTest, BuiltAsDesigned) {
    const Control& c = GetParam();
    fmVelmor w(boxes, browser);
    // Looked up as QObject, not QWidget, because the ImageList row need not be a widget.
    QObject* made = w.findChild<QObject*>(QString::fromLatin1(c.name), Qt::FindDirectChildrenOnly);
    ASSERT_TRUE(made);
    // On failure, the class actually built is streamed into the message.
    EXPECT_TRUE(made->inherits(classOf(c.kind))) << made->metaObject()->className();
    if (c.kind == Kind::ImageList)
        return;  // no place, text or look of its own
    auto* control = qobject_cast<QWidget*>(made);
    ASSERT_TRUE(control);
    // Checked at a fixed 96 dpi; ScalesWithScreen covers other densities.
    EXPECT_EQ(control->geometry(), toPixels(c.place, 96));
    // Tab order is read from a dynamic "tabIndex" property; TabOrderTest checks what the keyboard
    // actually does.
    EXPECT_EQ(control->property("tabIndex").toInt(), c.tabIndex);
    // A null caption in the table means the caption goes unchecked; an empty string would demand
    // an empty caption.
    if (c.caption) {
        EXPECT_EQ(captionOf(control), QString::fromUtf8(c.caption));
    }
    EXPECT_EQ(control->accessibleName(), QString::fromUtf8(c.accessibleName));
    EXPECT_EQ(control->toolTip(), QString::fromUtf8(c.toolTip));
    // A buddy makes sense only on a label, so a buddy on any other kind fails here rather than
    // being skipped.
    if (c.buddy) {
        auto* label = qobject_cast<QLabel*>(control);
        ASSERT_TRUE(label && label->buddy());
        EXPECT_EQ(label->buddy()->objectName(), QString::fromLatin1(c.buddy));
    }

    const QFont font = control->font();
    // Face::None leaves the font unchecked; Face::Window demands the exact window font, including
    // size and weight.
    switch (c.face) {
        case Face::None:
            break;
        case Face::Window:
            EXPECT_EQ(font, w.font());
            break;
        // Only the serif face changes family, only the underlined face keeps normal weight, and
        // all three keep the window's 8.25 points.
        case Face::SansBold:
        case Face::SerifBold:
        case Face::SansUnderlined:
            EXPECT_EQ(QFontInfo(font).family(), c.face == Face::SerifBold
                                                    ? QStringLiteral("Liberation Serif")
                                                    : QStringLiteral("Liberation Sans"));
            EXPECT_EQ(font.pointSizeF(), 8.25);
            EXPECT_EQ(font.weight(), c.face == Face::SansUnderlined ? QFont::Normal : QFont::Bold);
            EXPECT_EQ(font.underline(), c.face == Face::SansUnderlined);
            break;
    }

    const QPalette p = control->palette();
    // The application palette for this widget's class, which is what the widget shows when nothing
    // overrides it.
    const QPalette platform = QApplication::palette(control);
    switch (c.colours) {
        case Colours::None:
            break;
        // Six roles cover both label-like and input-like controls, so a stray override on any of
        // them shows up.
        case Colours::Platform:
            for (auto role : {QPalette::WindowText, QPalette::Window, QPalette::Text,
                              QPalette::Base, QPalette::Button, QPalette::ButtonText})
                EXPECT_EQ(p.color(QPalette::Active, role), platform.color(QPalette::Active, role))
                    << "role " << role;
            break;
        // The disabled background is checked as well, because several of these controls start
        // disabled, as the start-up tab case lists, and must stay dark grey while so.
        case Colours::GreenOnDarkGrey:
            EXPECT_EQ(p.color(QPalette::Active, QPalette::WindowText), kGreen);
            EXPECT_EQ(p.color(QPalette::Active, control->foregroundRole()), kGreen);
            EXPECT_EQ(p.color(QPalette::Active, control->backgroundRole()), kDarkGrey);
            EXPECT_EQ(p.color(QPalette::Disabled, control->backgroundRole()), kDarkGrey);
            EXPECT_TRUE(control->autoFillBackground());
            break;
        // Lists and boxes draw their items with Text on Base, not WindowText on Window.
        case Colours::GreenOnBlack:
            EXPECT_EQ(p.color(QPalette::Active, QPalette::Text), kGreen);
            EXPECT_EQ(p.color(QPalette::Active, QPalette::Base), QColor(Qt::black));
            break;
        // Text colour only: without an auto-filled background, the window's picture shows through,
        // which LabelsShowThePictureBehindThem checks by pixel.
        case Colours::GreenText:
        case Colours::DarkRedText:
            EXPECT_EQ(p.color(QPalette::Active, QPalette::WindowText),
                      c.colours == Colours::GreenText ? kGreen : kDarkRed);
            EXPECT_FALSE(control->autoFillBackground());
            break;
        case Colours::BlueOnPink:
            EXPECT_EQ(p.color(QPalette::Active, control->foregroundRole()), QColor(0, 0, 255));
            EXPECT_EQ(p.color(QPalette::Active, control->backgroundRole()), QColor(255, 192, 255));
            EXPECT_TRUE(control->autoFillBackground());
            break;
    }
}

// Every row of the shared table becomes its own test case.
INSTANTIATE_TEST_SUITE_P(Design, ControlTest, ::testing::ValuesIn(DesignTable::kControls),
                         [](const ::testing::TestParamInfo<Control>& info) {
                             // The control's name becomes the test name, so each name must suit
                             // gtest's naming rules, which the design's identifiers do.
                             return std::string(info.param.name);
                         });

// Rows written out from the design itself, so a wrong row in the shared table is caught rather
// than built and checked alike.
TEST_F(LayoutTest, DesignValuesWrittenOut) {
    // Place and tab index are typed in again here so that a row in the shared table does not check
    // itself.
    struct Row {
        const char* name;
        TwipsRect place;
        int tabIndex;
    };
    // A sample of rows with varied kinds; Label2's top of 1580 twips is one of the off-grid cases.
    const Row rows[] = {
        {"AnimGif1", {450, 120, 7020, 870}, 22},        {"TreeView1", {4440, 2640, 3375, 2535}, 15},
        {"optAscii", {6000, 2040, 855, 195}, 19},       {"File1", {1800, 3000, 1695, 2040}, 14},
        {"txtPassword", {3240, 2280, 1815, 285}, 9},    {"txtProxy", {6120, 1080, 1695, 315}, 1},
        {"cmdInternetOpen", {120, 1080, 1335, 375}, 0}, {"Label2", {1560, 1580, 1695, 255}, 5},
    };
    fmVelmor w(boxes, browser);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QWidget* control = controlNamed(w, row.name);
        ASSERT_TRUE(control);
        EXPECT_EQ(control->geometry(), toPixels(row.place, 96));
        EXPECT_EQ(control->property("tabIndex").toInt(), row.tabIndex);
    }
    // Captions, fonts and colours are also written out for a few named members, again independent
    // of the table.
    EXPECT_EQ(w.cmdPut->text(), QStringLiteral(">>>>"));
    EXPECT_EQ(w.Label1->text(), QStringLiteral("TIS Compatible Proxy (No CERN):"));
    EXPECT_EQ(QFontInfo(w.cmdConnect->font()).family(), QStringLiteral("Liberation Serif"));
    EXPECT_EQ(w.cmdConnect->font().weight(), QFont::Bold);
    EXPECT_EQ(QFontInfo(w.cmdGet->font()).family(), QStringLiteral("Liberation Sans"));
    EXPECT_EQ(w.cmdGet->font().weight(), QFont::Bold);
    EXPECT_EQ(w.txtServer->font(), w.font());
    EXPECT_TRUE(w.lblURL1->font().underline());
    EXPECT_EQ(w.Label1->palette().color(QPalette::WindowText), kDarkRed);
    EXPECT_EQ(w.label4->palette().color(QPalette::WindowText), kGreen);
    EXPECT_EQ(w.File1->palette().color(QPalette::Text), kGreen);
    EXPECT_EQ(w.chkPassive->palette().color(QPalette::Window), kDarkGrey);
}

TEST_F(LayoutTest, OffGridPlaces) {
    // Three labels sit a third of a pixel off the 96 dpi grid; each edge goes to the nearest
    // pixel, and the server and proxy labels reach one pixel into their boxes.
    fmVelmor w(boxes, browser);
    // Label2 {1560, 1580, 1695, 255}: left 104, top 1580 / 15 = 105.33 rounded to 105, right edge
    // 3255 / 15 = 217, bottom edge 1835 / 15 = 122.33 rounded to 122, so the label is 113 by 17
    // pixels.
    EXPECT_EQ(w.label4->geometry(), QRect(104, 153, 57, 17));
    EXPECT_EQ(w.Label2->geometry(), QRect(104, 105, 113, 17));
    EXPECT_EQ(w.Label1->geometry(), QRect(208, 77, 201, 17));
    // A one-pixel overlap, and only that, shows that the far edge was rounded, not truncated.
    EXPECT_EQ(w.Label2->geometry().intersected(w.txtServer->geometry()).width(), 1);
    EXPECT_EQ(w.Label1->geometry().intersected(w.txtProxy->geometry()).width(), 1);
    // The boxes are drawn over the labels.
    EXPECT_EQ(w.childAt(w.txtServer->x(), w.txtServer->geometry().center().y()), w.txtServer);
    EXPECT_EQ(w.childAt(w.txtProxy->x(), w.txtProxy->geometry().center().y()), w.txtProxy);
}

// Settings that are not in the design table: visibility, cursor, tooltip, input method,
// indentation and pictures.
TEST_F(LayoutTest, FixedSettings) {
    fmVelmor w(boxes, browser);
    // Hidden, yet its text still holds the address the banner opens;
    // BannerClickOpensThePageOncePerClick reads it from there.
    EXPECT_TRUE(w.lblURL1->isHidden());
    const QCursor pointer = w.lblURL1->cursor();
    // A custom bitmap pointer with its hot spot at the top-left corner, not one of the standard
    // cursor shapes.
    EXPECT_EQ(pointer.shape(), Qt::BitmapCursor);
    EXPECT_EQ(pointer.hotSpot(), QPoint(0, 0));
    EXPECT_EQ(pointer.pixmap().size(), QSize(32, 32));
    EXPECT_EQ(w.AnimGif1->toolTip(), QStringLiteral("Click here to get more informations."));
    EXPECT_FALSE(w.txtPassword->testAttribute(Qt::WA_InputMethodEnabled));
    // One centimetre of indentation per tree level.
    EXPECT_EQ(w.TreeView1->indentation(), 38);
    // Order matters here: the comparison is of a list, not a set.
    EXPECT_EQ(w.ImageList1->keys(), (QStringList{"open", "closed", "leaf", "root"}));
    for (const QString& key : w.ImageList1->keys()) {
        const QIcon icon = w.ImageList1->icon(key);
        EXPECT_TRUE(icon.availableSizes().contains(QSize(32, 32))) << key.toStdString();
    }
    // The tree draws its 32-pixel pictures shrunk to 13 by 13. The indentation of 38 above is one
    // centimetre at 96 dpi: 96 / 2.54 ≈ 37.8.
    EXPECT_EQ(w.TreeView1->iconSize(), QSize(13, 13));
}

// Checks that the box echoes each typed character as a star while its text keeps the real
// characters.
TEST_F(LayoutTest, PasswordShowsStars) {
    fmVelmor w(boxes, browser);
    // The box starts disabled, as the start-up tab case shows, and a disabled widget ignores key
    // presses.
    w.txtPassword->setEnabled(true);
    QTest::keyClicks(w.txtPassword, QStringLiteral("s3cr3t"));
    EXPECT_EQ(w.txtPassword->displayText(), QStringLiteral("******"));
    EXPECT_EQ(w.txtPassword->text(), QStringLiteral("s3cr3t"));
}

// One tab-order scenario: which controls to enable, which option to select, and which names drop
// out of kTabOrder.
struct TabCase {
    const char* label;
    bool enableAll;
    bool ascii;
    QStringList passedOver;
};

// Lets gtest name each case in output by its label.
void PrintTo(const TabCase& c, std::ostream* os) {
    *os << c.label;
}

class TabOrderTest : public LayoutTest, public ::testing::WithParamInterface<TabCase> {};

TEST_P(TabOrderTest, FollowsTabIndexes) {
    const TabCase& c = GetParam();
    // The full order, minus every control expected to be skipped in this state.
    QStringList expected = kTabOrder;
    for (const QString& name : c.passedOver)
        expected.removeAll(name);
    fmVelmor w(boxes, browser);
    // Enables every direct child, labels included; labels take no focus, so they still drop out.
    if (c.enableAll)
        for (QWidget* control : w.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            control->setEnabled(true);
    if (c.ascii)
        w.optAscii->setChecked(true);
    // Focus and Tab handling need a shown and active window; without one, focusWidget can stay
    // null.
    w.show();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    // Starts at tab index 0, whatever widget Qt focused on showing the window.
    w.cmdInternetOpen->setFocus();
    QStringList visited;
    // Runs size() + 1 times, recording focus before each Tab, so the last entry is where focus
    // lands after wrapping round. With 18 expected names there are 19 visits, the last back on
    // cmdInternetOpen.
    for (qsizetype i = 0; i <= expected.size(); ++i) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_TRUE(focus);
        visited << focus->objectName();
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    // Round and back to the start.
    EXPECT_EQ(visited, expected + QStringList{expected.first()});
}

// Of the two option buttons only the selected one is a tab stop; the arrow keys move between
// them.
INSTANTIATE_TEST_SUITE_P(
    States, TabOrderTest,
    ::testing::Values(TabCase{"all enabled, Binary selected", true, false, {"optAscii"}},
                      TabCase{"all enabled, Ascii selected", true, true, {"optBin"}},
                      TabCase{"start-up: disabled controls passed over",
                              false,
                              false,
                              {"txtServer", "txtUser", "txtPassword", "cmdClosehOpen", "cmdConnect",
                               "cmdDisconnect", "chkPassive", "optBin", "optAscii", "cmdGet",
                               "cmdPut"}}),
    tarvix::test::LabelName());

// The window has no layout: the design places controls at fixed spots, and any resize must leave
// every child where it was.
TEST_F(LayoutTest, ResizingMovesNothing) {
    fmVelmor w(boxes, browser);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QHash<QString, QRect> before;
    const auto children = w.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* c : children)
        before.insert(c->objectName(), c->geometry());
    // Larger, smaller, then back to the design size, each compared with the positions taken before
    // any resize.
    for (QSize size : {QSize(900, 700), QSize(200, 150), QSize(528, 350)}) {
        w.resize(size);
        // Lets pending resize events be delivered before positions are compared.
        QCoreApplication::processEvents();
        ASSERT_EQ(w.size(), size);
        for (QWidget* c : children)
            EXPECT_EQ(c->geometry(), before.value(c->objectName()))
                << c->objectName().toStdString() << " at " << debugText(size);
    }
}

// The picture is drawn unscaled from the top-left corner, with teal filling the rest of a window
// made larger than it.
TEST_F(LayoutTest, BackgroundAtNaturalSizeTealBeyond) {
    fmVelmor w(boxes, browser);
    w.resize(900, 700);
    const QImage shot = w.grab().toImage();
    const QImage pic = picture();
    // 800 by 600, so x = 800 and y = 600 are the first columns and rows outside it.
    ASSERT_EQ(pic.size(), QSize(800, 600));
    // Right of and below the picture: teal; inside it, the picture's own pixels.
    for (QPoint at : {QPoint(800, 10), QPoint(899, 699), QPoint(10, 600), QPoint(850, 300)})
        EXPECT_EQ(shot.pixelColor(at), kTeal) << debugText(at);
    // Corners and inner points of the picture must match its own pixels exactly, which also rules
    // out any scaling at 96 dpi.
    for (QPoint at : {QPoint(799, 599), QPoint(700, 20), QPoint(600, 400), QPoint(20, 590)})
        EXPECT_EQ(shot.pixelColor(at), pic.pixelColor(at)) << debugText(at);
}

// Labels have no filled background, so the window's picture must show through around their text.
TEST_F(LayoutTest, LabelsShowThePictureBehindThem) {
    fmVelmor w(boxes, browser);
    const QImage shot = w.grab().toImage();
    const QImage pic = picture();
    // A label's top row holds no text: what shows there is the window's picture.
    for (QLabel* label : {w.label4, w.Label3, w.Label2, w.Label1}) {
        // The top row of a label at its horizontal centre, assumed clear of glyphs.
        const QPoint at(label->geometry().center().x(), label->y());
        EXPECT_EQ(shot.pixelColor(at), pic.pixelColor(at)) << label->objectName().toStdString();
    }
    // The option buttons and the check box carry dark grey instead.
    for (QWidget* c : {static_cast<QWidget*>(w.optBin), static_cast<QWidget*>(w.optAscii),
                       static_cast<QWidget*>(w.chkPassive)}) {
        // One pixel in from the right edge, on the middle row, lies past the text and indicator,
        // where only the filled background shows.
        const QPoint at(c->geometry().right() - 1, c->geometry().center().y());
        EXPECT_EQ(shot.pixelColor(at), kDarkGrey) << c->objectName().toStdString();
    }
    // The design puts dark red in the sky and green on the sea: keep them readable.
    EXPECT_GT(pic.pixelColor(w.Label1->geometry().center()).lightness(), 180);
    // Green text needs a dark patch behind it, and dark red text on Label1 needs a light one; the
    // limits are on the picture itself, not the screenshot.
    for (QLabel* label : {w.label4, w.Label3, w.Label2})
        EXPECT_LT(pic.pixelColor(label->geometry().center()).lightness(), 90)
            << label->objectName().toStdString();
}

// The list backgrounds are checked by pixel, not just by palette role.
TEST_F(LayoutTest, ListsAreGreenOnBlack) {
    fmVelmor w(boxes, browser);
    for (QListWidget* list :
         {static_cast<QListWidget*>(w.File1), static_cast<QListWidget*>(w.Dir1)}) {
        // Emptied first so that no item can cover the centre pixel.
        list->clear();
        // Only the viewport is grabbed, leaving out the frame and scroll bars.
        const QImage shot = list->viewport()->grab().toImage();
        EXPECT_EQ(shot.pixelColor(shot.rect().center()), QColor(Qt::black))
            << list->objectName().toStdString();
    }
}

// Expected properties of one bundled picture resource.
struct PictureCase {
    const char* label;
    const char* path;
    QSize size;
    // A count above zero also demands an 8-bit palette image.
    int maxColours;  // 0: full colour
};

void PrintTo(const PictureCase& c, std::ostream* os) {
    *os << c.path;
}

class PictureTest : public ::testing::TestWithParam<PictureCase> {};

// Reads the resource straight from disk, without a window, so a broken picture is reported apart
// from the layout tests.
TEST_P(PictureTest, SizeAndColours) {
    const PictureCase& c = GetParam();
    const QImage image(QString::fromLatin1(c.path));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), c.size);
    // With maxColours 0 only the size is checked.
    if (c.maxColours) {
        EXPECT_EQ(image.format(), QImage::Format_Indexed8);
        EXPECT_LE(image.colorCount(), c.maxColours);
    }
}

// The icons and pointer are held to 16 colours or fewer; the background is full colour.
INSTANTIATE_TEST_SUITE_P(
    Resources, PictureTest,
    ::testing::Values(PictureCase{"background", ":/resources/background.jpg", {800, 600}, 0},
                      PictureCase{"icon 32", ":/resources/tarvix-ftp-32.png", {32, 32}, 16},
                      PictureCase{"icon 16", ":/resources/tarvix-ftp-16.png", {16, 16}, 16},
                      PictureCase{"open", ":/resources/open.png", {32, 32}, 16},
                      PictureCase{"closed", ":/resources/closed.png", {32, 32}, 16},
                      PictureCase{"leaf", ":/resources/leaf.png", {32, 32}, 16},
                      PictureCase{"root", ":/resources/root.png", {32, 32}, 16},
                      PictureCase{"link pointer", ":/resources/link-pointer.png", {32, 32}, 16}),
    tarvix::test::LabelName());

// Checks the file's markers directly, since QImage loads a baseline and a progressive JPEG alike.
TEST(PictureFileTest, BackgroundIsBaselineJpeg) {
    QFile file(QStringLiteral(":/resources/background.jpg"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray data = file.readAll();
    // The two bytes every JPEG file begins with.
    EXPECT_TRUE(data.startsWith("\xFF\xD8"));
    // Start-of-frame 0 is baseline; 2 would be progressive.
    EXPECT_TRUE(data.contains("\xFF\xC0"));
    // Searched across the whole file, so any progressive frame marker anywhere fails the test.
    EXPECT_FALSE(data.contains("\xFF\xC2"));
}

// A movie with more than one frame, playing as soon as the window is built, with the widget sized
// to the frame.
TEST_F(LayoutTest, BannerPlays) {
    fmVelmor w(boxes, browser);
    EXPECT_EQ(w.AnimGif1->picture(), QStringLiteral(":/resources/banner.gif"));
    EXPECT_TRUE(w.AnimGif1->isPlaying());
    QMovie* movie = w.AnimGif1->movie();
    ASSERT_TRUE(movie);
    EXPECT_GT(movie->frameCount(), 1);
    EXPECT_EQ(movie->currentImage().size(), QSize(468, 58));
    EXPECT_EQ(w.AnimGif1->size(), QSize(468, 58));
}

// Each completed click opens the same page once, and no message box is raised along the way.
TEST_F(LayoutTest, BannerClickOpensThePageOncePerClick) {
    fmVelmor w(boxes, browser);
    // The address comes from the hidden label's text, so only its form is checked here.
    const QUrl page(w.lblURL1->text());
    EXPECT_EQ(page.scheme(), QStringLiteral("http"));
    EXPECT_EQ(page.path(), QStringLiteral("/click.htm"));
    EXPECT_TRUE(page.host().endsWith(QStringLiteral("example.com")));
    // After each click the count grows by exactly one, so a second open on any click fails at
    // once.
    for (int clicks = 1; clicks <= 3; ++clicks) {
        QTest::mouseClick(w.AnimGif1, Qt::LeftButton);
        ASSERT_EQ(browser.opened.size(), clicks);
        EXPECT_EQ(browser.opened.last(), page);
    }
    // Pressing on the banner and letting go elsewhere is no click; neither is the right button.
    QTest::mousePress(w.AnimGif1, Qt::LeftButton);
    // Releasing outside the widget's area does not complete a click.
    QTest::mouseRelease(w.AnimGif1, Qt::LeftButton, {}, QPoint(-10, -10));
    // Right-button clicks must not open the page either; the count stays at 3.
    QTest::mouseClick(w.AnimGif1, Qt::RightButton);
    EXPECT_EQ(browser.opened.size(), 3);
    // From the keyboard: one opening per key press.
    QTest::keyClick(w.AnimGif1, Qt::Key_Space);
    QTest::keyClick(w.AnimGif1, Qt::Key_Return);
    EXPECT_EQ(browser.opened.size(), 5);
    // Opening the page must not raise a message box.
    EXPECT_EQ(boxes.shown.size(), 0u);
}

// Ways the banner file can be broken; Missing writes no file at all.
enum class BannerFile { Missing, ZeroBytes, NotAPicture, CutShort };

struct BannerCase {
    const char* label;
    BannerFile file;
    // Only the missing, zero-byte and not-a-picture cases expect this; a damaged animation may
    // still show frames.
    bool empty;  // nothing shown and nothing playing
};

void PrintTo(const BannerCase& c, std::ostream* os) {
    *os << c.label;
}

class BadBannerTest : public LayoutTest, public ::testing::WithParamInterface<BannerCase> {};

// Whatever is wrong with the banner file, the window stays up and a click still opens the page.
TEST_P(BadBannerTest, LeavesTheLinkWorking) {
    const BannerCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("banner.gif"));
    if (c.file != BannerFile::Missing) {
        QByteArray content;
        // ZeroBytes leaves the content empty, so the file is created with nothing in it.
        if (c.file == BannerFile::NotAPicture)
            content = "GIF? no, plain text\n";
        if (c.file == BannerFile::CutShort) {
            QFile banner(QStringLiteral(":/resources/banner.gif"));
            ASSERT_TRUE(banner.open(QIODevice::ReadOnly));
            // The first 300 bytes of the real banner, so it starts like a valid animation and
            // breaks off mid-stream.
            content = banner.read(300);
        }
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // A short write would leave a different case than the one named, so it stops the test.
        ASSERT_EQ(file.write(content), content.size());
    }
    fmVelmor w(boxes, browser);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // Set after the window is shown, so the swap happens on a live widget rather than at
    // construction.
    w.AnimGif1->setPicture(path);
    w.AnimGif1->start();
    // A damaged animation plays what it could read: wait until it has gone past its first
    // frame, or met the damage and stopped.
    if (QMovie* movie = w.AnimGif1->movie()) {
        // Set once any frame past the first is reached; it never goes back to false.
        bool moved = false;
        QObject::connect(movie, &QMovie::frameChanged,
                         [&](int frame) { moved = moved || frame > 0; });
        // Waits up to 60 seconds for either outcome; whether the bad data is met on the first
        // frame or later, playback must end in one of them.
        ASSERT_TRUE(QTest::qWaitFor([&] { return moved || !w.AnimGif1->isPlaying(); }, 60000));
    }
    // Forces a paint of the window with the bad banner, which must not fail.
    w.grab();
    // For unreadable files, no movie, no playback and no still picture may be left behind.
    if (c.empty) {
        EXPECT_FALSE(w.AnimGif1->movie());
        EXPECT_FALSE(w.AnimGif1->isPlaying());
        EXPECT_TRUE(w.AnimGif1->pixmap().isNull());
    }
    // The link still works.
    QTest::mouseClick(w.AnimGif1, Qt::LeftButton);
    // One click, one opening, even with no picture shown.
    EXPECT_EQ(browser.opened.size(), 1);
}

// Test names come from each case's label.
INSTANTIATE_TEST_SUITE_P(Pictures, BadBannerTest,
                         ::testing::Values(BannerCase{"missing", BannerFile::Missing, true},
                                           BannerCase{"zero bytes", BannerFile::ZeroBytes, true},
                                           BannerCase{"not a picture", BannerFile::NotAPicture,
                                                      true},
                                           // A damaged animation may show what it could read; it
                                           // must not bring the window down.
                                           BannerCase{"cut short", BannerFile::CutShort, false}),
                         tarvix::test::LabelName());

// Run also on a 144 dpi screen (see CMakeLists.txt), once scaled by Qt and once not.
TEST_F(LayoutTest, ScalesWithScreen) {
    // Positions are compared in device pixels, so one check works whether Qt or the window scales.
    // For example, a logical dpi of 96 with a ratio of 1.5 and a logical dpi of 144 with a ratio
    // of 1 both give a dpi of 144.
    fmVelmor w(boxes, browser);
    // Device pixels per inch, whoever does the scaling.
    const qreal dpi = w.logicalDpiX() * w.devicePixelRatioF();
    const qreal dpr = w.devicePixelRatioF();
    // Converts a logical geometry into device pixels by the ratio.
    const auto device = [dpr](const QRect& r) {
        return QRectF(r.x() * dpr, r.y() * dpr, r.width() * dpr, r.height() * dpr);
    };
    // The design is 7920 by 5250 twips: 528 by 350 at 96 dpi, and 792 by 525 at 144.
    EXPECT_LE(qAbs(w.width() * dpr - 7920 * dpi / 1440), 1);
    EXPECT_LE(qAbs(w.height() * dpr - 5250 * dpi / 1440), 1);
    // Every row with a place is checked; the ImageList row has none.
    for (const Control& c : DesignTable::kControls) {
        if (c.kind == Kind::ImageList)
            continue;
        const QRectF actual = device(controlNamed(w, c.name)->geometry());
        const QRectF wanted(c.place.left * dpi / 1440, c.place.top * dpi / 1440,
                            c.place.width * dpi / 1440, c.place.height * dpi / 1440);
        // The worst of the four edge errors, as the rectangle's largest distance from its exact
        // scaled place.
        const qreal off = qMax(
            qMax(qAbs(actual.left() - wanted.left()), qAbs(actual.top() - wanted.top())),
            qMax(qAbs(actual.right() - wanted.right()), qAbs(actual.bottom() - wanted.bottom())));
        // Edges round to whole design pixels: half a pixel off at most.
        EXPECT_LE(off, 0.5 * dpr + 0.01) << c.name;
    }
    // 8.25 points stay 8.25 points: 11 pixels at 96 dpi.
    EXPECT_LE(qAbs(QFontInfo(w.Label1->font()).pixelSize() * dpr - 8.25 * dpi / 72), 1);
    // The picture grows with the design: the sky right of the banner is the same part of it.
    // (The sky brightens by about one step per row, so a picture left at its natural size would
    // differ by far more here.)
    const QImage shot = w.grab().toImage();
    // The grab is in device pixels, so its size is the window's logical size times the ratio.
    ASSERT_EQ(shot.size(), (QSizeF(w.size()) * dpr).toSize());
    const QPoint design(515, 50);
    // The design point is scaled from 96 dpi to the screen's density: (515, 50) at 144 dpi is read
    // at (773, 75), after 772.5 rounds up.
    const QColor seen = shot.pixelColor((QPointF(design) * dpi / 96).toPoint());
    const QColor meant = picture().pixelColor(design);
    // Up to 8 per channel is allowed, for scaling filters and JPEG decoding.
    EXPECT_TRUE(qAbs(seen.red() - meant.red()) <= 8 && qAbs(seen.green() - meant.green()) <= 8 &&
                qAbs(seen.blue() - meant.blue()) <= 8)
        << seen.name().toStdString() << " vs " << meant.name().toStdString();
}

}  // namespace
