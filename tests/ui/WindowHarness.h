// A main window wired to recording seams, with the steps tests repeat: start a session,
// connect, find nodes, activate them.
#pragma once

#include <QCheckBox>
#include <QLineEdit>
#include <QModelIndex>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <memory>
#include <string>

#include "main/LongCallRunner.h"
#include "main/fmVelmor.h"
#include "remote/RemoteTree.h"
#include "ui/ProgressDialogWatcher.h"
#include "ui/RecordingBrowser.h"
#include "ui/RecordingInputDialogs.h"
#include "ui/RecordingMessageBoxes.h"
#include "ui/TreeQueries.h"

using namespace tarvix::ui;

struct WindowHarness {
    RecordingMessageBoxes boxes;
    RecordingBrowser browser;
    RecordingInputDialogs inputs;
    std::unique_ptr<fmVelmor> w = std::make_unique<fmVelmor>(boxes, browser, inputs);
    ProgressDialogWatcher progress;

    void click(QPushButton* button) {
        button->setEnabled(true);  // handlers carry their own guards; reach them in any state
        QTest::mouseClick(button, Qt::LeftButton);
    }

    void startSession(const QString& proxy = QString()) {
        w->txtProxy->setText(proxy);
        QTest::mouseClick(w->cmdInternetOpen, Qt::LeftButton);
    }

    // Short timeouts so a test about a dead server ends quickly.
    void setTimeouts(std::uint32_t connectMs, std::uint32_t receiveMs) {
        tarvix::net::InternetSetOptionA(w->hOpen, tarvix::net::INTERNET_OPTION_CONNECT_TIMEOUT,
                                        &connectMs, sizeof connectMs);
        tarvix::net::InternetSetOptionA(w->hOpen, tarvix::net::INTERNET_OPTION_RECEIVE_TIMEOUT,
                                        &receiveMs, sizeof receiveMs);
    }

    void connect(const QString& server, const QString& user, const QString& password) {
        w->txtServer->setText(server);
        w->txtUser->setText(user);
        w->txtPassword->setText(password);
        QTest::mouseClick(w->cmdConnect, Qt::LeftButton);
    }

    template <class Server>
    void connect(const Server& server) {
        connect(QString::fromStdString(server.address()), QString::fromStdString(server.user()),
                QString::fromStdString(server.password()));
    }

    // The window's procedures, as its menus and handlers start them.
    void EnableSessionControls(std::int16_t bEnable) { w->EnableSessionControls(bEnable); }
    void ResetSessionFields() { w->ResetSessionFields(); }
    void ReadRemoteDir(const QString& key) { w->ReadRemoteDir(key); }
    void ClearDirListing() { w->ClearDirListing(); }
    bool ChangeRemoteDir(const QString& key) { return w->ChangeRemoteDir(key); }
    void DownloadNodes(const QStringList& keys, const QString& localFolder) {
        w->DownloadNodes(keys, localFolder);
    }
    Collection<QString>& names() { return w->names(); }
    Collection<std::int32_t>& attributes() { return w->attributes(); }

    QModelIndex node(const QString& key) const { return w->TreeView1->node(key); }
    QString image(const QString& key) const { return w->TreeView1->imageKey(node(key)); }
    // What the node shows, as drawn.
    QString text(const QString& key) const { return node(key).data(Qt::DisplayRole).toString(); }
    bool expanded(const QString& key) const { return w->TreeView1->isExpanded(node(key)); }
    int childCount(const QString& key) const { return ::childCount(*w->TreeView1, node(key)); }

    // Children of a node as "key|image" strings, in order.
    QStringList children(const QString& key) const {
        QStringList out;
        const RemoteTree* tree = w->TreeView1;
        const QModelIndex n = node(key);
        for (int i = 0; n.isValid() && i < ::childCount(*tree, n); ++i)
            out << tree->key(child(*tree, n, i)) + QLatin1Char('|') +
                       tree->imageKey(child(*tree, n, i));
        return out;
    }

    // Selects the node and activates it as a double click would.
    void activate(const QString& key) {
        const QModelIndex n = node(key);
        w->TreeView1->setCurrentIndex(n);
        emit w->TreeView1->activated(n);
    }

    void select(const QString& key) { w->TreeView1->setCurrentIndex(node(key)); }

    // "1" per enabled control in the enabled rule's order (server, user, password, connect,
    // disconnect, passive, close, start, proxy, binary, ascii, get, put).
    QString enabledPattern() const {
        QString out;
        for (QWidget* c :
             {static_cast<QWidget*>(w->txtServer), static_cast<QWidget*>(w->txtUser),
              static_cast<QWidget*>(w->txtPassword), static_cast<QWidget*>(w->cmdConnect),
              static_cast<QWidget*>(w->cmdDisconnect), static_cast<QWidget*>(w->chkPassive),
              static_cast<QWidget*>(w->cmdClosehOpen), static_cast<QWidget*>(w->cmdInternetOpen),
              static_cast<QWidget*>(w->txtProxy), static_cast<QWidget*>(w->optBin),
              static_cast<QWidget*>(w->optAscii), static_cast<QWidget*>(w->cmdGet),
              static_cast<QWidget*>(w->cmdPut)})
            out += c->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
        return out;
    }
};

// The three control sets.
inline const QString kNoSession = QStringLiteral("0000000110000");
inline const QString kSessionOpen = QStringLiteral("1111011001100");
inline const QString kConnected = QStringLiteral("1110111001111");

inline QString question(const QString& call, int code) {
    return call + QStringLiteral(" Err: ") + QString::number(code) +
           QStringLiteral("\r\nClose Connection and Session?");
}
