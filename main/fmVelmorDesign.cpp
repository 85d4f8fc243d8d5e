// The window's fixed design: every control, in creation order, at its place and size.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>

#include "local/DirListBox.h"
#include "local/DriveListBox.h"
#include "local/FileListBox.h"
#include "main/AnimGif.h"
#include "main/ImageList.h"
#include "main/fmVelmor.h"
#include "remote/RemoteTree.h"

namespace {

// Design units are twips: 15 to the pixel at 96 dpi.
QRect twips(int left, int top, int width, int height) {
    return QRect(left / 15, top / 15, width / 15, height / 15);
}

template <class W>
W* place(fmVelmor* window, const char* name, const QRect& geometry) {
    auto* w = new W(window);  // owned by the window
    w->setObjectName(QString::fromLatin1(name));
    w->setGeometry(geometry);
    return w;
}

}  // namespace

void fmVelmor::createControls() {
    setWindowTitle(QStringLiteral("Tarvix FTP"));
    resize(7920 / 15, 5250 / 15);

    AnimGif1 = place<AnimGif>(this, "AnimGif1", twips(450, 120, 7020, 870));
    AnimGif1->setToolTip(QStringLiteral("Click here to get more informations."));
    AnimGif1->setAccessibleName(QStringLiteral("Banner: open the web page"));

    TreeView1 = place<RemoteTree>(this, "TreeView1", twips(4440, 2640, 3375, 2535));
    TreeView1->setAccessibleName(QStringLiteral("Remote folders"));

    Command1 = place<QPushButton>(this, "Command1", twips(3600, 4440, 735, 375));
    Command1->setText(QStringLiteral("Exit"));

    cmdConnect = place<QPushButton>(this, "cmdConnect", twips(120, 1590, 1335, 375));
    cmdConnect->setText(QStringLiteral("Connect"));

    optAscii = place<QRadioButton>(this, "optAscii", twips(6000, 2040, 855, 195));
    optAscii->setText(QStringLiteral("Ascii"));
    optBin = place<QRadioButton>(this, "optBin", twips(6000, 1800, 855, 195));
    optBin->setText(QStringLiteral("Binary"));

    cmdPut = place<QPushButton>(this, "cmdPut", twips(3600, 2640, 735, 495));
    cmdPut->setText(QStringLiteral(">>>>"));
    cmdPut->setAccessibleName(QStringLiteral("Upload"));
    cmdGet = place<QPushButton>(this, "cmdGet", twips(3600, 3240, 735, 495));
    cmdGet->setText(QStringLiteral("<<<<"));
    cmdGet->setAccessibleName(QStringLiteral("Download"));

    File1 = place<FileListBox>(this, "File1", twips(1800, 3000, 1695, 2040));
    File1->setAccessibleName(QStringLiteral("Local files"));
    Dir1 = place<DirListBox>(this, "Dir1", twips(120, 3000, 1695, 2115));
    Dir1->setAccessibleName(QStringLiteral("Local folders"));
    Drive1 = place<DriveListBox>(this, "Drive1", twips(120, 2640, 3375, 315));
    Drive1->setAccessibleName(QStringLiteral("Local drive"));

    chkPassive = place<QCheckBox>(this, "chkPassive", twips(6000, 1560, 1815, 195));
    chkPassive->setText(QStringLiteral("Passive FTP syntax"));

    cmdDisconnect = place<QPushButton>(this, "cmdDisconnect", twips(120, 2040, 1335, 375));
    cmdDisconnect->setText(QStringLiteral("Disconnect"));

    txtPassword = place<QLineEdit>(this, "txtPassword", twips(3240, 2280, 1815, 285));
    txtPassword->setEchoMode(QLineEdit::Password);
    txtPassword->setAttribute(Qt::WA_InputMethodEnabled, false);
    txtUser = place<QLineEdit>(this, "txtUser", twips(3240, 1920, 1815, 285));
    txtServer = place<QLineEdit>(this, "txtServer", twips(3240, 1560, 2655, 285));

    cmdClosehOpen = place<QPushButton>(this, "cmdClosehOpen", twips(1560, 1080, 1335, 375));
    cmdClosehOpen->setText(QStringLiteral("Close Session"));
    txtProxy = place<QLineEdit>(this, "txtProxy", twips(6120, 1080, 1695, 315));
    cmdInternetOpen = place<QPushButton>(this, "cmdInternetOpen", twips(120, 1080, 1335, 375));
    cmdInternetOpen->setText(QStringLiteral("Start Session"));

    lblURL1 = place<QLabel>(this, "lblURL1", twips(0, 0, 3015, 255));
    lblURL1->setText(QStringLiteral("http://www.example.com/click.htm"));
    lblURL1->hide();

    ImageList1 = new ImageList(this);
    ImageList1->setObjectName(QStringLiteral("ImageList1"));

    label4 = place<QLabel>(this, "label4", twips(1560, 2290, 855, 255));
    label4->setText(QStringLiteral("Password:"));
    label4->setBuddy(txtPassword);
    Label3 = place<QLabel>(this, "Label3", twips(1560, 1920, 1335, 255));
    Label3->setText(QStringLiteral("User Name:"));
    Label3->setBuddy(txtUser);
    Label2 = place<QLabel>(this, "Label2", twips(1560, 1580, 1695, 255));
    Label2->setText(QStringLiteral("FTP Server Name:"));
    Label2->setBuddy(txtServer);
    Label1 = place<QLabel>(this, "Label1", twips(3120, 1160, 3015, 255));
    Label1->setText(QStringLiteral("TIS Compatible Proxy (No CERN):"));
    Label1->setBuddy(txtProxy);

    txtPassword->setAccessibleName(QStringLiteral("Password"));
    txtUser->setAccessibleName(QStringLiteral("User Name"));
    txtServer->setAccessibleName(QStringLiteral("FTP Server Name"));
    txtProxy->setAccessibleName(QStringLiteral("TIS Compatible Proxy"));

    // Labels are created last but must not hide the boxes they reach into.
    for (QWidget* box : {static_cast<QWidget*>(txtServer), static_cast<QWidget*>(txtProxy)})
        box->raise();

    // Keyboard order follows the design's tab indexes.
    const QList<QWidget*> tabOrder{cmdInternetOpen, txtProxy, cmdClosehOpen, txtServer, txtUser,
                                   txtPassword, cmdDisconnect, chkPassive, Drive1, Dir1,
                                   File1, TreeView1, cmdGet, cmdPut, optBin, optAscii,
                                   cmdConnect, Command1, AnimGif1};
    for (qsizetype i = 1; i < tabOrder.size(); ++i) setTabOrder(tabOrder[i - 1], tabOrder[i]);
}

void fmVelmor::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 128, 128));
    if (!background_.isNull()) painter.drawPixmap(0, 0, background_);
    QWidget::paintEvent(event);
}
