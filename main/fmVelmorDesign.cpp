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
#include "main/DesignTable.h"
#include "main/ImageList.h"
#include "main/fmVelmor.h"
#include "remote/RemoteTree.h"

namespace tarvix::ui {

namespace {

using DesignTable::Colours;
using DesignTable::Control;
using DesignTable::Face;
using DesignTable::Kind;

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
    QRect rect(const DesignTable::TwipsRect& r) const {
        return QRect(QPoint(x(r.left), y(r.top)),
                     QPoint(x(r.left + r.width) - 1, y(r.top + r.height) - 1));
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

QFont faceFont(Face face) {
    switch (face) {
        case Face::SansBold:
            return designFont(kSansSerif, QFont::Bold);
        case Face::SerifBold:
            return designFont(kSerif, QFont::Bold);
        case Face::SansUnderlined:
            return designFont(kSansSerif, QFont::Normal, true);
        case Face::None:
        case Face::Window:
            break;
    }
    return QFont();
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

// Labels keep no background of their own: the window's picture shows behind their text.
void setTextColour(QWidget* label, const QColor& text) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, text);
    label->setPalette(p);
    label->setAutoFillBackground(false);
}

void applyColours(QWidget* w, Colours colours) {
    switch (colours) {
        case Colours::GreenOnDarkGrey: {
            setColours(w, kGreen, kDarkGrey);
            QPalette p = w->palette();
            for (auto role : {QPalette::WindowText, QPalette::ButtonText})
                p.setColor(QPalette::Disabled, role, kDisabledOnDarkGrey);
            w->setPalette(p);
            break;
        }
        case Colours::GreenOnBlack: {
            // Item views paint their entries with the text and base roles.
            QPalette p = w->palette();
            p.setColor(QPalette::Text, kGreen);
            p.setColor(QPalette::Base, Qt::black);
            w->setPalette(p);
            break;
        }
        case Colours::GreenText:
            setTextColour(w, kGreen);
            break;
        case Colours::DarkRedText:
            setTextColour(w, kDarkRed);
            break;
        case Colours::BlueOnPink:
            setColours(w, kBlue, kLightPink);
            break;
        case Colours::None:
        case Colours::Platform:
            break;
    }
}

// Makes the design's controls on the window, one function per kind of control.
class ControlFactory {
public:
    ControlFactory(fmVelmor* window, const Twips& t) : window_(window), t_(t) {}

    void create(const Control& c) {
        if (c.kind == Kind::ImageList)
            createImageList(c);
        else
            finish(c, createWidget(c));
    }

private:
    template <class W>
    W* placed(const Control& c) {
        auto* w = new W(window_);  // owned by the window
        w->setObjectName(QString::fromLatin1(c.name));
        w->setGeometry(t_.rect(c.place));
        // The design's tab index, kept for anyone who needs the design order back.
        w->setProperty("tabIndex", c.tabIndex);
        return w;
    }

    QWidget* createWidget(const Control& c) {
        switch (c.kind) {
            case Kind::Animation:
                return placed<AnimGif>(c);
            case Kind::Tree:
                return createTree(c);
            case Kind::Button:
                return placed<QPushButton>(c);
            case Kind::Option:
                return createOption(c);
            case Kind::Check:
                return placed<QCheckBox>(c);
            case Kind::FileList:
                return placed<FileListBox>(c);
            case Kind::FolderList:
                return placed<DirListBox>(c);
            case Kind::DriveList:
                return placed<DriveListBox>(c);
            case Kind::TextBox:
                return placed<QLineEdit>(c);
            case Kind::PasswordBox:
                return createPasswordBox(c);
            case Kind::Label:
                return placed<QLabel>(c);
            case Kind::Link:
                return createLink(c);
            case Kind::ImageList:
                break;
        }
        return nullptr;
    }

    // What every kind shares: text, font, colours and what the control says about itself.
    void finish(const Control& c, QWidget* w) {
        if (c.caption)
            setCaption(w, QString::fromUtf8(c.caption));
        if (c.face != Face::None && c.face != Face::Window)
            w->setFont(faceFont(c.face));
        applyColours(w, c.colours);
        if (c.accessibleName)
            w->setAccessibleName(QString::fromUtf8(c.accessibleName));
        if (c.toolTip)
            w->setToolTip(QString::fromUtf8(c.toolTip));
    }

    static void setCaption(QWidget* w, const QString& text) {
        if (auto* button = qobject_cast<QAbstractButton*>(w))
            button->setText(text);
        else if (auto* label = qobject_cast<QLabel*>(w))
            label->setText(text);
        else if (auto* box = qobject_cast<QLineEdit*>(w))
            box->setText(text);
    }

    QWidget* createTree(const Control& c) {
        auto* tree = placed<RemoteTree>(c);
        // One centimetre per level: 567 twips.
        tree->setIndentation(t_.x(567));
        return tree;
    }

    QWidget* createOption(const Control& c) {
        auto* option = placed<QRadioButton>(c);
        // Of a group of option buttons only the selected one is a tab stop; the arrow keys move
        // between them.
        QObject::connect(option, &QRadioButton::toggled, option, [option](bool selected) {
            option->setFocusPolicy(selected ? Qt::StrongFocus : Qt::ClickFocus);
        });
        return option;
    }

    QWidget* createPasswordBox(const Control& c) {
        auto* box = placed<QLineEdit>(c);
        box->setEchoMode(QLineEdit::Password);
        // One "*" per character, whatever mask the style would pick.
        box->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
        box->setAttribute(Qt::WA_InputMethodEnabled, false);
        return box;
    }

    // Hidden: it only holds the web page's address, which the banner opens.
    QWidget* createLink(const Control& c) {
        auto* link = placed<QLabel>(c);
        link->setCursor(QCursor(QPixmap(QStringLiteral(":/resources/link-pointer.png")), 0, 0));
        link->hide();
        return link;
    }

    void createImageList(const Control& c) {
        auto* images = new ImageList(window_);  // owned by the window
        images->setObjectName(QString::fromLatin1(c.name));
        for (const char* key : DesignTable::kTreePictures) {
            const QString k = QString::fromLatin1(key);
            images->add(k, QIcon(QStringLiteral(":/resources/%1.png").arg(k)));
        }
    }

    fmVelmor* window_;
    Twips t_;
};

QWidget* childNamed(const QWidget& window, const char* name) {
    return window.findChild<QWidget*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
}

// Labels are created last, and some reach into the box they name: the box is drawn over its
// label.
void linkLabelsToBoxes(const QWidget& window) {
    for (const Control& c : DesignTable::kControls) {
        if (!c.buddy)
            continue;
        auto* label = static_cast<QLabel*>(childNamed(window, c.name));
        QWidget* box = childNamed(window, c.buddy);
        label->setBuddy(box);
        if (box->geometry().intersects(label->geometry()))
            box->raise();
    }
}

// Keyboard focus follows the design's tab indexes.
void followTabIndexes(const QWidget& window) {
    QWidget* previous = nullptr;
    for (const Control* c : DesignTable::tabOrder()) {
        QWidget* next = childNamed(window, c->name);
        if (previous)
            QWidget::setTabOrder(previous, next);
        previous = next;
    }
}

// The window's procedures reach each control through a member of the window.
template <class W>
void bind(const fmVelmor& window, W*& member, const char* name) {
    member = window.findChild<W*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
    if (!member)
        qFatal("The design has no %s of the expected kind", name);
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

    ControlFactory factory(this, t);
    for (const Control& c : DesignTable::kControls)
        factory.create(c);
    bindControls();

    linkLabelsToBoxes(*this);
    followTabIndexes(*this);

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

void fmVelmor::bindControls() {
    bind(*this, AnimGif1, "AnimGif1");
    bind(*this, TreeView1, "TreeView1");
    bind(*this, Command1, "Command1");
    bind(*this, cmdConnect, "cmdConnect");
    bind(*this, optAscii, "optAscii");
    bind(*this, optBin, "optBin");
    bind(*this, cmdPut, "cmdPut");
    bind(*this, cmdGet, "cmdGet");
    bind(*this, File1, "File1");
    bind(*this, Dir1, "Dir1");
    bind(*this, Drive1, "Drive1");
    bind(*this, chkPassive, "chkPassive");
    bind(*this, cmdDisconnect, "cmdDisconnect");
    bind(*this, txtPassword, "txtPassword");
    bind(*this, txtUser, "txtUser");
    bind(*this, txtServer, "txtServer");
    bind(*this, cmdClosehOpen, "cmdClosehOpen");
    bind(*this, txtProxy, "txtProxy");
    bind(*this, cmdInternetOpen, "cmdInternetOpen");
    bind(*this, lblURL1, "lblURL1");
    bind(*this, ImageList1, "ImageList1");
    bind(*this, label4, "label4");
    bind(*this, Label3, "Label3");
    bind(*this, Label2, "Label2");
    bind(*this, Label1, "Label1");
}

void fmVelmor::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // Teal shows only where the window has grown beyond the picture.
    painter.fillRect(rect(), QColor(0, 128, 128));
    if (!background_.isNull())
        painter.drawPixmap(0, 0, background_);
    QWidget::paintEvent(event);
}

}  // namespace tarvix::ui
