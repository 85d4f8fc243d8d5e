// Tarvix FTP: program entry.
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QApplication>
#include <QCommandLineParser>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "main/DesktopBrowserLauncher.h"
#include "main/LongCallRunner.h"
#include "main/QtMessageBoxes.h"
#include "main/cli/CliRunner.h"
#include "main/cli/CommandLine.h"
#include "main/fmVelmor.h"

using namespace tarvix::ui;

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

// The program's own options; QApplication adds Qt's (-platform, -style, ...) to --help-all.
void describeOptions(QCommandLineParser& parser) {
    parser.setApplicationDescription(QStringLiteral("Copy files to and from FTP servers."));
    // Qt's options are single-dash words (-platform, -reverse): never read them as letters.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addHelpOption();
    parser.addVersionOption();
}

// Answers --help and --version before the window's application exists, so that both work
// without a display. Everything else is left to QApplication.
std::optional<int> answerInfoOptions(int argc, char* argv[]) {
    QCoreApplication probe(argc, argv);
    QCommandLineParser parser;
    describeOptions(parser);
    parser.parse(QCoreApplication::arguments());
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
                    qPrintable(QCoreApplication::applicationVersion()));
        return 0;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText() + CommandLine::helpText()), stdout);
        return 0;
    }
    return std::nullopt;
}

// "tarvix-ftp ls|get|put|sync ...": no window and no display, a core application only (the
// keyring's calls wait in its event loop).
int runCommand(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QString error;
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    std::optional<CommandLine> command = CommandLine::parse(arguments, &error);
    if (!command) {
        std::fprintf(stderr, "tarvix-ftp: %s\n%s\n", qPrintable(error),
                     qPrintable(CommandLine::usage(arguments.value(0))));
        return CliRunner::kBadUsage;
    }
    return CliRunner(std::move(*command)).run();
}

}  // namespace

int main(int argc, char* argv[]) {
    // The password stays in memory while connected (a dropped connection logs in again):
    // no core dump of ours may hold it.
    ::prctl(PR_SET_DUMPABLE, 0);
    QCoreApplication::setApplicationName(QStringLiteral("Tarvix FTP"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TARVIX_VERSION));
    if (argc > 1 && CommandLine::isCommand(QString::fromLocal8Bit(argv[1])))
        return runCommand(argc, argv);
    if (const auto status = answerInfoOptions(argc, argv))
        return *status;

    // Without a display Qt aborts with a long hint; say what to do in one line instead.
    const bool display =
        std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") || std::getenv("QT_QPA_PLATFORM");
    if (!display) {
        std::fprintf(stderr,
                     "tarvix-ftp: no display found; run it under Xvfb: xvfb-run -a tarvix-ftp\n");
        return 1;
    }
    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("tarvix-ftp"));
    {
        // Qt has taken its own options out by now: --help-all lists them, anything else left
        // is refused.
        QCommandLineParser parser;
        describeOptions(parser);
        parser.process(app);
    }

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
