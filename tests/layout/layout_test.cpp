// The window's fixed design: places, kinds, captions, tab indexes, fonts and colours of every
// control; the pictures; the banner and its link; what resizing and the screen's dpi do.
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QFile>
#include <QFontInfo>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMovie>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include "local/DirListBox.h"
#include "local/DriveListBox.h"
#include "local/FileListBox.h"
#include "main/AnimGif.h"
#include "main/ImageList.h"
#include "main/fmVelmor.h"
#include "remote/RemoteTree.h"
#include "ui/RecordingBrowser.h"
#include "ui/RecordingMessageBoxes.h"

namespace {

enum class Face { Window, SansBold, SerifBold, SansUnderlined, None };
enum class Colours {
    Platform,
    GreenOnDarkGrey,
    GreenOnBlack,
    GreenText,
    DarkRedText,
    BlueOnPink,
    None
};

struct Control {
    const char* name;
    const char* kind;
    const char* caption;           // nullptr: the control has none
    int left, top, width, height;  // twips
    int tabIndex;
    Face face;
    Colours colours;
};

// The design table, in creation order.
const Control kDesign[] = {
    {"AnimGif1", "AnimGif", nullptr, 450, 120, 7020, 870, 22, Face::None, Colours::None},
    {"TreeView1", "RemoteTree", nullptr, 4440, 2640, 3375, 2535, 15, Face::Window,
     Colours::Platform},
    {"Command1", "QPushButton", "Exit", 3600, 4440, 735, 375, 21, Face::SansBold,
     Colours::Platform},
    {"cmdConnect", "QPushButton", "Connect", 120, 1590, 1335, 375, 20, Face::SerifBold,
     Colours::Platform},
    {"optAscii", "QRadioButton", "Ascii", 6000, 2040, 855, 195, 19, Face::Window,
     Colours::GreenOnDarkGrey},
    {"optBin", "QRadioButton", "Binary", 6000, 1800, 855, 195, 18, Face::Window,
     Colours::GreenOnDarkGrey},
    {"cmdPut", "QPushButton", ">>>>", 3600, 2640, 735, 495, 17, Face::SansBold, Colours::Platform},
    {"cmdGet", "QPushButton", "<<<<", 3600, 3240, 735, 495, 16, Face::SansBold, Colours::Platform},
    {"File1", "FileListBox", nullptr, 1800, 3000, 1695, 2040, 14, Face::Window,
     Colours::GreenOnBlack},
    {"Dir1", "DirListBox", nullptr, 120, 3000, 1695, 2115, 13, Face::Window, Colours::GreenOnBlack},
    {"Drive1", "DriveListBox", nullptr, 120, 2640, 3375, 315, 12, Face::Window, Colours::Platform},
    {"chkPassive", "QCheckBox", "Passive FTP syntax", 6000, 1560, 1815, 195, 11, Face::Window,
     Colours::GreenOnDarkGrey},
    {"cmdDisconnect", "QPushButton", "Disconnect", 120, 2040, 1335, 375, 10, Face::SerifBold,
     Colours::Platform},
    {"txtPassword", "QLineEdit", "", 3240, 2280, 1815, 285, 9, Face::Window, Colours::Platform},
    {"txtUser", "QLineEdit", "", 3240, 1920, 1815, 285, 7, Face::Window, Colours::Platform},
    {"txtServer", "QLineEdit", "", 3240, 1560, 2655, 285, 4, Face::Window, Colours::Platform},
    {"cmdClosehOpen", "QPushButton", "Close Session", 1560, 1080, 1335, 375, 3, Face::SerifBold,
     Colours::Platform},
    {"txtProxy", "QLineEdit", "", 6120, 1080, 1695, 315, 1, Face::Window, Colours::Platform},
    {"cmdInternetOpen", "QPushButton", "Start Session", 120, 1080, 1335, 375, 0, Face::SerifBold,
     Colours::Platform},
    {"lblURL1", "QLabel", "http://www.example.com/click.htm", 0, 0, 3015, 255, 23,
     Face::SansUnderlined, Colours::BlueOnPink},
    {"label4", "QLabel", "Password:", 1560, 2290, 855, 255, 8, Face::SansBold, Colours::GreenText},
    {"Label3", "QLabel", "User Name:", 1560, 1920, 1335, 255, 6, Face::SansBold,
     Colours::GreenText},
    {"Label2", "QLabel", "FTP Server Name:", 1560, 1580, 1695, 255, 5, Face::SansBold,
     Colours::GreenText},
    {"Label1", "QLabel", "TIS Compatible Proxy (No CERN):", 3120, 1160, 3015, 255, 2,
     Face::SansBold, Colours::DarkRedText},
};

const QColor kGreen(0, 255, 0);
const QColor kDarkGrey(64, 64, 64);
const QColor kTeal(0, 128, 128);

// Twips to pixels at the given dpi, rounding edges.
QRect toPixels(const Control& c, qreal dpi) {
    const auto px = [dpi](int twips) { return qRound(twips * dpi / 1440.0); };
    return QRect(QPoint(px(c.left), px(c.top)),
                 QPoint(px(c.left + c.width) - 1, px(c.top + c.height) - 1));
}

QString captionOf(QWidget* w) {
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return b->text();
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text();
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return e->text();
    return QString();
}

QWidget* controlNamed(fmVelmor& w, const char* name) {
    return w.findChild<QWidget*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
}

QImage picture() {
    return QImage(QStringLiteral(":/resources/background.jpg"));
}

// The design's focusable controls in tab-index order.
const QStringList kTabOrder{"cmdInternetOpen", "txtProxy",    "cmdClosehOpen", "txtServer",
                            "txtUser",         "txtPassword", "cmdDisconnect", "chkPassive",
                            "Drive1",          "Dir1",        "File1",         "TreeView1",
                            "cmdGet",          "cmdPut",      "optBin",        "optAscii",
                            "cmdConnect",      "Command1",    "AnimGif1"};

}  // namespace

class LayoutTest : public QObject {
    Q_OBJECT

    RecordingMessageBoxes boxes;
    RecordingBrowser browser;

private slots:
    void init() { browser.opened.clear(); }

    void window() {
        fmVelmor w(boxes, browser);
        QCOMPARE(w.size(), QSize(528, 350));
        QCOMPARE(w.windowTitle(), QStringLiteral("Tarvix FTP"));
        const QList<QSize> sizes = w.windowIcon().availableSizes();
        QVERIFY(sizes.contains(QSize(16, 16)));
        QVERIFY(sizes.contains(QSize(32, 32)));
        // The window font stands in for the dialog font: sans serif, 8.25 points, regular.
        QCOMPARE(QFontInfo(w.font()).family(), QStringLiteral("Liberation Sans"));
        QCOMPARE(w.font().pointSizeF(), 8.25);
        QCOMPARE(w.font().weight(), QFont::Normal);
        // Opens centred on its screen.
        const QRect screen = w.screen()->availableGeometry();
        QVERIFY(qAbs(w.geometry().center().x() - screen.center().x()) <= 1);
        QVERIFY(qAbs(w.geometry().center().y() - screen.center().y()) <= 1);
    }

    void controls_data() {
        QTest::addColumn<int>("row");
        for (int i = 0; i < int(std::size(kDesign)); ++i)
            QTest::newRow(kDesign[i].name) << i;
    }

    void controls() {
        QFETCH(int, row);
        const Control& c = kDesign[row];
        fmVelmor w(boxes, browser);
        QWidget* control = controlNamed(w, c.name);
        QVERIFY(control);
        QVERIFY2(control->inherits(c.kind), control->metaObject()->className());
        QCOMPARE(control->geometry(), toPixels(c, 96));
        QCOMPARE(control->property("tabIndex").toInt(), c.tabIndex);
        if (c.caption)
            QCOMPARE(captionOf(control), QString::fromUtf8(c.caption));

        const QFont font = control->font();
        switch (c.face) {
            case Face::None:
                break;
            case Face::Window:
                QCOMPARE(font, w.font());
                break;
            case Face::SansBold:
            case Face::SerifBold:
            case Face::SansUnderlined:
                QCOMPARE(QFontInfo(font).family(), c.face == Face::SerifBold
                                                       ? QStringLiteral("Liberation Serif")
                                                       : QStringLiteral("Liberation Sans"));
                QCOMPARE(font.pointSizeF(), 8.25);
                QCOMPARE(font.weight(),
                         c.face == Face::SansUnderlined ? QFont::Normal : QFont::Bold);
                QCOMPARE(font.underline(), c.face == Face::SansUnderlined);
                break;
        }

        const QPalette p = control->palette();
        const QPalette platform = QApplication::palette(control);
        switch (c.colours) {
            case Colours::None:
                break;
            case Colours::Platform:
                for (auto role : {QPalette::WindowText, QPalette::Window, QPalette::Text,
                                  QPalette::Base, QPalette::Button, QPalette::ButtonText})
                    QCOMPARE(p.color(QPalette::Active, role),
                             platform.color(QPalette::Active, role));
                break;
            case Colours::GreenOnDarkGrey:
                QCOMPARE(p.color(QPalette::Active, QPalette::WindowText), kGreen);
                QCOMPARE(p.color(QPalette::Active, control->foregroundRole()), kGreen);
                QCOMPARE(p.color(QPalette::Active, control->backgroundRole()), kDarkGrey);
                QCOMPARE(p.color(QPalette::Disabled, control->backgroundRole()), kDarkGrey);
                QVERIFY(control->autoFillBackground());
                break;
            case Colours::GreenOnBlack:
                QCOMPARE(p.color(QPalette::Active, QPalette::Text), kGreen);
                QCOMPARE(p.color(QPalette::Active, QPalette::Base), QColor(Qt::black));
                break;
            case Colours::GreenText:
            case Colours::DarkRedText:
                QCOMPARE(p.color(QPalette::Active, QPalette::WindowText),
                         c.colours == Colours::GreenText ? kGreen : QColor(192, 0, 0));
                QVERIFY(!control->autoFillBackground());
                break;
            case Colours::BlueOnPink:
                QCOMPARE(p.color(QPalette::Active, control->foregroundRole()), QColor(0, 0, 255));
                QCOMPARE(p.color(QPalette::Active, control->backgroundRole()),
                         QColor(255, 192, 255));
                QVERIFY(control->autoFillBackground());
                break;
        }
    }

    void offGridPlaces() {
        // Three labels sit a third of a pixel off the 96 dpi grid; each edge goes to the
        // nearest pixel, and the server and proxy labels reach one pixel into their boxes.
        fmVelmor w(boxes, browser);
        QCOMPARE(w.label4->geometry(), QRect(104, 153, 57, 17));
        QCOMPARE(w.Label2->geometry(), QRect(104, 105, 113, 17));
        QCOMPARE(w.Label1->geometry(), QRect(208, 77, 201, 17));
        QCOMPARE(w.Label2->geometry().intersected(w.txtServer->geometry()).width(), 1);
        QCOMPARE(w.Label1->geometry().intersected(w.txtProxy->geometry()).width(), 1);
        // The boxes are drawn over the labels.
        const int y = w.txtServer->geometry().center().y();
        QCOMPARE(w.childAt(w.txtServer->x(), y), w.txtServer);
        QCOMPARE(w.childAt(w.txtProxy->x(), w.txtProxy->geometry().center().y()), w.txtProxy);
    }

    void fixedSettings() {
        fmVelmor w(boxes, browser);
        QVERIFY(w.lblURL1->isHidden());
        const QCursor pointer = w.lblURL1->cursor();
        QCOMPARE(pointer.shape(), Qt::BitmapCursor);
        QCOMPARE(pointer.hotSpot(), QPoint(0, 0));
        QCOMPARE(pointer.pixmap().size(), QSize(32, 32));
        QCOMPARE(w.AnimGif1->toolTip(), QStringLiteral("Click here to get more informations."));
        QVERIFY(!w.txtPassword->testAttribute(Qt::WA_InputMethodEnabled));
        // One centimetre of indentation per tree level.
        QCOMPARE(w.TreeView1->indentation(), 38);
        QCOMPARE(w.ImageList1->keys(), (QStringList{"open", "closed", "leaf", "root"}));
        for (const QString& key : w.ImageList1->keys()) {
            const QIcon icon = w.ImageList1->icon(key);
            QVERIFY2(icon.availableSizes().contains(QSize(32, 32)), qPrintable(key));
        }
        QCOMPARE(w.TreeView1->iconSize(), QSize(13, 13));
    }

    void passwordShowsStars() {
        fmVelmor w(boxes, browser);
        w.txtPassword->setEnabled(true);
        QTest::keyClicks(w.txtPassword, QStringLiteral("s3cr3t"));
        QCOMPARE(w.txtPassword->displayText(), QStringLiteral("******"));
        QCOMPARE(w.txtPassword->text(), QStringLiteral("s3cr3t"));
    }

    void tabOrder_data() {
        QTest::addColumn<bool>("enableAll");
        QTest::addColumn<bool>("ascii");
        QTest::addColumn<QStringList>("expected");
        // Of the two option buttons only the selected one is a tab stop; the arrow keys move
        // between them.
        const auto without = [](QStringList names, const QStringList& skipped) {
            for (const QString& s : skipped)
                names.removeAll(s);
            return names;
        };
        QTest::newRow("all enabled, Binary selected")
            << true << false << without(kTabOrder, {"optAscii"});
        QTest::newRow("all enabled, Ascii selected")
            << true << true << without(kTabOrder, {"optBin"});
        QTest::newRow("start-up: disabled controls passed over")
            << false << false
            << without(kTabOrder,
                       {"txtServer", "txtUser", "txtPassword", "cmdClosehOpen", "cmdConnect",
                        "cmdDisconnect", "chkPassive", "optBin", "optAscii", "cmdGet", "cmdPut"});
    }

    void tabOrder() {
        QFETCH(bool, enableAll);
        QFETCH(bool, ascii);
        QFETCH(QStringList, expected);
        fmVelmor w(boxes, browser);
        if (enableAll)
            for (QWidget* c : w.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                c->setEnabled(true);
        if (ascii)
            w.optAscii->setChecked(true);
        w.show();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        w.cmdInternetOpen->setFocus();
        QStringList visited;
        for (qsizetype i = 0; i <= expected.size(); ++i) {
            QWidget* focus = QApplication::focusWidget();
            QVERIFY(focus);
            visited << focus->objectName();
            QTest::keyClick(focus, Qt::Key_Tab);
        }
        // Round and back to the start.
        QCOMPARE(visited, expected + QStringList{expected.first()});
    }

    void resizingMovesNothing() {
        fmVelmor w(boxes, browser);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QHash<QString, QRect> before;
        const auto children = w.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        for (QWidget* c : children)
            before.insert(c->objectName(), c->geometry());
        for (QSize size : {QSize(900, 700), QSize(200, 150), QSize(528, 350)}) {
            w.resize(size);
            QCoreApplication::processEvents();
            QCOMPARE(w.size(), size);
            for (QWidget* c : children)
                QCOMPARE(c->geometry(), before.value(c->objectName()));
        }
    }

    void backgroundAtNaturalSizeTealBeyond() {
        fmVelmor w(boxes, browser);
        w.resize(900, 700);
        const QImage shot = w.grab().toImage();
        const QImage pic = picture();
        QCOMPARE(pic.size(), QSize(800, 600));
        // Right of and below the picture: teal; inside it, the picture's own pixels.
        for (QPoint at : {QPoint(800, 10), QPoint(899, 699), QPoint(10, 600), QPoint(850, 300)})
            QCOMPARE(shot.pixelColor(at), kTeal);
        for (QPoint at : {QPoint(799, 599), QPoint(700, 20), QPoint(600, 400), QPoint(20, 590)})
            QCOMPARE(shot.pixelColor(at), pic.pixelColor(at));
    }

    void labelsShowThePictureBehindThem() {
        fmVelmor w(boxes, browser);
        const QImage shot = w.grab().toImage();
        const QImage pic = picture();
        // A label's top row holds no text: what shows there is the window's picture.
        for (QLabel* label : {w.label4, w.Label3, w.Label2, w.Label1}) {
            const QPoint at(label->geometry().center().x(), label->y());
            QVERIFY2(shot.pixelColor(at) == pic.pixelColor(at), qPrintable(label->objectName()));
        }
        // The option buttons and the check box carry dark grey instead.
        for (QWidget* c : {static_cast<QWidget*>(w.optBin), static_cast<QWidget*>(w.optAscii),
                           static_cast<QWidget*>(w.chkPassive)}) {
            const QPoint at(c->geometry().right() - 1, c->geometry().center().y());
            QVERIFY2(shot.pixelColor(at) == kDarkGrey, qPrintable(c->objectName()));
        }
        // The design puts dark red in the sky and green on the sea: keep them readable.
        QVERIFY(pic.pixelColor(w.Label1->geometry().center()).lightness() > 180);
        for (QLabel* label : {w.label4, w.Label3, w.Label2})
            QVERIFY(pic.pixelColor(label->geometry().center()).lightness() < 90);
    }

    void listsAreGreenOnBlack() {
        fmVelmor w(boxes, browser);
        for (QListWidget* list :
             {static_cast<QListWidget*>(w.File1), static_cast<QListWidget*>(w.Dir1)}) {
            list->clear();
            const QImage shot = list->viewport()->grab().toImage();
            QCOMPARE(shot.pixelColor(shot.rect().center()), QColor(Qt::black));
        }
    }

    void pictures_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("maxColours");  // 0: full colour
        QTest::newRow("background") << ":/resources/background.jpg" << QSize(800, 600) << 0;
        QTest::newRow("icon 32") << ":/resources/tarvix-ftp-32.png" << QSize(32, 32) << 16;
        QTest::newRow("icon 16") << ":/resources/tarvix-ftp-16.png" << QSize(16, 16) << 16;
        for (const char* key : {"open", "closed", "leaf", "root"})
            QTest::newRow(key) << QStringLiteral(":/resources/%1.png").arg(QLatin1String(key))
                               << QSize(32, 32) << 16;
        QTest::newRow("link pointer") << ":/resources/link-pointer.png" << QSize(32, 32) << 16;
    }

    void pictures() {
        QFETCH(QString, path);
        QFETCH(QSize, size);
        QFETCH(int, maxColours);
        const QImage image(path);
        QVERIFY2(!image.isNull(), qPrintable(path));
        QCOMPARE(image.size(), size);
        if (maxColours) {
            QCOMPARE(image.format(), QImage::Format_Indexed8);
            QVERIFY(image.colorCount() <= maxColours);
        }
    }

    void backgroundIsBaselineJpeg() {
        QFile file(QStringLiteral(":/resources/background.jpg"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray data = file.readAll();
        QVERIFY(data.startsWith("\xFF\xD8"));
        // Start-of-frame 0 is baseline; 2 would be progressive.
        QVERIFY(data.contains("\xFF\xC0"));
        QVERIFY(!data.contains("\xFF\xC2"));
    }

    void bannerPlays() {
        fmVelmor w(boxes, browser);
        QCOMPARE(w.AnimGif1->picture(), QStringLiteral(":/resources/banner.gif"));
        QVERIFY(w.AnimGif1->isPlaying());
        QMovie* movie = w.AnimGif1->movie();
        QVERIFY(movie);
        QVERIFY(movie->frameCount() > 1);
        QCOMPARE(movie->currentImage().size(), QSize(468, 58));
        QCOMPARE(w.AnimGif1->size(), QSize(468, 58));
    }

    void bannerClickOpensThePageOncePerClick() {
        fmVelmor w(boxes, browser);
        const QUrl page(w.lblURL1->text());
        QCOMPARE(page.scheme(), QStringLiteral("http"));
        QCOMPARE(page.path(), QStringLiteral("/click.htm"));
        QVERIFY(page.host().endsWith(QStringLiteral("example.com")));
        for (int clicks = 1; clicks <= 3; ++clicks) {
            QTest::mouseClick(w.AnimGif1, Qt::LeftButton);
            QCOMPARE(browser.opened.size(), clicks);
            QCOMPARE(browser.opened.last(), page);
        }
        // Pressing on the banner and letting go elsewhere is no click; neither is the right
        // button.
        QTest::mousePress(w.AnimGif1, Qt::LeftButton);
        QTest::mouseRelease(w.AnimGif1, Qt::LeftButton, {}, QPoint(-10, -10));
        QTest::mouseClick(w.AnimGif1, Qt::RightButton);
        QCOMPARE(browser.opened.size(), 3);
        // From the keyboard: one opening per key press.
        QTest::keyClick(w.AnimGif1, Qt::Key_Space);
        QTest::keyClick(w.AnimGif1, Qt::Key_Return);
        QCOMPARE(browser.opened.size(), 5);
        QCOMPARE(boxes.shown.size(), 0u);
    }

    void badBannerPictureLeavesItEmpty_data() {
        QTest::addColumn<QByteArray>("content");  // empty with noFile: no file at all
        QTest::addColumn<bool>("noFile");
        QTest::addColumn<bool>("empty");
        QFile banner(QStringLiteral(":/resources/banner.gif"));
        QVERIFY(banner.open(QIODevice::ReadOnly));
        QTest::newRow("missing") << QByteArray() << true << true;
        QTest::newRow("zero bytes") << QByteArray() << false << true;
        QTest::newRow("not a picture") << QByteArray("GIF? no, plain text\n") << false << true;
        // A damaged animation may show what it could read; it must not bring the window down.
        QTest::newRow("cut short") << banner.read(300) << false << false;
    }

    void badBannerPictureLeavesItEmpty() {
        QFETCH(QByteArray, content);
        QFETCH(bool, noFile);
        QFETCH(bool, empty);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("banner.gif"));
        if (!noFile) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        fmVelmor w(boxes, browser);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.AnimGif1->setPicture(path);
        w.AnimGif1->start();
        QTest::qWait(200);
        w.grab();
        if (empty) {
            QVERIFY(!w.AnimGif1->movie());
            QVERIFY(!w.AnimGif1->isPlaying());
            QVERIFY(w.AnimGif1->pixmap().isNull());
        }
        // The link still works.
        QTest::mouseClick(w.AnimGif1, Qt::LeftButton);
        QCOMPARE(browser.opened.size(), 1);
    }

    // Run also on a 144 dpi screen (see CMakeLists.txt), once scaled by Qt and once not.
    void scalesWithScreen() {
        fmVelmor w(boxes, browser);
        // Device pixels per inch, whoever does the scaling.
        const qreal dpi = w.logicalDpiX() * w.devicePixelRatioF();
        const qreal dpr = w.devicePixelRatioF();
        const auto device = [dpr](const QRect& r) {
            return QRectF(r.x() * dpr, r.y() * dpr, r.width() * dpr, r.height() * dpr);
        };
        QVERIFY(qAbs(w.width() * dpr - 7920 * dpi / 1440) <= 1);
        QVERIFY(qAbs(w.height() * dpr - 5250 * dpi / 1440) <= 1);
        for (const Control& c : kDesign) {
            const QRectF actual = device(controlNamed(w, c.name)->geometry());
            const QRectF wanted(c.left * dpi / 1440, c.top * dpi / 1440, c.width * dpi / 1440,
                                c.height * dpi / 1440);
            const qreal off =
                qMax(qMax(qAbs(actual.left() - wanted.left()), qAbs(actual.top() - wanted.top())),
                     qMax(qAbs(actual.right() - wanted.right()),
                          qAbs(actual.bottom() - wanted.bottom())));
            // Edges round to whole design pixels: half a pixel off at most.
            QVERIFY2(off <= 0.5 * dpr + 0.01, c.name);
        }
        // 8.25 points stay 8.25 points: 11 pixels at 96 dpi.
        QVERIFY(qAbs(QFontInfo(w.Label1->font()).pixelSize() * dpr - 8.25 * dpi / 72) <= 1);
        // The picture grows with the design: the sky right of the banner is the same part of
        // it. (The sky brightens by about one step per row, so a picture left at its natural
        // size would differ by far more here.)
        const QImage shot = w.grab().toImage();
        QCOMPARE(shot.size(), (QSizeF(w.size()) * dpr).toSize());
        const QPoint design(515, 50);
        const QColor seen = shot.pixelColor((QPointF(design) * dpi / 96).toPoint());
        const QColor meant = picture().pixelColor(design);
        QVERIFY2(qAbs(seen.red() - meant.red()) <= 8 && qAbs(seen.green() - meant.green()) <= 8 &&
                     qAbs(seen.blue() - meant.blue()) <= 8,
                 qPrintable(seen.name() + QLatin1String(" vs ") + meant.name()));
    }
};

QTEST_MAIN(LayoutTest)
#include "tst_layout.moc"
