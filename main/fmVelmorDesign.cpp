// The window's fixed design: every control, in creation order, at its place and size, with its
// font, colours and tab index; the background, icon, tree pictures and start position.
#include <QCheckBox>
#include <QCursor>
#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>

#include "local/DirListBox.h"
#include "local/DriveListBox.h"
#include "local/FileListBox.h"
#include "main/AnimGif.h"
#include "main/ImageList.h"
#include "main/fmVelmor.h"
#include "remote/RemoteTree.h"

namespace {

// Stand-ins for the design's faces: metric-compatible free fonts from Debian's
// fonts-liberation ("MS Sans Serif" is Arial-like, "MS Serif" Times-like).
const QString kSansSerif = QStringLiteral("Liberation Sans");
const QString kSerif = QStringLiteral("Liberation Serif");
constexpr qreal kDesignPointSize = 8.25;

const QColor kGreen(0, 255, 0);
const QColor kDarkGrey(64, 64, 64);
const QColor kDarkRed(192, 0, 0);
const QColor kBlue(0, 0, 255);
const QColor kLightPink(255, 192, 255);
// Disabled option buttons and the check box: grey, readable on dark grey.
const QColor kDisabledOnDarkGrey(150, 150, 150);

// Design units are twips, 1440 to the inch: 15 to the pixel at 96 dots per inch. Where Qt
// scales for a high-DPI screen itself, the screen reports 96 logical dpi and Qt multiplies;
// where it does not, the logical dpi says how much larger to draw. Converting with the logical
// dpi covers both without scaling twice.
struct Twips {
    qreal dpiX = 96;
    qreal dpiY = 96;

    int x(int twips) const { return qRound(twips * dpiX / 1440.0); }
    int y(int twips) const { return qRound(twips * dpiY / 1440.0); }
    // Edges are rounded, not sizes, so controls that touch in the design still touch.
    QRect rect(int left, int top, int width, int height) const {
        return QRect(QPoint(x(left), y(top)), QPoint(x(left + width) - 1, y(top + height) - 1));
    }
};

QFont designFont(const QString& family, QFont::Weight weight, bool underline = false) {
    QFont font(family);
    font.setStyleHint(family == kSerif ? QFont::Serif : QFont::SansSerif);
    font.setPointSizeF(kDesignPointSize);
    font.setWeight(weight);
    font.setUnderline(underline);
    return font;
}

template <class W>
W* place(fmVelmor* window, const char* name, const QRect& geometry, int tabIndex) {
    auto* w = new W(window);  // owned by the window
    w->setObjectName(QString::fromLatin1(name));
    w->setGeometry(geometry);
    // The design's tab index, kept for anyone who needs the design order back.
    w->setProperty("tabIndex", tabIndex);
    return w;
}

void setColours(QWidget* w, const QColor& text, const QColor& background) {
    QPalette p = w->palette();
    // Buttons paint with the button roles, labels with the window roles.
    for (auto role : {QPalette::WindowText, QPalette::ButtonText})
        p.setColor(role, text);
    for (auto role : {QPalette::Window, QPalette::Button})
        p.setColor(role, background);
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

void greenOnDarkGrey(QWidget* w) {
    setColours(w, kGreen, kDarkGrey);
    QPalette p = w->palette();
    for (auto role : {QPalette::WindowText, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, kDisabledOnDarkGrey);
    w->setPalette(p);
}

void greenOnBlack(QWidget* list) {
    QPalette p = list->palette();
    p.setColor(QPalette::Text, kGreen);
    p.setColor(QPalette::Base, Qt::black);
    list->setPalette(p);
}

// Labels keep no background of their own: the window's picture shows behind their text.
void labelColour(QLabel* label, const QColor& text) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, text);
    label->setPalette(p);
    label->setAutoFillBackground(false);
}

}  // namespace

void fmVelmor::createControls() {
    setWindowTitle(QStringLiteral("Tarvix FTP"));
    QIcon icon;
    icon.addFile(QStringLiteral(":/resources/tarvix-ftp-16.png"), QSize(16, 16));
    icon.addFile(QStringLiteral(":/resources/tarvix-ftp-32.png"), QSize(32, 32));
    setWindowIcon(icon);
    // The window font, which every control without a font of its own takes: the classic
    // dialog face, sans serif at 8.25 points.
    setFont(designFont(kSansSerif, QFont::Normal));

    const Twips t{static_cast<qreal>(logicalDpiX()), static_cast<qreal>(logicalDpiY())};
    resize(t.x(7920), t.y(5250));

    const QFont sansBold = designFont(kSansSerif, QFont::Bold);
    const QFont serifBold = designFont(kSerif, QFont::Bold);

    AnimGif1 = place<AnimGif>(this, "AnimGif1", t.rect(450, 120, 7020, 870), 22);
    AnimGif1->setToolTip(QStringLiteral("Click here to get more informations."));
    AnimGif1->setAccessibleName(QStringLiteral("Banner: open the web page"));

    TreeView1 = place<RemoteTree>(this, "TreeView1", t.rect(4440, 2640, 3375, 2535), 15);
    TreeView1->setAccessibleName(QStringLiteral("Remote folders"));
    // One centimetre per level: 567 twips.
    TreeView1->setIndentation(t.x(567));

    Command1 = place<QPushButton>(this, "Command1", t.rect(3600, 4440, 735, 375), 21);
    Command1->setText(QStringLiteral("Exit"));
    Command1->setFont(sansBold);

    cmdConnect = place<QPushButton>(this, "cmdConnect", t.rect(120, 1590, 1335, 375), 20);
    cmdConnect->setText(QStringLiteral("Connect"));
    cmdConnect->setFont(serifBold);

    optAscii = place<QRadioButton>(this, "optAscii", t.rect(6000, 2040, 855, 195), 19);
    optAscii->setText(QStringLiteral("Ascii"));
    greenOnDarkGrey(optAscii);
    optBin = place<QRadioButton>(this, "optBin", t.rect(6000, 1800, 855, 195), 18);
    optBin->setText(QStringLiteral("Binary"));
    greenOnDarkGrey(optBin);
    // Of a group of option buttons only the selected one is a tab stop; the arrow keys move
    // between them.
    for (QRadioButton* option : {optAscii, optBin})
        connect(option, &QRadioButton::toggled, option, [option](bool selected) {
            option->setFocusPolicy(selected ? Qt::StrongFocus : Qt::ClickFocus);
        });

    cmdPut = place<QPushButton>(this, "cmdPut", t.rect(3600, 2640, 735, 495), 17);
    cmdPut->setText(QStringLiteral(">>>>"));
    cmdPut->setFont(sansBold);
    cmdPut->setAccessibleName(QStringLiteral("Upload"));
    cmdGet = place<QPushButton>(this, "cmdGet", t.rect(3600, 3240, 735, 495), 16);
    cmdGet->setText(QStringLiteral("<<<<"));
    cmdGet->setFont(sansBold);
    cmdGet->setAccessibleName(QStringLiteral("Download"));

    File1 = place<FileListBox>(this, "File1", t.rect(1800, 3000, 1695, 2040), 14);
    File1->setAccessibleName(QStringLiteral("Local files"));
    greenOnBlack(File1);
    Dir1 = place<DirListBox>(this, "Dir1", t.rect(120, 3000, 1695, 2115), 13);
    Dir1->setAccessibleName(QStringLiteral("Local folders"));
    greenOnBlack(Dir1);
    Drive1 = place<DriveListBox>(this, "Drive1", t.rect(120, 2640, 3375, 315), 12);
    Drive1->setAccessibleName(QStringLiteral("Local drive"));

    chkPassive = place<QCheckBox>(this, "chkPassive", t.rect(6000, 1560, 1815, 195), 11);
    chkPassive->setText(QStringLiteral("Passive FTP syntax"));
    greenOnDarkGrey(chkPassive);

    cmdDisconnect = place<QPushButton>(this, "cmdDisconnect", t.rect(120, 2040, 1335, 375), 10);
    cmdDisconnect->setText(QStringLiteral("Disconnect"));
    cmdDisconnect->setFont(serifBold);

    txtPassword = place<QLineEdit>(this, "txtPassword", t.rect(3240, 2280, 1815, 285), 9);
    txtPassword->setEchoMode(QLineEdit::Password);
    // One "*" per character, whatever mask the style would pick.
    txtPassword->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
    txtPassword->setAttribute(Qt::WA_InputMethodEnabled, false);
    txtUser = place<QLineEdit>(this, "txtUser", t.rect(3240, 1920, 1815, 285), 7);
    txtServer = place<QLineEdit>(this, "txtServer", t.rect(3240, 1560, 2655, 285), 4);

    cmdClosehOpen = place<QPushButton>(this, "cmdClosehOpen", t.rect(1560, 1080, 1335, 375), 3);
    cmdClosehOpen->setText(QStringLiteral("Close Session"));
    cmdClosehOpen->setFont(serifBold);
    txtProxy = place<QLineEdit>(this, "txtProxy", t.rect(6120, 1080, 1695, 315), 1);
    cmdInternetOpen = place<QPushButton>(this, "cmdInternetOpen", t.rect(120, 1080, 1335, 375), 0);
    cmdInternetOpen->setText(QStringLiteral("Start Session"));
    cmdInternetOpen->setFont(serifBold);

    // Hidden: it only holds the web page's address, which the banner opens.
    lblURL1 = place<QLabel>(this, "lblURL1", t.rect(0, 0, 3015, 255), 23);
    lblURL1->setText(QStringLiteral("http://www.example.com/click.htm"));
    lblURL1->setFont(designFont(kSansSerif, QFont::Normal, true));
    setColours(lblURL1, kBlue, kLightPink);
    lblURL1->setCursor(QCursor(QPixmap(QStringLiteral(":/resources/link-pointer.png")), 0, 0));
    lblURL1->hide();

    ImageList1 = new ImageList(this);
    ImageList1->setObjectName(QStringLiteral("ImageList1"));
    for (const char* key : {"open", "closed", "leaf", "root"}) {
        const QString k = QString::fromLatin1(key);
        ImageList1->add(k, QIcon(QStringLiteral(":/resources/%1.png").arg(k)));
    }

    label4 = place<QLabel>(this, "label4", t.rect(1560, 2290, 855, 255), 8);
    label4->setText(QStringLiteral("Password:"));
    label4->setBuddy(txtPassword);
    Label3 = place<QLabel>(this, "Label3", t.rect(1560, 1920, 1335, 255), 6);
    Label3->setText(QStringLiteral("User Name:"));
    Label3->setBuddy(txtUser);
    Label2 = place<QLabel>(this, "Label2", t.rect(1560, 1580, 1695, 255), 5);
    Label2->setText(QStringLiteral("FTP Server Name:"));
    Label2->setBuddy(txtServer);
    Label1 = place<QLabel>(this, "Label1", t.rect(3120, 1160, 3015, 255), 2);
    Label1->setText(QStringLiteral("TIS Compatible Proxy (No CERN):"));
    Label1->setBuddy(txtProxy);
    for (QLabel* label : {label4, Label3, Label2, Label1})
        label->setFont(sansBold);
    for (QLabel* label : {label4, Label3, Label2})
        labelColour(label, kGreen);
    labelColour(Label1, kDarkRed);

    txtPassword->setAccessibleName(QStringLiteral("Password"));
    txtUser->setAccessibleName(QStringLiteral("User Name"));
    txtServer->setAccessibleName(QStringLiteral("FTP Server Name"));
    txtProxy->setAccessibleName(QStringLiteral("TIS Compatible Proxy"));

    // Labels are created last but must not hide the boxes they reach into.
    for (QWidget* box : {static_cast<QWidget*>(txtServer), static_cast<QWidget*>(txtProxy)})
        box->raise();

    // Keyboard order follows the design's tab indexes.
    const QList<QWidget*> tabOrder{
        cmdInternetOpen, txtProxy, cmdClosehOpen, txtServer, txtUser,   txtPassword, cmdDisconnect,
        chkPassive,      Drive1,   Dir1,          File1,     TreeView1, cmdGet,      cmdPut,
        optBin,          optAscii, cmdConnect,    Command1,  AnimGif1};
    for (qsizetype i = 1; i < tabOrder.size(); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);

    // The picture keeps its natural size at 96 dpi and grows with the design elsewhere.
    background_ = QPixmap(QStringLiteral(":/resources/background.jpg"));
    if (!background_.isNull() && (t.x(1440) != 96 || t.y(1440) != 96))
        background_ = background_.scaled(t.x(800 * 15), t.y(600 * 15), Qt::IgnoreAspectRatio,
                                         Qt::SmoothTransformation);

    // Opens centred on the screen it starts on.
    if (const QScreen* s = screen())
        setGeometry(
            QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), s->availableGeometry()));
}

void fmVelmor::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // Teal shows only where the window has grown beyond the picture.
    painter.fillRect(rect(), QColor(0, 128, 128));
    if (!background_.isNull())
        painter.drawPixmap(0, 0, background_);
    QWidget::paintEvent(event);
}
