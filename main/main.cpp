// Tarvix FTP: program entry.
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QApplication>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "main/DesktopBrowserLauncher.h"
#include "main/LongCallRunner.h"
#include "main/QtMessageBoxes.h"
#include "main/fmVelmor.h"

namespace {

int signalPipe[2] = {-1, -1};

void onStopSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

// Ends the main loop once no call is running any more.
void quitWhenIdle(fmVelmor& window) {
    if (window.longCalls().busy()) {
        QTimer::singleShot(20, &window, [&window] { quitWhenIdle(window); });
        return;
    }
    QCoreApplication::exit(0);
}

}  // namespace

int main(int argc, char* argv[]) {
    // The password stays in memory while connected (a dropped connection logs in again):
    // no core dump of ours may hold it.
    ::prctl(PR_SET_DUMPABLE, 0);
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

    // Stopped from outside (Ctrl+C, logout, kill): a running transfer is cancelled, so that
    // it removes its unfinished file, and the session is closed before the program ends.
    std::unique_ptr<QSocketNotifier> stopNotifier;
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) == 0) {
        stopNotifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
        QObject::connect(stopNotifier.get(), &QSocketNotifier::activated, &window, [&] {
            char byte = 0;
            [[maybe_unused]] const auto got = ::read(signalPipe[0], &byte, 1);
            messageBoxes.setQuitting(true);
            window.longCalls().cancel();
            quitWhenIdle(window);
        });
        for (const int sig : {SIGTERM, SIGINT, SIGHUP})
            std::signal(sig, onStopSignal);
    }

    window.show();
    const int status = app.exec();
    window.close();  // runs the unload steps if the window is still open
    return status;
}
