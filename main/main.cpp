// Tarvix FTP: program entry.
#include <QApplication>
#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>

#include "main/DesktopBrowserLauncher.h"
#include "main/QtMessageBoxes.h"
#include "main/fmVelmor.h"

int main(int argc, char* argv[]) {
    // Without a display Qt aborts with a long hint; say what to do in one line instead.
    const bool display =
        std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") || std::getenv("QT_QPA_PLATFORM");
    if (!display) {
        std::fprintf(stderr,
                     "tarvix-ftp: no display found; run it under Xvfb: xvfb-run -a tarvix-ftp\n");
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarvix FTP"));
    QGuiApplication::setDesktopFileName(QStringLiteral("tarvix-ftp"));

    QtMessageBoxes messageBoxes;
    DesktopBrowserLauncher browser;
    fmVelmor window(messageBoxes, browser);
    messageBoxes.setParentWidget(&window);
    window.show();
    return app.exec();
}
