// The window's side of the sites: Ctrl+S, the server box's menu and completer, connecting a site.
#include <QCheckBox>
#include <QCompleter>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QShortcut>
#include <QSpinBox>
#include <QStringListModel>

#include "local/DirListBox.h"
#include "main/fmVelmor.h"
#include "remote/RemoteTree.h"
#include "session/sites/RecentServers.h"
#include "session/sites/SiteKeyring.h"
#include "session/sites/SiteStore.h"
#include "session/sites/SitesDialog.h"
#include "transfer/TransfersWindow.h"

namespace tarvix::ui {

void fmVelmor::createSiteActions() {
    auto* sites = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), this);
    connect(sites, &QShortcut::activated, this, &fmVelmor::ShowSites);

    txtServer->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(txtServer, &QLineEdit::customContextMenuRequested, this, [this](const QPoint& at) {
        // The box's usual items first, ours after them.
        std::unique_ptr<QMenu> menu(txtServer->createStandardContextMenu());
        menu->addSeparator();
        menu->addAction(QStringLiteral("Sites..."), this, &fmVelmor::ShowSites);
        menu->exec(txtServer->mapToGlobal(at));
    });

    completions_ = new QStringListModel(this);
    auto* completer = new QCompleter(completions_, this);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    txtServer->setCompleter(completer);
    // Queued: the completer puts the chosen text in the box first.
    connect(completer, qOverload<const QString&>(&QCompleter::activated), this,
            &fmVelmor::fillFromCompletion, Qt::QueuedConnection);
    refreshServerCompletions();
}

void fmVelmor::refreshServerCompletions() {
    if (!completions_)
        return;
    SiteStore store(SiteStore::defaultPath());
    QStringList texts;
    for (const Site& s : store.load().sites)
        texts << s.name;
    for (const QString& recent : RecentServers(RecentServers::defaultPath()).load())
        if (!texts.contains(recent))
            texts << recent;
    completions_->setStringList(texts);
}

void fmVelmor::fillFromCompletion(const QString& text) {
    SiteStore store(SiteStore::defaultPath());
    for (const Site& s : store.load().sites) {
        if (s.name != text)
            continue;
        txtServer->setText(s.server);
        txtUser->setText(s.user);
        txtPassword->setText(SiteKeyring().read(s.name).value_or(QString()));
        return;
    }
}

void fmVelmor::ShowSites() {
    if (!sitesDialog_)
        sitesDialog_ = new SitesDialog(*this);
    sitesDialog_->show();
    sitesDialog_->raise();
    sitesDialog_->activateWindow();
}

void fmVelmor::ConnectSite(const Site& site, const QString& password) {
    if (bActiveSession != kFalse)
        cmdDisconnect_Click();
    if (hOpen == 0) {
        cmdInternetOpen_Click();
        if (hOpen == 0)
            return;
    }
    txtServer->setText(site.server);
    txtUser->setText(site.user);
    txtPassword->setText(password);
    chkPassive->setChecked(site.passive);
    if (site.binary) {
        optBin->setChecked(true);
        optBin_Click();
    } else {
        optAscii->setChecked(true);
        optAscii_Click();
    }
    cmdConnect_Click();
    if (bActiveSession == kFalse)
        return;
    // The site's own count for the transfer engine, shown where the user can change it.
    transfersWindow_->connections->setValue(site.connections);
    if (!site.remoteFolder.isEmpty())
        openRemoteFolder(site.remoteFolder);
    if (!site.localFolder.isEmpty())
        Dir1->setPath(site.localFolder);
}

void fmVelmor::openRemoteFolder(const QString& folder) {
    // The tree is measured from where the server put the user; a folder elsewhere stays closed.
    QString relative = folder;
    const QString root = szRootPath == QStringLiteral("/") ? QString() : szRootPath;
    if (folder.startsWith(QLatin1Char('/'))) {
        if (!root.isEmpty() && folder != root && !folder.startsWith(root + QLatin1Char('/')))
            return;
        relative = folder.mid(root.size());
    }
    QString key = szRootKey;
    for (const QString& segment : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        key += QLatin1Char('/') + segment;
        if (!TreeView1->node(key).isValid())
            return;
        RefreshRemoteFolder(key);
        TreeView1->setCurrentIndex(TreeView1->node(key));
    }
}

}  // namespace tarvix::ui
