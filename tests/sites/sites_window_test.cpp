// The sites dialog with a real keyring (or, built with TARVIX_NO_KEYRING, with no session bus)
// and a real FTP server with a password: saved, the window made afresh, listed and connected.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCompleter>
#include <QDirIterator>
#include <QFile>
#include <QListWidget>
#include <QMenu>
#include <QProcess>
#include <QShortcut>
#include <QSpinBox>
#include <QTimer>

#include "local/DirListBox.h"
#include "session/sites/SiteStore.h"
#include "session/sites/SitesDialog.h"
#include "support/FtpTestServer.h"
#include "ui/WindowHarness.h"

using tarvix::test::FtpTestServer;
using tarvix::test::ServerKind;

namespace {

// Only the start of the keyring failure message is fixed, because the keyring's own error follows
// it; the test therefore checks it with startsWith and endsWith.
const QString kKeyringFailure = QStringLiteral(
    "The password could not be kept in the system "
    "keyring: ");

// What secret-tool finds under the site's entry; empty when none.
QString keyringEntry(const QString& site) {
    // The site name is looked up under the user attribute and tarvix-ftp under server; if
    // secret-tool finds nothing or cannot start, stdout is empty.
    QProcess p;
    p.start("secret-tool", {"lookup", "server", "tarvix-ftp", "user", site});
    // waitForFinished uses Qt's default timeout of 30 seconds.
    p.waitForFinished();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Files under the test's HOME (every XDG folder lies there) holding `bytes`.
QStringList filesHolding(const QByteArray& bytes) {
    // Walks HOME recursively, hidden and system files included; files that cannot be opened are
    // skipped, so only readable files holding the bytes are listed.
    QStringList out;
    QDirIterator it(qEnvironmentVariable("HOME"), QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains(bytes))
            out << f.fileName();
    }
    return out;
}

class SitesWindowTest : public ::testing::Test {
protected:
    // One pyftpdlib server serves every test in the suite, started once and stopped when the suite
    // ends, so the tests share its root and its login.
    static void SetUpTestSuite() { server_ = FtpTestServer::start(ServerKind::Pyftpdlib); }
    static void TearDownTestSuite() { server_.reset(); }
    static std::unique_ptr<FtpTestServer> server_;

    // Relies on ShowSites leaving a SitesDialog among the window's children; findChild's result is
    // dereferenced without a check.
    SitesDialog& dialog(WindowHarness& h) {
        h.w->ShowSites();
        return *h.w->findChild<SitesDialog*>();
    }
    QString address() const { return QString::fromStdString(server_->address()); }
    QString user() const { return QString::fromStdString(server_->user()); }
    QString password() const { return QString::fromStdString(server_->password()); }

    // newSite starts a blank entry before the fields are filled. The count 3 is checked after the
    // restart to show it was stored, and /pub/deep must exist on the server for the connect test
    // to expand to it.
    void saveSite(WindowHarness& h, const QString& name) {
        SitesDialog& d = dialog(h);
        d.newSite();
        d.txtName->setText(name);
        d.txtServer->setText(address());
        d.txtUser->setText(user());
        d.txtPassword->setText(password());
        d.txtRemoteFolder->setText("/pub/deep");
        d.txtLocalFolder->setText(QDir::homePath());
        d.spnConnections->setValue(3);
        d.save();
    }
};
std::unique_ptr<FtpTestServer> SitesWindowTest::server_;

TEST_F(SitesWindowTest, SavedSiteConnectsAfterARestart) {
    // The folder is made before connecting so the remote tree has /pub/deep to show once the site
    // opens there.
    std::filesystem::create_directories(server_->root() / "pub" / "deep");
    {
        WindowHarness h;
        saveSite(h, "Work/Shop");
#ifdef TARVIX_NO_KEYRING
        // With no keyring, the first save must raise exactly one message saying the password was
        // not kept and will be asked for at connect.
        ASSERT_EQ(h.boxes.shown.size(), 1u);
        EXPECT_TRUE(h.boxes.shown[0].text.startsWith(kKeyringFailure))
            << h.boxes.shown[0].text.toStdString();
        EXPECT_TRUE(h.boxes.shown[0].text.endsWith(". It will be asked for when you connect."));
        // Once per dialog, not per save.
        saveSite(h, "Second");
        EXPECT_EQ(h.boxes.shown.size(), 1u);
#else
        EXPECT_TRUE(h.boxes.shown.empty()) << h.boxes.texts().join("|").toStdString();
        // With a keyring, saving shows no message and stores the password under the site's name.
        EXPECT_EQ(keyringEntry("Work/Shop"), password());
#endif
    }
    // A new harness has only what was written to disk and to the keyring.
    WindowHarness h;  // the program made afresh
    SitesDialog& d = dialog(h);
    ASSERT_GE(d.list->count(), 1);
    EXPECT_EQ(d.list->item(0)->text(), "Work/Shop");
    EXPECT_EQ(d.sites()[0].connections, 3);
    d.select("Work/Shop");
    // Selecting the site leaves the password field empty in both builds.
    EXPECT_TRUE(d.txtPassword->text().isEmpty());
#ifdef TARVIX_NO_KEYRING
    // Queues the answer for the password prompt that the no-keyring build must show during
    // connect.
    h.inputs.answers.push_back(password());
#endif
    d.connectSite();
#ifdef TARVIX_NO_KEYRING
    ASSERT_EQ(h.inputs.asked.size(), 1u);
    // The prompt names user@host:port and hides what is typed.
    EXPECT_EQ(h.inputs.asked[0].label, "Password for " + user() + "@" + address() + ":");
    EXPECT_TRUE(h.inputs.asked[0].hidden);
#else
    EXPECT_TRUE(h.inputs.asked.empty());
#endif
    // bActiveSession is expected to be -1 after the connect; any message box texts are printed
    // when it is not.
    EXPECT_EQ(h.w->bActiveSession, -1) << h.boxes.texts().join("|").toStdString();
    EXPECT_EQ(h.enabledPattern(), kConnected);
    // The remote tree must expand to /pub and show /pub/deep, and the local box must move to the
    // site's local folder.
    EXPECT_TRUE(h.expanded(address() + "/pub"));
    EXPECT_TRUE(h.node(address() + "/pub/deep").isValid());
    EXPECT_EQ(h.w->Dir1->path(), QDir::homePath());
    // The server box now completes from the recent servers (no user) and the sites' names.
    QFile recent(qEnvironmentVariable("XDG_STATE_HOME") + "/tarvix-ftp/recent");
    ASSERT_TRUE(recent.open(QIODevice::ReadOnly));
    // The recent-servers file holds only the address and a newline, with no user in it.
    EXPECT_EQ(recent.readAll(), address().toUtf8() + "\n");
    // In either build, no file under HOME may hold the password as plain bytes.
    EXPECT_TRUE(filesHolding(password().toUtf8()).isEmpty())
        << filesHolding(password().toUtf8()).join(" ").toStdString();
}

// The ways to the sites: Ctrl+S, `Sites...` after the server box's own menu items, and the box
// completing a site's name, which fills the user and the password from the keyring.
TEST_F(SitesWindowTest, CtrlSTheBoxMenuAndTheCompleterReachTheSites) {
    WindowHarness h;
    saveSite(h, "Home");
    h.w->findChild<SitesDialog*>()->close();
    // Finds the Ctrl+S shortcut among the window's QShortcut children and fires its signal
    // directly instead of sending a key event.
    QShortcut* ctrlS = nullptr;
    for (QShortcut* shortcut : h.w->findChildren<QShortcut*>())
        if (shortcut->key() == QKeySequence(Qt::CTRL | Qt::Key_S))
            ctrlS = shortcut;
    ASSERT_NE(ctrlS, nullptr);
    emit ctrlS->activated();
    EXPECT_TRUE(h.w->findChild<SitesDialog*>()->isVisible());
    h.w->findChild<SitesDialog*>()->close();

    QStringList items;
    // A zero-delay timer fires only once an event loop turns. If the context menu blocks in its
    // own loop, the timer reads the open popup's items, leaving out separators, and closes it so
    // the emit below can return. If no popup is active, items stays empty and the assertion fails.
    QTimer::singleShot(0, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* action : menu->actions())
                if (!action->isSeparator())
                    items << action->text();
            menu->close();
        }
    });
    emit h.w->txtServer->customContextMenuRequested(QPoint(2, 2));
    ASSERT_GE(items.size(), 2) << items.join("|").toStdString();
    // The server box's own edit items come first, led by Undo, and Sites... is last.
    EXPECT_EQ(items.back(), "Sites...");
    EXPECT_TRUE(items.first().contains("Undo")) << items.join("|").toStdString();

    QCompleter* completer = h.w->txtServer->completer();
    ASSERT_NE(completer, nullptr);
    // The completer's model must hold the site name Home exactly once, beside the recent servers.
    EXPECT_TRUE(completer->model()
                    ->match(completer->model()->index(0, 0), Qt::DisplayRole, "Home")
                    .size() == 1);
    // Activating the site name puts the site's address in the server box in place of the name and
    // fills the user. The password comes from the keyring, so the no-keyring build leaves it
    // empty.
    emit completer->activated(QStringLiteral("Home"));
    // processEvents lets any queued handling of the activation run before the fields are read.
    QApplication::processEvents();
    EXPECT_EQ(h.w->txtServer->text(), address());
    EXPECT_EQ(h.w->txtUser->text(), user());
#ifdef TARVIX_NO_KEYRING
    EXPECT_TRUE(h.w->txtPassword->text().isEmpty());
#else
    EXPECT_EQ(h.w->txtPassword->text(), password());
#endif
}

TEST_F(SitesWindowTest, DeletedSiteLeavesTheKeyring) {
    WindowHarness h;
    saveSite(h, "Gone");
    SitesDialog& d = dialog(h);
    d.select("Gone");
    // Deleting the only site must empty the list, remove its keyring entry and leave the stored
    // sites file with no sites.
    d.deleteSite();
    EXPECT_EQ(d.list->count(), 0);
    EXPECT_TRUE(keyringEntry("Gone").isEmpty());
    EXPECT_TRUE(SiteStore(SiteStore::defaultPath()).load().sites.empty());
}

TEST_F(SitesWindowTest, FileZillaPasswordsMoveToTheKeyringOnly) {
    const QString file = QDir::homePath() + "/sitemanager.xml";
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // A's password is base64 in the file, and the keyring build must store it as f:here-yet.
        // B's is under the master password and cannot be read in either build.
        f.write(R"(<FileZilla3><Servers><Folder>Work
  <Server><Host>127.0.0.1</Host><Port>2121</Port><Protocol>4</Protocol><User>u</User>
    <Pass encoding="base64">ZjpoZXJlLXlldA==</Pass><Name>A</Name></Server>
  <Server><Host>h</Host><Protocol>1</Protocol><Pass encoding="crypt">eA==</Pass><Name>B</Name>
  </Server></Folder></Servers></FileZilla3>)");
    }
    WindowHarness h;
    dialog(h).importFrom(file);
    // The import reports in one message box how many sites came in and which passwords could not
    // be read.
    ASSERT_EQ(h.boxes.shown.size(), 1u);
#ifdef TARVIX_NO_KEYRING
    // Without a keyring neither password is stored. A's reason follows its name in parentheses and
    // carries the keyring's error, so only the start of the message is compared.
    EXPECT_TRUE(h.boxes.shown[0].text.startsWith(
        "Imported 2 sites. 0 passwords are now in the system keyring. 2 passwords could not be "
        "read: Work/B (under FileZilla's master password), Work/A ("))
        << h.boxes.shown[0].text.toStdString();
#else
    EXPECT_EQ(h.boxes.shown[0].text,
              "Imported 2 sites. 1 passwords are now in the system keyring. 1 passwords could not "
              "be read: Work/B (under FileZilla's master password).");
    EXPECT_EQ(keyringEntry("Work/A"), "f:here-yet");
#endif
    // With the imported file removed, no other file under HOME may hold A's password as plain
    // bytes.
    QFile::remove(file);
    EXPECT_TRUE(filesHolding("f:here-yet").isEmpty());
    // Both imported sites are listed even where their passwords were not stored.
    EXPECT_EQ(dialog(h).list->count(), 2);
}

}  // namespace
