// Large files through the window's batch path on the transfer engine (offscreen window, a local
// server on 127.0.0.1) next to the window's single transfer on its own connection in the same
// run; and how long the window thread stalls while a background batch of big files runs on
// several connections at full speed.
#include <QApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "BenchFiles.h"
#include "BenchText.h"
#include "ProcessClock.h"
#include "StallWatcher.h"
#include "local/FileListBox.h"
#include "main/LongCallRunner.h"
#include "support/FtpTestServer.h"
#include "transfer/TransfersModel.h"
#include "transfer/TransfersWindow.h"
#include "ui/WindowHarness.h"

using tarvix::bench::mbps;
using tarvix::bench::median;
using tarvix::bench::ProcessClock;
using tarvix::bench::sameContent;
using tarvix::bench::ScratchDir;
using tarvix::bench::sizeText;
using tarvix::bench::StallWatcher;
using tarvix::bench::writeRandomFile;
using tarvix::test::FtpTestServer;
using tarvix::test::ServerKind;
namespace fs = std::filesystem;

namespace {

// Defaults are a single file of 1 GiB (1ULL << 30), a background batch of 4 files of 512 MiB each,
// 3 runs, files under /dev/shm and a vsftpd server; parse() enforces the ranges.
struct Options {
    std::uint64_t size = 1ULL << 30;
    std::uint64_t stallSize = 512ULL << 20;  // each of the background batch's files
    int stallFiles = 4;
    int runs = 3;
    fs::path dir = "/dev/shm";
    ServerKind kind = ServerKind::Vsftpd;
};

// Writes the help to stderr and exits with status 2; being [[noreturn]], any branch that calls it
// needs no value to return.
[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: engine_bench [options]\n"
                 "  --size S         the single large file (default 1G)\n"
                 "  --stall-size S   each file of the background batch (default 512M)\n"
                 "  --stall-files N  files in the background batch (default 4)\n"
                 "  --runs R         runs; medians are printed (default 3)\n"
                 "  --dir PATH       where the server's and the local files live (default "
                 "/dev/shm)\n"
                 "  --server vsftpd|pyftpdlib  (default vsftpd)\n");
    std::exit(2);
}

// Reads argv as option and value pairs; an unknown option, a bad server name or a missing value
// ends in usage(). For example "--runs 5" reads a = "--runs", consumes "5" through the
// pre-increment, and the loop's ++i moves to the next option.
Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // A final option with no value after it, such as a trailing "--dir", exits here before
        // argv[++i] could read past argc.
        if (i + 1 >= argc)
            usage();
        const std::string v = argv[++i];
        if (a == "--size")
            o.size = tarvix::bench::parseSize(v);
        else if (a == "--stall-size")
            o.stallSize = tarvix::bench::parseSize(v);
        else if (a == "--stall-files")
            o.stallFiles = tarvix::bench::parseCount(v, 1, 10);
        else if (a == "--runs")
            o.runs = tarvix::bench::parseCount(v, 1, 50);
        else if (a == "--dir")
            o.dir = v;
        else if (a == "--server" && (v == "vsftpd" || v == "pyftpdlib"))
            o.kind = v == "vsftpd" ? ServerKind::Vsftpd : ServerKind::Pyftpdlib;
        else
            usage();
    }
    // A zero size, a single file above 64 GiB or a background file above 16 GiB exits through
    // usage().
    if (o.size == 0 || o.size > (64ULL << 30) || o.stallSize == 0 || o.stallSize > (16ULL << 30))
        usage();
    return o;
}

// One timed step. For a foreground transfer, seconds runs from the call until the handler returns.
// For a background batch, it runs from the click until the last row has ended. Only background()
// fills the handler and stallAt/Busy/Ready fields; timed() leaves them at zero.
struct Measure {
    double seconds = 0;
    double stallMs = 0;  // the window thread's longest gap meanwhile
    double cpuSeconds = 0;
    // Background batches: the handler's part (the click until it returns) and when, from the
    // handler's return, the longest gap of the running part ended.
    double handlerSeconds = 0;
    // Series::add records this for foreground steps too, where it stays 0, so the worst handler
    // stall comes only from background batches.
    double handlerStallMs = 0;
    double stallAtSeconds = 0;
    // These two split the longest gap of the running part as StallWatcher reports it; the printout
    // labels them as time running and time waiting for a core.
    double stallBusyMs = 0;
    double stallReadyMs = 0;
};

// Holds one window, through WindowHarness, connected to the server for the whole program; each
// public method drives one transfer and returns its Measure. It must be built after the
// QApplication and after the server's files exist, because the constructor lists /files.
class EngineBench {
public:
    // Makes the local folders, shows the window, connects and lists /files. It throws if the
    // window never becomes exposed or if any message box has appeared.
    EngineBench(const FtpTestServer& server, const fs::path& scratch)
        : server_(server), scratch_(scratch) {
        for (const char* folder : {"down-single", "down-engine", "src", "bg-down"})
            fs::create_directories(scratch_ / folder);
        h_.w->File1->setPath(QString::fromStdString((scratch_ / "down-single").string()));
        h_.w->show();
        // On failure the exception reaches main's catch, which prints it and returns 1.
        if (!QTest::qWaitForWindowExposed(h_.w.get()))
            throw std::runtime_error("the window was not exposed");
        h_.startSession();
        h_.setTimeouts(10000, 60000);  // a stalled server ends the run instead of hanging it
        h_.connect(server_);
        // Every tree node key is built on this prefix, for example root_ + "/files/" + name.
        root_ = QString::fromStdString(server_.address());
        expectNoMessages("connect");
        // The listing of /files has to exist before select() can find a file node inside it.
        h_.activate(root_ + QStringLiteral("/files"));
        expectNoMessages("listing files");
    }

    // Only joins the path; it does not check that the folder exists.
    fs::path local(const std::string& folder) const { return scratch_ / folder; }

    // Today's single download: the file's node selected, `<<<<` clicked.
    Measure singleDownload(const std::string& name) {
        // The get writes into the file list's folder, and singleUpload leaves the list on src, so
        // the list is pointed back at down-single each time.
        h_.w->File1->setPath(QString::fromStdString(local("down-single").string()));
        // The lambda holds `name` by reference; timed() runs it before returning, so the reference
        // stays valid.
        return timed("single download", [&] {
            h_.select(root_ + QStringLiteral("/files/") + QString::fromStdString(name));
            h_.click(h_.w->cmdGet);
        });
    }
    // The same file as a batch of one, as the tree's Download does for a selection: planned on
    // the window's connection, moved by the engine on a connection of its own while the window
    // waits with the progress dialog.
    Measure engineDownload(const std::string& name) {
        const QString target = QString::fromStdString(local("down-engine").string());
        // The target is given explicitly, so where the file list points plays no part; main checks
        // for the file under down-engine.
        return timed("engine download", [&] {
            h_.DownloadNodes({root_ + QStringLiteral("/files/") + QString::fromStdString(name)},
                             target);
        });
    }
    // Today's single upload: the local file selected, the folder's node, `>>>>`.
    Measure singleUpload(const std::string& localName, const std::string& folder) {
        // The put sends the file list's current item, so the list must show src, where main has
        // made this run's hard link.
        h_.w->File1->setPath(QString::fromStdString(local("src").string()));
        const auto found =
            h_.w->File1->findItems(QString::fromStdString(localName), Qt::MatchExactly);
        // Zero or several matches throw before the clock starts.
        if (found.size() != 1)
            throw std::runtime_error("no local file " + localName);
        h_.w->File1->setCurrentItem(found.first());
        return timed("single upload", [&] {
            // The server folder's node is the put's destination.
            h_.select(root_ + QStringLiteral("/") + QString::fromStdString(folder));
            h_.click(h_.w->cmdPut);
        });
    }
    // The batch path of the file list's Upload: one local file into the folder, on the engine.
    Measure engineUpload(const std::string& localName, const std::string& folder) {
        // A full local path is passed, so the file list's folder and selection do not matter on
        // this path.
        const QString source = QString::fromStdString((local("src") / localName).string());
        return timed("engine upload", [&] {
            h_.w->UploadLocal({source},
                              root_ + QStringLiteral("/") + QString::fromStdString(folder));
        });
    }

    // The server's folder `folder` downloaded whole in the background (the Transfers window's
    // box on): the click returns at once, the window runs its event loop until every row has
    // ended. Timed from the click to the last row's end.
    Measure backgroundDownload(const std::string& folder, const fs::path& target) {
        // The folder itself is created under `target`; main expects the copies in target/big/.
        return background("background download", [&] {
            h_.DownloadNodes({root_ + QStringLiteral("/") + QString::fromStdString(folder)},
                             QString::fromStdString(target.string()));
        });
    }
    Measure backgroundUpload(const QStringList& sources, const std::string& folder) {
        return background("background upload", [&] {
            h_.w->UploadLocal(sources,
                              root_ + QStringLiteral("/") + QString::fromStdString(folder));
        });
    }
    // Read once, after all runs, for the summary line.
    int connections() { return h_.w->transfers().connections(); }

private:
    using State = TransfersModel::ItemState;

    // The handler (it plans, queues and shows the Transfers window) watched apart from the
    // running batch: the goal is about the window while the connections move data.
    Measure background(const char* what, const std::function<void()>& start) {
        h_.w->transfersWindow().background->setChecked(true);
        // The window lists the batch's folders afresh when the model says the batch ended
        // (its own slot, connected first, has run by the time this one does): that counts too.
        bool finished = false;
        // The connection is made before start(), so a batch that ends quickly still sets the flag.
        // It is removed at 218 because the lambda writes to this frame's local.
        const auto connection = QObject::connect(&h_.w->transfers(), &TransfersModel::batchFinished,
                                                 [&finished] { finished = true; });
        // The two watchers cover separate spans: one covers the handler only, and the other covers
        // the time from the handler's return until the end.
        StallWatcher handlerStall(true), runningStall(true);
        handlerStall.start();
        const double cpuBefore = ProcessClock::cpuSeconds();
        QElapsedTimer clock;
        clock.start();
        start();
        Measure m;
        m.handlerSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        handlerStall.stop();
        m.handlerStallMs = handlerStall.longestMs();
        // Starting this watcher after the handler has returned is why stallAtSeconds counts from
        // that return, not from the click.
        runningStall.start();
        waitUntilEnded(finished);
        // The same clock keeps running, so seconds includes the handler's time.
        m.seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        runningStall.stop();
        m.stallMs = runningStall.longestMs();
        m.stallAtSeconds = runningStall.longestAtSeconds();
        m.stallBusyMs = runningStall.longestBusyMs();
        m.stallReadyMs = runningStall.longestReadyMs();
        m.cpuSeconds = ProcessClock::cpuSeconds() - cpuBefore;
        QObject::disconnect(connection);
        h_.w->transfersWindow().background->setChecked(false);
        // Ended rows are cleared, so the next batch's wait looks only at that batch's rows.
        h_.w->transfers().clearFinished();
        expectNoMessages(what);
        return m;
    }

    // Used for foreground transfers: the handler returns only when the transfer is over, so
    // seconds covers the whole move.
    Measure timed(const char* what, const std::function<void()>& transfer) {
        StallWatcher stall(true);
        stall.start();
        const double cpuBefore = ProcessClock::cpuSeconds();
        QElapsedTimer clock;
        clock.start();
        transfer();
        Measure m;
        m.seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        // Whatever the handler left queued (the dialog's last redraw) counts too.
        QCoreApplication::processEvents();
        stall.stop();
        m.stallMs = stall.longestMs();
        m.cpuSeconds = ProcessClock::cpuSeconds() - cpuBefore;
        expectNoMessages(what);
        return m;
    }

    // Polls until every row is Done and batchFinished has fired. Each pass runs events for up to 5
    // ms, refreshes the model and scans its rows. A Failed or Cancelled row throws with its State
    // column text, and after 10 minutes of steady-clock time it gives up with an exception.
    void waitUntilEnded(const bool& finished) {
        TransfersModel& model = h_.w->transfers();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
        for (;;) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            model.refreshNow();
            // An empty model counts as not ended, so a pass made before the first row appears
            // cannot return.
            bool ended = model.rowCount() > 0;
            for (int row = 0; ended && row < model.rowCount(); ++row) {
                const State s = model.stateOf(row);
                if (s == State::Failed || s == State::Cancelled)
                    throw std::runtime_error(
                        "a background item ended " +
                        model.index(row, TransfersModel::State).data().toString().toStdString());
                // Any state other than Done, such as a queued or running row, stops the scan with
                // ended false; the next pass looks again.
                ended = s == State::Done;
            }
            // Both conditions are needed: the rows alone can all be Done before the model's
            // batchFinished slots, including the window's fresh listing, have run.
            if (ended && finished)
                return;
            if (std::chrono::steady_clock::now() >= deadline)
                throw std::runtime_error("the background batch did not end within 10 minutes");
        }
    }

    // WindowHarness records every message box in boxes.shown, and nothing here clears it, so a box
    // from an earlier step also fails this check.
    void expectNoMessages(const char* step) {
        if (!h_.boxes.shown.empty())
            throw std::runtime_error(std::string("message box after ") + step + ": " +
                                     h_.boxes.texts().join(" | ").toStdString());
    }

    // A reference: in main the server is declared before the bench, so it outlives it.
    const FtpTestServer& server_;
    fs::path scratch_;
    WindowHarness h_;
    QString root_;
};

// Gathers one kind of step across all runs. max_element on an empty vector would be undefined, but
// parse() guarantees at least one run, so each vector holds at least one value.
struct Series {
    std::vector<double> seconds, stall, cpu, handlerStall;
    void add(const Measure& m) {
        seconds.push_back(m.seconds);
        stall.push_back(m.stallMs);
        cpu.push_back(m.cpuSeconds);
        handlerStall.push_back(m.handlerStallMs);
    }
    double worstHandlerStall() const {
        return *std::max_element(handlerStall.begin(), handlerStall.end());
    }
    // The summary turns this median time into MB/s with mbps(size, med()).
    double med() const { return median(seconds); }
    double worstStall() const { return *std::max_element(stall.begin(), stall.end()); }
};

void check(bool ok, const std::string& what) {
    if (!ok)
        throw std::runtime_error(what);
}

const char* verdict(bool met) {
    return met ? "met" : "MISSED";
}

}  // namespace

// Parses the options and isolates the window's data and settings. It then starts a writable FTP
// server, creates the test files, runs every run, and prints the per-run lines, the medians and
// the goals.
int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    // A QT_QPA_PLATFORM that is already set is kept; otherwise the window is offscreen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The queue database and the remembered background box go to folders of this run, never
    // the user's own.
    QTemporaryDir dataHome, config;
    // If either temporary folder cannot be made, the program exits with 1 before touching
    // anything.
    if (!dataHome.isValid() || !config.isValid())
        return 1;
    ::setenv("XDG_DATA_HOME", dataHome.path().toLocal8Bit().constData(), 1);
    // Qt receives only argv[0], so the benchmark's own options never reach Qt's argument parsing.
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    // The remembered background box is written under the temporary config folder.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
    try {
        ::setenv("TMPDIR", options.dir.c_str(), 1);
        tarvix::test::ServerOptions serverOptions;
        // Uploads go to the server, so its folder must be writable.
        serverOptions.readOnlyFolder = false;
        const auto server = FtpTestServer::start(options.kind, serverOptions);
        const fs::path files = server->root() / "files";
        const fs::path big = server->root() / "big";
        // `files` holds the single large file, and `big` holds the background batch's files.
        fs::create_directories(files);
        fs::create_directories(big);
        // Never empty, so listing them afresh after a run brings no "empty" message.
        for (const char* folder : {"up", "bg-up"}) {
            fs::create_directories(server->root() / folder);
            writeRandomFile(server->root() / folder / "keep.bin", 1024);
        }
        ScratchDir scratch(options.dir);
        fs::create_directories(scratch.path() / "src");

        const std::string name = "large-" + sizeText(options.size) + ".bin";
        writeRandomFile(files / name, options.size);
        // An identical local copy serves as the upload source, and uploads are compared against
        // files/name.
        fs::copy_file(files / name, scratch.path() / "src" / name);
        std::vector<std::string> bigNames;
        // With the default of 4, the names are big-0.bin to big-3.bin.
        for (int i = 0; i < options.stallFiles; ++i) {
            bigNames.push_back("big-" + std::to_string(i) + ".bin");
            writeRandomFile(big / bigNames.back(), options.stallSize);
        }
        std::printf(
            "engine_bench: %s on 127.0.0.1:%d, files in %s, %d runs (medians), load %s\n"
            "single: the window's <<<< / >>>> on its own connection; engine: the same file as "
            "a batch (the tree's Download, the file list's Upload) in the foreground\n",
            tarvix::test::kindName(options.kind).c_str(), server->port(), options.dir.c_str(),
            options.runs, ProcessClock::loadAverage().c_str());
        std::fflush(stdout);

        // Built after every server file exists, so its listing of /files already shows the large
        // file.
        EngineBench bench(*server, scratch.path());
        Series singleDown, engineDown, singleUp, engineUp, bgDown, bgUp;
        for (int run = 0; run < options.runs; ++run) {
            // Every run uploads under names of its own, so no target exists and no question
            // comes; the names are hard links to the one source.
            const std::string tag = "-r" + std::to_string(run + 1);
            // For run 1, tag is "-r1", runName is "r1-" and singleName is "single-r1.bin";
            // background uploads become, for example, "r1-big-0.bin".
            const std::string runName = tag.substr(1) + "-";
            const std::string singleName = "single" + tag + ".bin";
            const std::string engineName = "engine" + tag + ".bin";
            // Hard links give each run fresh names without copying the bytes; removing one at 414
            // drops only the link.
            fs::create_hard_link(scratch.path() / "src" / name,
                                 scratch.path() / "src" / singleName);
            fs::create_hard_link(scratch.path() / "src" / name,
                                 scratch.path() / "src" / engineName);
            // Only the first run compares every byte; later runs check just the size,
            // options.size.
            const bool verify = run == 0;
            const auto same = [verify, &options](const fs::path& a, const fs::path& b) {
                return verify ? sameContent(a, b) : fs::file_size(a) == options.size;
            };

            // Which side goes first alternates.
            const auto downSingle = [&] {
                const fs::path target = bench.local("down-single") / name;
                // A leftover from an earlier step is removed first, and the copy is removed after
                // the check to free the space.
                fs::remove(target);
                const Measure m = bench.singleDownload(name);
                check(same(target, files / name), "the single download has wrong bytes");
                fs::remove(target);
                singleDown.add(m);
                return m;
            };
            const auto downEngine = [&] {
                const fs::path target = bench.local("down-engine") / name;
                fs::remove(target);
                const Measure m = bench.engineDownload(name);
                check(same(target, files / name), "the engine's download has wrong bytes");
                fs::remove(target);
                engineDown.add(m);
                return m;
            };
            const auto upSingle = [&] {
                const Measure m = bench.singleUpload(singleName, "up");
                check(same(server->root() / "up" / singleName, files / name),
                      "the single upload has wrong bytes");
                fs::remove(server->root() / "up" / singleName);
                singleUp.add(m);
                return m;
            };
            const auto upEngine = [&] {
                const Measure m = bench.engineUpload(engineName, "up");
                check(same(server->root() / "up" / engineName, files / name),
                      "the engine's upload has wrong bytes");
                fs::remove(server->root() / "up" / engineName);
                engineUp.add(m);
                return m;
            };
            Measure sd, ed, su, eu;
            // The order alternates by run: runs 1 and 3 go single first, and run 2 goes engine
            // first, so neither side always follows the other.
            if (run % 2 == 0) {
                sd = downSingle();
                ed = downEngine();
                su = upSingle();
                eu = upEngine();
            } else {
                ed = downEngine();
                sd = downSingle();
                eu = upEngine();
                su = upSingle();
            }
            fs::remove(scratch.path() / "src" / singleName);
            fs::remove(scratch.path() / "src" / engineName);
            std::printf(
                "  run %d %5s  down single %6.0f MB/s, engine %6.0f MB/s   up single %6.0f "
                "MB/s, engine %6.0f MB/s   (stall ms: %.0f %.0f %.0f %.0f)\n",
                run + 1, sizeText(options.size).c_str(), mbps(options.size, sd.seconds),
                mbps(options.size, ed.seconds), mbps(options.size, su.seconds),
                mbps(options.size, eu.seconds), sd.stallMs, ed.stallMs, su.stallMs, eu.stallMs);
            std::fflush(stdout);

            // The background batch: the folder of big files down, then up again.
            const fs::path bgTarget = bench.local("bg-down") / std::to_string(run + 1);
            // Each run downloads into its own numbered folder, for example bg-down/1.
            fs::create_directories(bgTarget);
            const Measure bd = bench.backgroundDownload("big", bgTarget);
            QStringList sources;
            for (const std::string& bigName : bigNames) {
                const fs::path copy = bgTarget / "big" / bigName;
                check(verify ? sameContent(copy, big / bigName)
                             : fs::file_size(copy) == options.stallSize,
                      "the background download has wrong bytes");
                // Uploaded under names of this run, from the copy just fetched.
                const fs::path renamed = bgTarget / "big" / (runName + bigName);
                // Renaming in place makes the upload send runName names, so the files from one run
                // never collide with another run's in bg-up.
                fs::rename(copy, renamed);
                sources << QString::fromStdString(renamed.string());
            }
            const Measure bu = bench.backgroundUpload(sources, "bg-up");
            for (const std::string& bigName : bigNames) {
                const fs::path sent = server->root() / "bg-up" / (runName + bigName);
                check(verify ? sameContent(sent, big / bigName)
                             : fs::file_size(sent) == options.stallSize,
                      "the background upload has wrong bytes");
                // Each upload is removed once checked, leaving only keep.bin in bg-up.
                fs::remove(sent);
            }
            // Removes the run's local copies, renamed ones included.
            fs::remove_all(bgTarget);
            bgDown.add(bd);
            bgUp.add(bu);
            // With the defaults this is 512 MiB × 4 = 2 GiB moved per background batch.
            const std::uint64_t bgBytes = options.stallSize * bigNames.size();
            for (const auto& [what, m] : {std::pair{"down", bd}, std::pair{"up", bu}})
                std::printf(
                    "  run %d %dx%s in the background %-4s %6.0f MB/s in %.2f s: handler %.0f ms "
                    "(longest stall %.1f ms), then longest stall %.1f ms at %.2f s, %.1f ms of it "
                    "running, %.1f ms waiting for a core\n",
                    run + 1, options.stallFiles, sizeText(options.stallSize).c_str(), what,
                    mbps(bgBytes, m.seconds), m.seconds, m.handlerSeconds * 1000, m.handlerStallMs,
                    m.stallMs, m.stallAtSeconds, m.stallBusyMs, m.stallReadyMs);
            std::fflush(stdout);
        }

        const std::uint64_t bgBytes =
            options.stallSize * static_cast<std::uint64_t>(options.stallFiles);
        std::printf("\nmedians (load now %s)\n", ProcessClock::loadAverage().c_str());
        // The ratio divides times, so a value above 1 means the engine was faster; a single
        // download of 2.0 s against an engine download of 1.6 s gives 1.25.
        std::printf(
            "download %5s  single %6.0f MB/s (CPU %.2f s)  engine %6.0f MB/s (CPU %.2f s)  "
            "engine/single %.2f\n",
            sizeText(options.size).c_str(), mbps(options.size, singleDown.med()),
            median(singleDown.cpu), mbps(options.size, engineDown.med()), median(engineDown.cpu),
            singleDown.med() / engineDown.med());
        std::printf(
            "upload   %5s  single %6.0f MB/s (CPU %.2f s)  engine %6.0f MB/s (CPU %.2f s)  "
            "engine/single %.2f\n",
            sizeText(options.size).c_str(), mbps(options.size, singleUp.med()),
            median(singleUp.cpu), mbps(options.size, engineUp.med()), median(engineUp.cpu),
            singleUp.med() / engineUp.med());
        // The stall figures here are the worst over all runs, not medians.
        std::printf(
            "background %dx%s on %d connections: down %6.0f MB/s, up %6.0f MB/s; longest "
            "stall while running down %.1f ms, up %.1f ms; in the handler %.1f ms; foreground "
            "(single and engine alike, the progress dialog's) %.1f ms\n",
            options.stallFiles, sizeText(options.stallSize).c_str(), bench.connections(),
            mbps(bgBytes, bgDown.med()), mbps(bgBytes, bgUp.med()), bgDown.worstStall(),
            bgUp.worstStall(), std::max(bgDown.worstHandlerStall(), bgUp.worstHandlerStall()),
            std::max({singleDown.worstStall(), singleUp.worstStall(), engineDown.worstStall(),
                      engineUp.worstStall()}));

        const double downRatio = singleDown.med() / engineDown.med();
        const double upRatio = singleUp.med() / engineUp.med();
        // The 50 ms goal uses only the stalls of the running background part; handler and
        // foreground stalls are printed but not judged.
        const double stall = std::max(bgDown.worstStall(), bgUp.worstStall());
        std::printf("\ngoals\n");
        std::printf("engine download >= single download:  %.2f  %s\n", downRatio,
                    verdict(downRatio >= 1.0));
        std::printf("engine upload >= single upload:      %.2f  %s\n", upRatio,
                    verdict(upRatio >= 1.0));
        std::printf("longest stall while the background batch runs <= 50 ms:  %.1f ms  %s\n", stall,
                    verdict(stall <= 50.0));
    } catch (const std::exception& e) {
        // Any exception from setup, a transfer or a check prints here and exits with 1.
        std::fprintf(stderr, "engine_bench: %s\n", e.what());
        return 1;
    }
    // Returns 0 even when a goal is MISSED; the goals are only printed.
    return 0;
}
