// Many tiny files in one batch through the window (offscreen) next to lftp's mput and mget in
// the same run, on the same local server: seconds per batch and the ratio to lftp. With --log,
// the window with its log window open against the window logging nowhere instead.
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BenchFiles.h"
#include "BenchText.h"
#include "BenchTools.h"
#include "ChildProcess.h"
#include "local/FileListBox.h"
#include "log/LogWindow.h"
#include "support/FtpTestServer.h"
#include "ui/WindowHarness.h"

using namespace tarvix::ui;
using tarvix::bench::makeFiles;

using tarvix::bench::ChildProcess;
using tarvix::bench::lftpOpen;
using tarvix::bench::median;
using tarvix::bench::quoted;
using tarvix::bench::ScratchDir;
using tarvix::test::FtpTestServer;
using tarvix::test::ServerKind;
namespace fs = std::filesystem;

namespace {

// The defaults are 200 files of 1 KiB, 5 runs, vsftpd, and files kept in /dev/shm.
struct Options {
    int count = 200;
    std::uint64_t size = 1024;
    int runs = 5;
    ServerKind kind = ServerKind::Vsftpd;
    fs::path dir = "/dev/shm";
    bool log = false;
};

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: batch_bench [--count N] [--size S] [--runs R] [--dir PATH] "
                 "[--server vsftpd|pyftpdlib] [--log]\n");
    std::exit(2);
}

// --log is the only option that takes no value. A value-taking option given last, an unknown
// option, or an unknown server name ends in usage(), exit code 2. A bad number makes parseCount or
// parseSize throw.
Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--log") {
            o.log = true;
            continue;
        }
        if (i + 1 >= argc)
            usage();
        const std::string v = argv[++i];
        if (a == "--count")
            o.count = tarvix::bench::parseCount(v, 1, 100000);
        else if (a == "--size")
            o.size = tarvix::bench::parseSize(v);
        else if (a == "--runs")
            o.runs = tarvix::bench::parseCount(v, 1, 100);
        else if (a == "--dir")
            o.dir = v;
        else if (a == "--server" && (v == "vsftpd" || v == "pyftpdlib"))
            o.kind = v == "vsftpd" ? ServerKind::Vsftpd : ServerKind::Pyftpdlib;
        else
            usage();
    }
    return o;
}

// remove_all also removes the folder itself, so each batch starts from an empty folder. A missing
// folder is simply created.
void emptyFolder(const fs::path& folder) {
    fs::remove_all(folder);
    fs::create_directories(folder);
}

// Counts only regular files directly inside the folder, without going into subfolders. A missing
// folder counts 0.
int fileCount(const fs::path& folder) {
    if (!fs::exists(folder))
        return 0;
    return static_cast<int>(std::count_if(fs::directory_iterator(folder), fs::directory_iterator(),
                                          [](const auto& e) { return e.is_regular_file(); }));
}

// Holds one window session connected to the server with the server's address selected. Each method
// times one batch and throws if the window has shown a message box.
class BatchBench {
public:
    enum class Log { Default, Nowhere, WindowOpen };

    // The log option is set on hOpen, and the log window is opened, before connect, so the whole
    // session logs as chosen. A box shown after connecting means the login failed.
    explicit BatchBench(const FtpTestServer& server, Log log = Log::Default) : server_(server) {
        h_.startSession();
        if (log == Log::Nowhere)
            tarvix::net::InternetSetOptionA(h_.w->hOpen, tarvix::net::INTERNET_OPTION_TARVIX_LOG,
                                            nullptr, 0);
        if (log == Log::WindowOpen)
            h_.w->ShowLog();
        h_.connect(server_);
        root_ = QString::fromStdString(server_.address());
        h_.w->TreeView1->setCurrentIndex(h_.node(root_));
        if (!h_.boxes.shown.empty())
            throw std::runtime_error("connecting: " + h_.boxes.texts().join("|").toStdString());
    }

    // Every file of `source` selected in the file list, then >>>> onto the server's "up".
    double windowUpload(const fs::path& source) {
        // The file list and its selection are set, and the tree's target folder "up" is chosen,
        // before the clock starts, so only the click is timed. The clock stops when mouseClick
        // returns; the caller's file count right after that checks the whole batch was there by
        // then.
        h_.w->File1->setPath(QString::fromStdString(source.string()));
        h_.w->File1->selectAll();
        RemoteTree* tree = h_.w->TreeView1;
        tree->setCurrentIndex(h_.node(root_ + "/up"));
        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(h_.w->cmdPut, Qt::LeftButton);
        const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        check("upload");
        return seconds;
    }

    // The server's folder "many" downloaded whole, as the tree menu's Download does for a folder.
    double windowDownload(const fs::path& target) {
        // The folder lands as target/many, which is the folder the callers count.
        h_.w->File1->setPath(QString::fromStdString(target.string()));
        h_.w->TreeView1->setCurrentIndex(h_.node(root_ + "/many"));
        QElapsedTimer clock;
        clock.start();
        h_.DownloadNodes({root_ + "/many"}, h_.w->File1->path());
        const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        check("download");
        return seconds;
    }

    // "cls -1 /" makes lftp finish its login before the first clock. Its listing goes to /dev/null
    // so the two date lines are the first words on stdout. The difference of the two clocks leaves
    // out lftp's start-up and login. Any failing command makes lftp exit nonzero (cmd:fail-exit),
    // and that throws here.
    double lftp(const std::string& steps) {
        const std::string script =
            lftpOpen(server_) + "cls -1 / > /dev/null\n!date +%s.%N\n" + steps + "\n!date +%s.%N\n";
        const auto r = ChildProcess::run({"lftp"}, script, 600);
        if (r.exitCode != 0)
            throw std::runtime_error("lftp failed: " + r.errorOutput);
        std::istringstream lines(r.output);
        double before = 0, after = 0;
        // date +%s.%N prints seconds with a fraction: clocks of 100.120 and 102.470 give 2.35 s.
        if (!(lines >> before >> after))
            throw std::runtime_error("lftp printed no clock: " + r.output);
        return after - before;
    }

private:
    void check(const char* what) {
        if (!h_.boxes.shown.empty())
            throw std::runtime_error(std::string(what) + ": " +
                                     h_.boxes.texts().join("|").toStdString());
    }

    // A reference, so the server must outlive the BatchBench.
    const FtpTestServer& server_;
    WindowHarness h_;
    QString root_;
};

// The same batches through two windows, one logging nowhere, one with its log window open.
int compareLog(const Options& options, const FtpTestServer& server, const fs::path& source,
               const fs::path& scratch) {
    const fs::path up = server.root() / "up";
    // Both windows stay connected at the same time, and each batch goes through one of them.
    BatchBench quiet(server, BatchBench::Log::Nowhere);
    BatchBench logged(server, BatchBench::Log::WindowOpen);
    std::vector<double> qUp, lUp, qDown, lDown;
    for (int run = 0; run < options.runs; ++run) {
        for (int k = 0; k < 2; ++k) {
            // Run 0 uses the logged window first, run 1 the quiet one first, and so on. This
            // spreads any warm-up advantage evenly over both windows.
            const bool withLog = (run + k) % 2 == 0;
            BatchBench& bench = withLog ? logged : quiet;
            emptyFolder(up);
            (withLog ? lUp : qUp).push_back(bench.windowUpload(source));
            if (fileCount(up) != options.count)
                throw std::runtime_error("an upload missed files");
            // Each window downloads into its own folder, which is emptied before each batch.
            const fs::path down = scratch / (withLog ? "logged-down" : "quiet-down");
            emptyFolder(down);
            (withLog ? lDown : qDown).push_back(bench.windowDownload(down));
            if (fileCount(down / "many") != options.count)
                throw std::runtime_error("a download missed files");
        }
        std::printf(
            "  run %d  up: no log %.3f s, log open %.3f s   down: no log %.3f s, "
            "log open %.3f s\n",
            run + 1, qUp.back(), lUp.back(), qDown.back(), lDown.back());
        std::fflush(stdout);
    }
    // The ratio is logged over quiet time, with medians taken over all runs. A goal that is missed
    // is only printed; the return value is 0 either way.
    const double upRatio = median(lUp) / median(qUp);
    const double downRatio = median(lDown) / median(qDown);
    std::printf("upload   no log %.3f s  log open %.3f s  open/none %.3f (goal <= 1.05: %s)\n",
                median(qUp), median(lUp), upRatio, upRatio <= 1.05 ? "met" : "MISSED");
    std::printf("download no log %.3f s  log open %.3f s  open/none %.3f (goal <= 1.05: %s)\n",
                median(qDown), median(lDown), downRatio, downRatio <= 1.05 ? "met" : "MISSED");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    // An explicitly set QT_QPA_PLATFORM is kept. Otherwise Qt runs without a screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt sees only the program name, so the benchmark's own options never reach Qt's parser.
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    try {
        ::setenv("TMPDIR", options.dir.c_str(), 1);
        tarvix::test::ServerOptions serverOptions;
        // Uploads write into the server's "up" folder, so the served folder must be writable.
        serverOptions.readOnlyFolder = false;
        const auto server = FtpTestServer::start(options.kind, serverOptions);
        const fs::path many = server->root() / "many";
        const fs::path up = server->root() / "up";
        // makeFiles seeds the same generator each time, so the server's "many" and the local "src"
        // hold identical batches.
        makeFiles(many, options.count, options.size);
        fs::create_directories(up);
        // Removed when the try block ends.
        const ScratchDir scratch(options.dir);
        const fs::path source = scratch.path() / "src";
        makeFiles(source, options.count, options.size);
        const fs::path windowDown = scratch.path() / "window-down";
        const fs::path lftpDown = scratch.path() / "lftp-down";

        std::printf("batch_bench: %s, %d files of %s, %d runs (medians), files in %s\n",
                    tarvix::test::kindName(options.kind).c_str(), options.count,
                    tarvix::bench::sizeText(options.size).c_str(), options.runs,
                    options.dir.c_str());
        // With --log, only the two windows are compared, and lftp is not run.
        if (options.log)
            return compareLog(options, *server, source, scratch.path());
        BatchBench bench(*server);
        std::vector<double> wUp, lUp, wDown, lDown;
        for (int run = 0; run < options.runs; ++run) {
            // Which tool goes first alternates from run to run.
            for (int k = 0; k < 2; ++k) {
                // The tool that goes first alternates between runs, as in compareLog.
                const bool window = (run + k) % 2 == 0;
                emptyFolder(up);
                if (window) {
                    wUp.push_back(bench.windowUpload(source));
                } else {
                    // lcd takes the source folder quoted, so paths with spaces or quotes still
                    // work.
                    lUp.push_back(bench.lftp("cd up\nlcd " + quoted(source.string()) + "\nmput *"));
                }
                if (fileCount(up) != options.count)
                    throw std::runtime_error("an upload missed files");
                // The window's download creates the subfolder "many", while mget writes the files
                // straight into lftpDown. This is why the count below looks in different places.
                emptyFolder(window ? windowDown : lftpDown);
                if (window) {
                    wDown.push_back(bench.windowDownload(windowDown));
                } else {
                    lDown.push_back(
                        bench.lftp("lcd " + quoted(lftpDown.string()) + "\ncd many\nmget *"));
                }
                if (fileCount(window ? windowDown / "many" : lftpDown) != options.count)
                    throw std::runtime_error("a download missed files");
            }
            std::printf(
                "  run %d  up: window %.3f s, lftp mput %.3f s   down: window %.3f s, "
                "lftp mget %.3f s\n",
                run + 1, wUp.back(), lUp.back(), wDown.back(), lDown.back());
            std::fflush(stdout);
        }
        // The ratio is window over lftp time, using medians. The 1.20 goal is only reported, and
        // the exit code stays 0.
        const double upRatio = median(wUp) / median(lUp);
        const double downRatio = median(wDown) / median(lDown);
        std::printf(
            "upload   window %.3f s  lftp mput %.3f s  window/lftp %.2f (goal <= 1.20: %s)\n",
            median(wUp), median(lUp), upRatio, upRatio <= 1.2 ? "met" : "MISSED");
        std::printf(
            "download window %.3f s  lftp mget %.3f s  window/lftp %.2f (goal <= 1.20: %s)\n",
            median(wDown), median(lDown), downRatio, downRatio <= 1.2 ? "met" : "MISSED");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "batch_bench: %s\n", e.what());
        return 1;
    }
}
