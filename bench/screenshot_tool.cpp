// Pictures for docs/: the remote tree's context menu, a batch upload in progress, the Transfers
// window, the log, the sites and the Synchronize dialog with a compared table. Run under a virtual
// X server: xvfb-run -a -s "-screen 0 1024x768x24" screenshot_tool docs/
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "local/DirListBox.h"
#include "local/FileListBox.h"
#include "main/LongCallRunner.h"
#include "support/FtpTestServer.h"
#include "transfer/sync/SynchronizeDialog.h"
#include "ui/TransfersRows.h"
#include "ui/WindowHarness.h"

using namespace tarvix::ui;

using tarvix::test::FtpTestServer;
using tarvix::test::ServerKind;
namespace fs = std::filesystem;

namespace {

// Processes events for 400 ms, then captures the whole root window of the X display into path with
// the external import command. That command's exit status is not checked.
void snap(const QString& path) {
    QTest::qWait(400);  // the X server has drawn everything by now
    QProcess::execute(QStringLiteral("import"),
                      {QStringLiteral("-window"), QStringLiteral("root"), path});
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The output folder is the first argument, or else "docs" relative to the working directory.
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs");
    try {
        tarvix::test::ServerOptions options;
        // The server has to accept writes, because the batch below uploads twelve files into
        // incoming.
        options.readOnlyFolder = false;
        const auto server = FtpTestServer::start(ServerKind::Pyftpdlib, options);
        fs::create_directories(server->root() / "pub" / "images");
        fs::create_directories(server->root() / "incoming");
        std::ofstream(server->root() / "pub" / "readme.txt") << "hello";
        std::ofstream(server->root() / "pub" / "release-notes.txt") << "notes";
        const fs::path local = fs::temp_directory_path() / "tarvix-shots";
        fs::create_directories(local);
        // Makes twelve files of 48 MiB each. Seeking to byte (48 << 20) - 1 = 50331647 and writing
        // one zero byte gives each file that size, so the upload lasts long enough to be caught
        // partway.
        for (int i = 1; i <= 12; ++i) {
            std::ofstream file(local / ("photo-" + std::to_string(i) + ".jpg"), std::ios::binary);
            file.seekp((48 << 20) - 1);
            file.put('\0');
        }

        WindowHarness h;
        h.w->File1->setPath(QString::fromStdString(local.string()));
        h.w->move(0, 0);
        h.w->show();
        // Screenshots need the window mapped first. If the wait gives up, the run ends through the
        // catch below.
        if (!QTest::qWaitForWindowExposed(h.w.get()))
            throw std::runtime_error("the window never showed");
        h.startSession();
        h.connect(*server);
        const QString root = QString::fromStdString(server->address());
        h.activate(root + "/pub");

        // The context menu on a folder node.
        RemoteTree* tree = h.w->TreeView1;
        // Opens the menu by sending a synthetic context-menu event to the tree's viewport, at the
        // centre of the /pub node's rectangle, in both viewport and global coordinates.
        const QPoint at = tree->visualRect(h.node(root + "/pub")).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, tree->viewport()->mapToGlobal(at));
        QApplication::sendEvent(tree->viewport(), &event);
        snap(out + QStringLiteral("/context-menu.png"));
        // The popup is closed so it neither covers later shots nor keeps the input grab.
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();

        // Twelve files going up in one batch.
        h.w->File1->selectAll();
        h.select(root + "/incoming");
        // A delay of zero lets the long-call dialog appear as soon as the upload starts.
        h.w->longCalls().setDialogDelayMs(0);
        // The capture is scheduled before the click, so it can only fire if events keep being
        // processed while the upload runs. At 700 ms it shows the batch partway.
        QTimer::singleShot(700, [&] {
            QProcess::execute(QStringLiteral("import"),
                              {QStringLiteral("-window"), QStringLiteral("root"),
                               out + QStringLiteral("/batch-progress.png")});
        });
        QTest::mouseClick(h.w->cmdPut, Qt::LeftButton);

        // The windows of their own, each alone on the screen beside the main window.
        const auto shot = [&](const QString& title, const QString& name) {
            // Takes the first visible top-level window whose title matches exactly. It moves that
            // window to 40,40, raises it, captures it and closes it, so no window covers the next
            // shot. If none matches, it throws.
            for (QWidget* window : QApplication::topLevelWidgets()) {
                if (window->windowTitle() != title || !window->isVisible())
                    continue;
                window->move(40, 40);
                window->raise();
                snap(out + name);
                window->close();
                return;
            }
            throw std::runtime_error("no window " + title.toStdString());
        };
        h.w->ShowTransfers();
        shot(QStringLiteral("Tarvix FTP Transfers"), QStringLiteral("/transfers.png"));
        h.w->ShowLog();
        shot(QStringLiteral("Tarvix FTP Log"), QStringLiteral("/log.png"));
        h.w->ShowSites();
        shot(QStringLiteral("Tarvix FTP Sites"), QStringLiteral("/sites.png"));

        // The local folder against /pub: the photos are new there, the readme changed, and what
        // only the server has would be deleted.
        std::ofstream(local / "readme.txt") << "hello, world";
        // Points the local folder view at the same folder as the file list, which now holds a
        // readme whose text differs from the server's "hello".
        h.w->Dir1->setPath(QString::fromStdString(local.string()));
        const QPoint onPub = tree->visualRect(h.node(root + "/pub")).center();
        QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, onPub,
                                    tree->viewport()->mapToGlobal(onPub));
        QApplication::sendEvent(tree->viewport(), &menuEvent);
        // If no popup opened, menu is null, nothing is triggered, and the findChild check below
        // ends the run.
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        for (QAction* action : menu ? menu->actions() : QList<QAction*>())
            if (action->text() == QStringLiteral("Synchronize..."))
                action->trigger();
        if (menu)
            menu->close();
        // findChild only searches the main window's children, so this finds the dialog only if it
        // is parented there.
        auto* sync = h.w->findChild<SynchronizeDialog*>();
        if (!sync)
            throw std::runtime_error("no Synchronize dialog");
        // Ticking deleteExtra makes the comparison also list what only the server has.
        sync->deleteExtra->setChecked(true);
        QTest::mouseClick(sync->compareButton, Qt::LeftButton);
        // If waitFor returns false, the comparison was still running when it stopped waiting.
        if (!waitFor([sync] { return !sync->comparing(); }))
            throw std::runtime_error("the comparison never ended");
        shot(QStringLiteral("Tarvix FTP Synchronize"), QStringLiteral("/synchronize.png"));
        // The local folder is removed only on success; an exception leaves it behind.
        fs::remove_all(local);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "screenshot_tool: %s\n", e.what());
        return 1;
    }
}
