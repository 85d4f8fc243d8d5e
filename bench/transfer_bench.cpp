// Download and upload through the window's buttons (offscreen), next to curl and lftp on the
// same files from the same local vsftpd in the same run: MB/s, ms per tiny file, peak memory.
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "BenchFiles.h"
#include "BenchText.h"
#include "BenchTools.h"
#include "ChildProcess.h"
#include "PeakMemory.h"
#include "ProcessClock.h"
#include "local/FileListBox.h"
#include "main/LongCallRunner.h"
#include "support/FtpTestServer.h"
#include "ui/WindowHarness.h"

using namespace tarvix::ui;

using tarvix::bench::ChildProcess;
using tarvix::bench::curlLogin;
using tarvix::bench::lftpOpen;
using tarvix::bench::mbps;
using tarvix::bench::median;
using tarvix::bench::PeakMemory;
using tarvix::bench::ProcessClock;
using tarvix::bench::quoted;
using tarvix::bench::sameContent;
using tarvix::bench::ScratchDir;
using tarvix::bench::sizeText;
using tarvix::bench::writeRandomFile;
using tarvix::test::FtpTestServer;
using tarvix::test::ServerKind;
namespace fs = std::filesystem;

namespace {

struct Options {
    std::uint64_t size = 1ULL << 30;
    std::uint64_t compareSize = 256ULL << 20;  // a second large size, to show memory stays flat
    std::uint64_t tinySize = 1024;
    int count = 200;
    int runs = 3;
    // /dev/shm is memory-backed on Linux, so by default neither the server's files nor the local
    // copies touch a disk.
    fs::path dir = "/dev/shm";
    ServerKind kind = ServerKind::Vsftpd;
    // Cleared by --no-tiny, which skips the tiny phase, its summary lines, its goal line and
    // printWindowCosts.
    bool tiny = true;
};

// Reached for an unknown flag, a flag with no value after it, an unknown server kind or an
// oversized file; it exits with status 2, apart from main's status 1 for a failed run.
[[noreturn]] void usage() {
    std::fprintf(
        stderr,
        "usage: transfer_bench [options]\n"
        "  --size S          large file (default 1G)\n"
        "  --compare-size S  second large file for the memory comparison (default 256M; 0: none)\n"
        "  --tiny-size S     tiny file (default 1K)\n"
        "  --count N         tiny transfers per tool and run (default 200)\n"
        "  --runs R          runs; medians are printed (default 3)\n"
        "  --dir PATH        where the server's files and the local files live (default /dev/shm)\n"
        "  --no-tiny         large files only\n"
        "  --server vsftpd|pyftpdlib  (default vsftpd)\n");
    std::exit(2);
}

// Flags may come in any order, and a repeated flag keeps its last value; every value flag takes
// the next argument through ++i.
Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Without a following argument a value flag matches no branch and ends in usage(): for
        // "transfer_bench --size", i is 1 and argc is 2, so hasValue is false.
        const bool hasValue = i + 1 < argc;
        if (a == "--size" && hasValue)
            o.size = tarvix::bench::parseSize(argv[++i]);
        else if (a == "--compare-size" && hasValue) {
            const std::string v = argv[++i];
            // The literal "0" is tested before parseSize and switches the comparison file off;
            // main also drops it when it equals --size.
            o.compareSize = v == "0" ? 0 : tarvix::bench::parseSize(v);
        } else if (a == "--tiny-size" && hasValue)
            o.tinySize = tarvix::bench::parseSize(argv[++i]);
        else if (a == "--count" && hasValue)
            o.count = tarvix::bench::parseCount(argv[++i], 1, 10000);
        else if (a == "--runs" && hasValue)
            o.runs = tarvix::bench::parseCount(argv[++i], 1, 50);
        else if (a == "--dir" && hasValue)
            o.dir = argv[++i];
        else if (a == "--no-tiny")
            o.tiny = false;
        else if (a == "--server" && hasValue) {
            const std::string kind = argv[++i];
            if (kind == "vsftpd")
                o.kind = ServerKind::Vsftpd;
            else if (kind == "pyftpdlib")
                o.kind = ServerKind::Pyftpdlib;
            else
                usage();
        } else
            usage();
    }
    // 64ULL << 30 is 64 GiB; either large size above it ends in usage().
    if (o.size > (64ULL << 30) || o.compareSize > (64ULL << 30))
        usage();
    return o;
}

// `Layer` makes the window's internet calls for the same transfer (folder change, then get or
// put) on a connection of its own without any widget: the difference to `Window` is what the
// window adds.
enum class Tool { Window, Layer, Curl, Lftp };
// The names also form the download folder names ("down-window", "down-layer" and so on), so they
// must stay distinct.
const char* toolName(Tool t) {
    switch (t) {
        case Tool::Window:
            return "window";
        case Tool::Layer:
            return "layer";
        case Tool::Curl:
            return "curl";
        case Tool::Lftp:
            return "lftp";
    }
    // Only reached for a value outside the four enumerators.
    return "?";
}
// kToolCount must equal the length of kTools, because main rotates the order with (run + k) %
// kToolCount: run 1 starts at index 1 and runs layer, curl, lftp, window.
constexpr Tool kTools[] = {Tool::Window, Tool::Layer, Tool::Curl, Tool::Lftp};
constexpr int kToolCount = 4;

// Holds one transfer or the sum of many; curl and lftp fill only seconds, slowest and peakKiB.
struct Measure {
    double seconds = 0;  // the transfers alone, after the log-in
    double slowest = 0;  // the slowest single transfer (0: not known, lftp)
    long peakKiB = 0;    // window and layer: this process's peak during the call; tools: their own
    long riseKiB = 0;    // window and layer: the peak above the resident size before the call
    double cpuSeconds = 0;     // window and layer: this process's CPU time during the calls
    long contextSwitches = 0;  // window and layer: voluntary ones (waits on a thread or socket)
};

// PeakMemory is reset first, so peakKiB is the high-water mark of this call alone; with 100000 KiB
// resident before and a peak of 120000 KiB, riseKiB is 20000. With one transfer, the slowest
// single transfer is the whole call.
Measure timed(const std::function<void()>& transfer) {
    PeakMemory::reset();
    const long residentBefore = PeakMemory::currentKiB();
    const double cpuBefore = ProcessClock::cpuSeconds();
    const long switchesBefore = ProcessClock::voluntarySwitches();
    QElapsedTimer clock;
    clock.start();
    transfer();
    Measure m;
    m.seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    m.slowest = m.seconds;
    m.peakKiB = PeakMemory::peakKiB();
    m.riseKiB = m.peakKiB - residentBefore;
    m.cpuSeconds = ProcessClock::cpuSeconds() - cpuBefore;
    m.contextSwitches = ProcessClock::voluntarySwitches() - switchesBefore;
    return m;
}

// Seconds, CPU time and waits are summed, while slowest, peak and rise keep their maxima: calls of
// 2, 5 and 3 ms give 10 ms in total and 5 ms slowest. A count of 0 returns all zeros.
Measure timedMany(int count, const std::function<void()>& transfer) {
    Measure all;
    for (int i = 0; i < count; ++i) {
        const Measure one = timed(transfer);
        all.seconds += one.seconds;
        all.slowest = std::max(all.slowest, one.seconds);
        all.peakKiB = std::max(all.peakKiB, one.peakKiB);
        all.riseKiB = std::max(all.riseKiB, one.riseKiB);
        all.cpuSeconds += one.cpuSeconds;
        all.contextSwitches += one.contextSwitches;
    }
    return all;
}

// The window's internet calls for a transfer, without the window.
class LayerClient {
public:
    // One FTP session in passive mode to the local server, opened once and kept, so every layer
    // transfer reuses a connection that is already logged in, as the window's does.
    explicit LayerClient(const FtpTestServer& server) {
        using namespace tarvix::net;
        open_ = InternetOpenA("transfer_bench", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
        connection_ = InternetConnectA(
            open_, "127.0.0.1", static_cast<INTERNET_PORT>(server.port()), server.user().c_str(),
            server.password().c_str(), INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0);
        // Without a connection the constructor throws, so a LayerClient never exists without a
        // connected handle.
        if (!connection_)
            fail("connect");
    }
    // The connection handle is closed before the handle it was opened from.
    ~LayerClient() {
        if (connection_)
            tarvix::net::InternetCloseHandle(connection_);
        if (open_)
            tarvix::net::InternetCloseHandle(open_);
    }
    // Copying is deleted so that two objects never close the same handles.
    LayerClient(const LayerClient&) = delete;
    LayerClient& operator=(const LayerClient&) = delete;

    // As the download button: folder change, then the file into the local folder, written
    // through.
    void download(const std::string& folder, const std::string& name, const fs::path& target) {
        // The folder change runs on every download, so its round trip is part of each timed
        // transfer, as it is for the button.
        changeFolder(folder);
        get(name, target);
    }
    void changeFolder(const std::string& folder) {
        if (!tarvix::net::FtpSetCurrentDirectoryA(connection_, folder.c_str()))
            fail("folder change");
    }
    void get(const std::string& name, const fs::path& target) {
        using namespace tarvix::net;
        // The full local path is given, so repeated tiny downloads write the same target file each
        // time.
        if (!FtpGetFileA(connection_, name.c_str(), target.c_str(), 0, FILE_FLAG_WRITE_THROUGH,
                         FTP_TRANSFER_TYPE_BINARY, 0))
            fail("download");
    }
    // As the upload button, without its listing of the folder afterwards.
    void upload(const fs::path& source, const std::string& folder, const std::string& name) {
        using namespace tarvix::net;
        if (!FtpSetCurrentDirectoryA(connection_, folder.c_str()))
            fail("folder change");
        if (!FtpPutFileA(connection_, source.c_str(), name.c_str(), FTP_TRANSFER_TYPE_BINARY, 0))
            fail("upload");
    }

private:
    // The message carries the number from GetLastError; main catches the exception, prints it and
    // returns 1.
    [[noreturn]] static void fail(const char* what) {
        throw std::runtime_error(std::string("layer ") + what +
                                 " failed: " + std::to_string(tarvix::net::GetLastError()));
    }

    // Both handles start at 0, so the destructor skips any that were never opened.
    tarvix::net::HINTERNET open_ = 0;
    tarvix::net::HINTERNET connection_ = 0;
};

class TransferBench {
public:
    // layer_ is declared before h_, so the layer connects before the window exists. The window is
    // then shown, exposed, given a session and timeouts, connected and set to the "files" folder,
    // in that order; a message box at any step throws.
    TransferBench(const FtpTestServer& server, const fs::path& scratch)
        : server_(server), scratch_(scratch), layer_(server) {
        for (const Tool t : kTools)
            fs::create_directories(downloads(t));
        fs::create_directories(sources());
        // The window downloads into the local folder that File1 shows, so it is pointed at the
        // window's own download folder first.
        h_.w->File1->setPath(QString::fromStdString(downloads(Tool::Window).string()));
        h_.w->show();
        if (!QTest::qWaitForWindowExposed(h_.w.get()))
            throw std::runtime_error("the window was not exposed");
        h_.startSession();
        h_.setTimeouts(10000, 60000);  // a stalled server ends the run instead of hanging it
        h_.connect(server_);
        // Every remote tree path below is built on this root, such as root_ + "/files/tiny.bin".
        root_ = QString::fromStdString(server_.address());
        expectNoMessages("connect");
        h_.activate(root_ + QStringLiteral("/files"));
        expectNoMessages("listing files");
    }

    // Each tool writes to its own folder, so no tool's copy is ever checked as another tool's.
    fs::path downloads(Tool t) const { return scratch_ / (std::string("down-") + toolName(t)); }
    fs::path sources() const { return scratch_ / "src"; }
    // Counts the progress dialogs recorded by the harness; main prints it at the end.
    int dialogsShown() { return h_.progress.shown(); }

    // What the window adds around the internet calls of one download, each timed alone
    // (microseconds, median of `count`): a call through the worker-thread runner that
    // returns at once, the local file list's refresh, the tree selection and a button click
    // whose handler stops at its first check.
    void printWindowCosts(int count) {
        // Runs a step count times and returns the median in microseconds (nanoseconds / 1e3): with
        // times of 5, 7 and 100 us the result is 7.
        const auto micro = [count](const std::function<void()>& step) {
            std::vector<double> times;
            for (int i = 0; i < count; ++i) {
                QElapsedTimer clock;
                clock.start();
                step();
                times.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e3);
            }
            return median(times);
        };
        // Uploads leave File1 on sources(), so it is pointed back at the window's download folder
        // before anything is timed.
        h_.w->File1->setPath(QString::fromStdString(downloads(Tool::Window).string()));
        const QString file = root_ + QStringLiteral("/files/tiny.bin");
        const double runner =
            micro([this] { h_.w->longCalls().run(QString(), [] { return 1u; }); });
        const double refresh = micro([this] { h_.w->File1->refresh(); });
        const double select = micro([&] { h_.select(file); });
        // With no session the handler shows its message and returns: what remains is Qt's
        // event delivery for a click.
        const std::int16_t session = h_.w->bActiveSession;
        // Clearing the session makes the Get handler stop at its first check; the old value is put
        // back right after the timing.
        h_.w->bActiveSession = 0;
        const double click = micro([this] { h_.click(h_.w->cmdGet); });
        h_.w->bActiveSession = session;
        // Drops the message boxes shown by the session-less clicks, so that expectNoMessages after
        // the loop below does not throw on them.
        h_.boxes.clear();
        // The same layer download of the tiny file, on this thread and through the runner
        // (interleaved, so both see the same load).
        std::vector<double> direct, threaded, windowConnection, button;
        const fs::path target = downloads(Tool::Layer) / "tiny.bin";
        // The raw call needs a char pointer, so the path is kept in a QByteArray that lives
        // through the loop.
        const QByteArray windowTarget =
            (h_.w->File1->path() + QStringLiteral("/tiny.bin")).toUtf8();
        // The four variants run back to back in every iteration, so a change in machine load
        // affects all of them alike.
        for (int i = 0; i < count; ++i) {
            QElapsedTimer clock;
            clock.start();
            layer_.download("/files", "tiny.bin", target);
            direct.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e3);
            clock.restart();
            // Two calls, as the button makes them: the folder change, then the download.
            h_.w->longCalls().run(QString(), [&] {
                layer_.changeFolder("/files");
                return 1u;
            });
            h_.w->longCalls().run(QString(), [&] {
                layer_.get("tiny.bin", target);
                return 1u;
            });
            threaded.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e3);
            clock.restart();
            // The window's own connection handle, called directly on this thread: neither runner
            // nor widgets are involved.
            tarvix::net::FtpSetCurrentDirectoryA(h_.w->hConnection, "/files/");
            tarvix::net::FtpGetFileA(h_.w->hConnection, "tiny.bin", windowTarget.constData(), 0,
                                     tarvix::net::FILE_FLAG_WRITE_THROUGH,
                                     tarvix::net::FTP_TRANSFER_TYPE_BINARY, 0);
            windowConnection.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e3);
            clock.restart();
            // The button time includes the tree selection as well as the click.
            h_.select(file);
            h_.click(h_.w->cmdGet);
            button.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e3);
        }
        // Throws if any of the downloads in the loop raised a message box.
        expectNoMessages("tiny downloads");
        std::printf(
            "window costs per call (us): runner %.0f, file list refresh %.0f, tree select "
            "%.0f, click %.0f\n"
            "a tiny download (us, medians, interleaved): layer on this thread %.0f; layer as two "
            "runner calls (its one worker thread) %.0f; the window's connection on this thread "
            "%.0f; the button %.0f\n",
            runner, refresh, select, click, median(direct), median(threaded),
            median(windowConnection), median(button));
    }

    // `name` lies in the server's "files" folder; the copy lands in downloads(tool).
    Measure download(Tool tool, const std::string& name) { return downloadMany(tool, name, 1); }
    // sources()/name goes to the server's "up" folder under the same name.
    Measure upload(Tool tool, const std::string& name) { return uploadMany(tool, name, 1); }

    // `count` downloads of one file on the one connection.
    Measure downloadMany(Tool tool, const std::string& name, int count) {
        // Used only by the layer, curl and lftp branches; the window writes into File1's folder,
        // which is set to the same place.
        const fs::path target = downloads(tool) / name;
        switch (tool) {
            case Tool::Window:
                h_.w->File1->setPath(QString::fromStdString(downloads(tool).string()));
                return checked(timedMany(count,
                                         [&] {
                                             // Each iteration selects the remote file again before
                                             // clicking Get, as a user would.
                                             h_.select(root_ + QStringLiteral("/files/") +
                                                       QString::fromStdString(name));
                                             h_.click(h_.w->cmdGet);
                                         }),
                               "download");
            case Tool::Layer:
                // The layer's errors throw from inside LayerClient; it shows no message boxes to
                // check.
                return timedMany(count, [&] { layer_.download("/files", name, target); });
            case Tool::Curl:
            case Tool::Lftp: {
                // count identical steps that overwrite the same target, all run by one child
                // process after its warm-up login.
                std::vector<std::string> steps(static_cast<std::size_t>(count));
                for (auto& step : steps)
                    step = tool == Tool::Curl
                               ? curlGet("files/" + name, target)
                               : "get files/" + name + " -o " + quoted(target.string());
                return tool == Tool::Curl ? curl_(steps) : lftp_(steps);
            }
        }
        // Only reached for a value outside the enumerators.
        return {};
    }

    Measure uploadMany(Tool tool, const std::string& name, int count) {
        // The same local file is sent by every tool, and main compares the uploaded copy with the
        // server's original.
        const fs::path source = sources() / name;
        switch (tool) {
            case Tool::Window:
                return checked(timedMany(count,
                                         [&] {
                                             // Select the local file first, then the remote "up"
                                             // folder as the target, then Put.
                                             selectLocal(name);
                                             h_.select(root_ + QStringLiteral("/up"));
                                             h_.click(h_.w->cmdPut);
                                         }),
                               "upload");
            case Tool::Layer:
                return timedMany(count, [&] { layer_.upload(source, "/up", name); });
            case Tool::Curl:
            case Tool::Lftp: {
                std::vector<std::string> steps(static_cast<std::size_t>(count));
                for (auto& step : steps)
                    step = tool == Tool::Curl ? curlPut(source, "up/" + name)
                                              : "put " + quoted(source.string()) + " -o up/" + name;
                return tool == Tool::Curl ? curl_(steps) : lftp_(steps);
            }
        }
        return {};
    }

private:
    // Joins the texts of all shown boxes with " | " into the exception message.
    void expectNoMessages(const char* step) {
        if (!h_.boxes.shown.empty())
            throw std::runtime_error(std::string("message box after ") + step + ": " +
                                     h_.boxes.texts().join(" | ").toStdString());
    }

    // File1 is moved to sources(), and exactly one item must match the name exactly: zero or
    // several matches throw.
    void selectLocal(const std::string& name) {
        h_.w->File1->setPath(QString::fromStdString(sources().string()));
        const auto found = h_.w->File1->findItems(QString::fromStdString(name), Qt::MatchExactly);
        if (found.size() != 1)
            throw std::runtime_error("no local file " + name);
        h_.w->File1->setCurrentItem(found.first());
    }

    // Window transfers report failures through message boxes, so the result is passed on only when
    // none was shown.
    Measure checked(const Measure& m, const char* what) {
        expectNoMessages(what);
        return m;
    }

    // The tools log in before the timed part, as the window did when it connected: a first
    // transfer of the tiny file logs in, then only the measured steps count.
    static constexpr const char* kWarmUp = "files/tiny.bin";

    // curl: one operation per step ("next" keeps options apart; the connection is reused),
    // each printing its own time_total.
    std::string curlStep(const std::string& body) const {
        // In a curl config, "next" starts a new operation and no options carry over, so the login
        // and write-out are repeated in every step.
        return "next\n" + curlLogin(server_) + "write-out = \"%{time_total}\\n\"\n" + body;
    }
    std::string curlGet(const std::string& remote, const fs::path& target) const {
        return curlStep("url = " + quoted(url(remote)) + "\noutput = " + quoted(target.string()) +
                        "\n");
    }
    std::string curlPut(const fs::path& source, const std::string& remote) const {
        return curlStep("upload-file = " + quoted(source.string()) +
                        "\nurl = " + quoted(url(remote)) + "\n");
    }
    // The warm-up transfer to /dev/null logs in first; the whole config is fed on stdin through
    // "-K -". -s hides progress output and -S still prints errors.
    Measure curl_(const std::vector<std::string>& steps) {
        std::string config = curlLogin(server_) +
                             "write-out = \"%{time_total}\\n\"\nurl = " + quoted(url(kWarmUp)) +
                             "\noutput = \"/dev/null\"\n";
        for (const std::string& step : steps)
            config += step;
        const auto r = runTool({"curl", "-s", "-S", "-K", "-"}, config);
        // One line per transfer; the first is the log-in transfer.
        std::istringstream lines(r.output);
        Measure m;
        int count = 0;
        // Reads one time per transfer and skips the first: the output "0.010 0.003 0.004" for two
        // steps gives seconds 0.007, slowest 0.004 and a count of 3.
        for (double t; lines >> t; ++count) {
            if (count == 0)
                continue;
            m.seconds += t;
            m.slowest = std::max(m.slowest, t);
        }
        // A missing or extra time means the output cannot be matched to the steps, so the run
        // stops.
        if (count != static_cast<int>(steps.size()) + 1)
            throw std::runtime_error("curl printed " + std::to_string(count) + " times for " +
                                     std::to_string(steps.size() + 1) + " transfers");
        // The peak is the child's own; rise, CPU time and waits stay 0 for curl.
        m.peakKiB = r.peakKiB;
        return m;
    }

    // lftp: its own shell escape prints a clock before and after the steps.
    Measure lftp_(const std::vector<std::string>& steps) {
        // The warm-up get logs in before the first clock, so only the steps fall between the two
        // date lines; date +%s.%N prints seconds with nanoseconds.
        std::string script = lftpOpen(server_) + "get " + kWarmUp + " -o " +
                             quoted((scratch_ / "lftp-warm-up").string()) + "\n!date +%s.%N\n";
        for (const std::string& step : steps)
            script += step + "\n";
        script += "!date +%s.%N\n";
        const auto r = runTool({"lftp"}, script);
        std::istringstream lines(r.output);
        double before = 0, after = 0;
        // The first two numbers are the clocks: 100.25 and 101.75 give 1.5 s. Slowest stays 0
        // because lftp times no single transfer, and printTiny skips zeros.
        if (!(lines >> before >> after))
            throw std::runtime_error("lftp printed no clock: " + r.output);
        return {after - before, 0, r.peakKiB};
    }

    // A nonzero exit status throws, with the child's error output in the message.
    ChildProcess::Result runTool(const std::vector<std::string>& argv, const std::string& input) {
        const auto r = ChildProcess::run(argv, input, 600);
        if (r.exitCode != 0)
            throw std::runtime_error(argv[0] + " failed (" + std::to_string(r.exitCode) +
                                     "): " + r.errorOutput);
        return r;
    }

    std::string url(const std::string& path) const {
        return "ftp://127.0.0.1:" + std::to_string(server_.port()) + "/" + path;
    }

    // A reference, so the server must outlive the bench; main keeps it for the whole try block.
    const FtpTestServer& server_;
    fs::path scratch_;
    // Declared before h_: constructed first and destroyed after the window harness.
    LayerClient layer_;
    WindowHarness h_;
    QString root_;
};

// Figures of one kind of transfer: per tool, each run's time, slowest transfer and peak.
struct Series {
    // One entry per run for each tool; waits are stored as doubles so that median() can take them.
    std::map<Tool, std::vector<double>> seconds, slowest, cpu, switches;
    std::map<Tool, std::vector<long>> peakKiB, riseKiB;
    // Every query below uses .at(), which throws std::out_of_range for a tool that was never
    // added.
    void add(Tool t, const Measure& m) {
        riseKiB[t].push_back(m.riseKiB);
        seconds[t].push_back(m.seconds);
        slowest[t].push_back(m.slowest);
        peakKiB[t].push_back(m.peakKiB);
        cpu[t].push_back(m.cpuSeconds);
        switches[t].push_back(static_cast<double>(m.contextSwitches));
    }
    // The median and the best (lowest) of the run times, in seconds.
    double med(Tool t) const { return median(seconds.at(t)); }
    double best(Tool t) const {
        const auto& v = seconds.at(t);
        return *std::min_element(v.begin(), v.end());
    }
    double maxSlowest(Tool t) const {
        const auto& v = slowest.at(t);
        return *std::max_element(v.begin(), v.end());
    }
    long maxPeak(Tool t) const {
        const auto& v = peakKiB.at(t);
        return *std::max_element(v.begin(), v.end());
    }
    long maxRise(Tool t) const {
        const auto& v = riseKiB.at(t);
        return *std::max_element(v.begin(), v.end());
    }
};

// Speeds come from mbps(size, seconds); each ratio divides the other tool's time by the window's,
// so a value above 1 means the window was faster. Curl at 2 s and the window at 1.6 s give
// window/curl 1.25.
void printLarge(const char* what, std::uint64_t size, const Series& s) {
    std::printf("%-8s %5s median", what, sizeText(size).c_str());
    for (const Tool t : kTools)
        std::printf("  %s %5.0f", toolName(t), mbps(size, s.med(t)));
    std::printf(" MB/s   window/curl %.2f  window/lftp %.2f  layer/lftp %.2f\n",
                s.med(Tool::Curl) / s.med(Tool::Window), s.med(Tool::Lftp) / s.med(Tool::Window),
                s.med(Tool::Lftp) / s.med(Tool::Layer));
    std::printf("%-8s %5s best  ", "", "");
    for (const Tool t : kTools)
        std::printf("  %s %5.0f", toolName(t), mbps(size, s.best(t)));
    std::printf(" MB/s   window/curl %.2f  window/lftp %.2f  layer/lftp %.2f\n",
                s.best(Tool::Curl) / s.best(Tool::Window),
                s.best(Tool::Lftp) / s.best(Tool::Window),
                s.best(Tool::Lftp) / s.best(Tool::Layer));
}

// Milliseconds per file are median total seconds * 1000 / count, so 0.4 s for 200 files prints
// 2.00. The window/lftp ratio here is the window's time over lftp's, so below 1 means the window
// was faster.
void printTiny(const char* what, std::uint64_t size, int count, const Series& s) {
    const auto ms = [&](Tool t) { return s.med(t) * 1000 / count; };
    std::printf("%-8s %5s x%d", what, sizeText(size).c_str(), count);
    for (const Tool t : kTools)
        std::printf("  %s %5.2f", toolName(t), ms(t));
    std::printf(" ms/file   window/lftp time %.2f\n", ms(Tool::Window) / ms(Tool::Lftp));
    std::printf("%-8s %5s x%d  slowest single transfer:", "", "", count);
    for (const Tool t : kTools)
        if (s.maxSlowest(t) > 0)
            std::printf("  %s %.1f ms", toolName(t), s.maxSlowest(t) * 1000);
    std::printf("\n");
    // CPU time and waits are measured only inside this process, so they are printed only for the
    // window and the layer.
    for (const Tool t : {Tool::Window, Tool::Layer})
        std::printf("%-8s %5s x%d  %s: %.2f ms CPU and %.1f waits per file\n", "", "", count,
                    toolName(t), median(s.cpu.at(t)) * 1000 / count,
                    median(s.switches.at(t)) / count);
}

const char* verdict(bool met) {
    return met ? "met" : "MISSED";
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    // Offscreen unless the caller has already chosen a Qt platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt sees only the program name, so none of the bench's flags reach QApplication.
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    try {
        // The server's root lives in --dir too, so every tool reads and writes the same medium.
        ::setenv("TMPDIR", options.dir.c_str(), 1);
        tarvix::test::ServerOptions serverOptions;
        // Uploads write into "up", so the server root must be writable.
        serverOptions.readOnlyFolder = false;
        const auto server = FtpTestServer::start(options.kind, serverOptions);
        const fs::path files = server->root() / "files";
        const fs::path up = server->root() / "up";
        fs::create_directories(files);
        fs::create_directories(up);
        // Holds the local "src" and "down-*" folders in the same --dir as the server's root.
        ScratchDir scratch(options.dir);

        std::vector<std::uint64_t> sizes;
        // The comparison size is added only when it is nonzero and differs from --size;
        // options.size always comes last, so sizes[1] is --size whenever there are two.
        if (options.compareSize && options.compareSize != options.size)
            sizes.push_back(options.compareSize);
        sizes.push_back(options.size);
        const auto largeName = [](std::uint64_t size) {
            return "large-" + sizeText(size) + ".bin";
        };
        const std::string tinyName = "tiny.bin";
        fs::create_directories(scratch.path() / "src");
        for (const std::uint64_t size : sizes) {
            // The same random bytes lie on the server and in the local src folder, so both
            // download and upload checks can compare against files/name.
            writeRandomFile(files / largeName(size), size);
            fs::copy_file(files / largeName(size), scratch.path() / "src" / largeName(size));
        }
        writeRandomFile(files / tinyName, options.tinySize);
        fs::copy_file(files / tinyName, scratch.path() / "src" / tinyName);

        std::printf(
            "transfer_bench: %s on 127.0.0.1:%d, files in %s, %d runs (medians), tool "
            "order rotated per run, load %s\n"
            "times after the log-in: window/layer around the click/call, curl its "
            "time_total per transfer, lftp its clock before and after\n",
            tarvix::test::kindName(options.kind).c_str(), server->port(), options.dir.c_str(),
            options.runs, ProcessClock::loadAverage().c_str());
        std::fflush(stdout);
        TransferBench bench(*server, scratch.path());
        // Resident size after setup and window start, before any transfer; printed with the peak
        // table.
        const long baseKiB = PeakMemory::currentKiB();

        std::map<std::uint64_t, Series> downloads, uploads;
        for (const std::uint64_t size : sizes) {
            const std::string name = largeName(size);
            for (int run = 0; run < options.runs; ++run) {
                for (int k = 0; k < kToolCount; ++k) {
                    // Rotates the starting tool by one per run, so no tool always runs first or
                    // last.
                    const Tool tool = kTools[(run + k) % kToolCount];
                    const fs::path local = bench.downloads(tool) / name;
                    // The old copy is removed first, so a leftover file can never pass the check.
                    fs::remove(local);
                    const Measure d = bench.download(tool, name);
                    // The first run compares every byte; later runs only compare the size, so a
                    // large file is not read back in full every time.
                    if (run == 0 ? !sameContent(local, files / name) : fs::file_size(local) != size)
                        throw std::runtime_error(std::string(toolName(tool)) +
                                                 " downloaded wrong bytes");
                    fs::remove(local);
                    // The uploaded file is removed before each upload, so every tool writes a new
                    // file and the check cannot pass on an earlier tool's copy.
                    fs::remove(up / name);
                    const Measure u = bench.upload(tool, name);
                    if (run == 0 ? !sameContent(up / name, files / name)
                                 : fs::file_size(up / name) != size)
                        throw std::runtime_error(std::string(toolName(tool)) +
                                                 " uploaded wrong bytes");
                    fs::remove(up / name);
                    // A tool's figures are added only after both of its checks have passed.
                    downloads[size].add(tool, d);
                    uploads[size].add(tool, u);
                    std::printf(
                        "  run %d %-6s %5s  down %8.1f ms (%5.0f MB/s)  up %8.1f ms "
                        "(%5.0f MB/s)\n",
                        run + 1, toolName(tool), sizeText(size).c_str(), d.seconds * 1000,
                        mbps(size, d.seconds), u.seconds * 1000, mbps(size, u.seconds));
                    std::fflush(stdout);
                }
            }
        }

        Series tinyDown, tinyUp;
        if (options.tiny) {
            for (int run = 0; run < options.runs; ++run) {
                for (int k = 0; k < kToolCount; ++k) {
                    const Tool tool = kTools[(run + k) % kToolCount];
                    // Each tool's count downloads overwrite one target, so only the last copy is
                    // compared with the original.
                    const Measure d = bench.downloadMany(tool, tinyName, options.count);
                    if (!sameContent(bench.downloads(tool) / tinyName, files / tinyName))
                        throw std::runtime_error(std::string(toolName(tool)) +
                                                 " downloaded wrong bytes");
                    const Measure u = bench.uploadMany(tool, tinyName, options.count);
                    if (!sameContent(up / tinyName, files / tinyName))
                        throw std::runtime_error(std::string(toolName(tool)) +
                                                 " uploaded wrong bytes");
                    tinyDown.add(tool, d);
                    tinyUp.add(tool, u);
                    std::printf("  run %d %-6s %5s x%d  down %7.2f ms/file  up %7.2f ms/file\n",
                                run + 1, toolName(tool), sizeText(options.tinySize).c_str(),
                                options.count, d.seconds * 1000 / options.count,
                                u.seconds * 1000 / options.count);
                    std::fflush(stdout);
                }
            }
        }

        std::printf("\nmedians (load now %s)\n", ProcessClock::loadAverage().c_str());
        for (const std::uint64_t size : sizes) {
            printLarge("download", size, downloads[size]);
            printLarge("upload", size, uploads[size]);
        }
        if (options.tiny) {
            printTiny("download", options.tinySize, options.count, tinyDown);
            printTiny("upload", options.tinySize, options.count, tinyUp);
            std::printf(
                "(the window's upload lists the target folder again after each file, "
                "as the button does; the layer's does not)\n");
            // Runs last because it uses the tiny file on the server and the window's connection
            // left by the runs above.
            bench.printWindowCosts(options.count);
        }

        std::printf(
            "\npeak memory in KiB, the highest of the runs (window, layer: this process's VmHWM "
            "during the call, reset before it, and in brackets its rise above the resident size "
            "at the call's start; curl, lftp: their own VmHWM); resident before the first "
            "transfer: %ld KiB\n",
            baseKiB);
        for (const std::uint64_t size : sizes) {
            std::printf("%5s", sizeText(size).c_str());
            for (const Tool t : {Tool::Window, Tool::Layer})
                std::printf("  %s down %ld (+%ld) up %ld (+%ld)", toolName(t),
                            downloads[size].maxPeak(t), downloads[size].maxRise(t),
                            uploads[size].maxPeak(t), uploads[size].maxRise(t));
            for (const Tool t : {Tool::Curl, Tool::Lftp})
                std::printf("  %s down %ld up %ld", toolName(t), downloads[size].maxPeak(t),
                            uploads[size].maxPeak(t));
            std::printf("\n");
        }

        // --size is always in sizes, so both entries exist.
        const Series& big = downloads[options.size];
        const Series& bigUp = uploads[options.size];
        std::printf("\ngoals (%s)\n", sizeText(options.size).c_str());
        // lftp's time divided by the window's: 1.0 or more means the window downloads at least as
        // fast as lftp.
        const double downVsLftp = big.med(Tool::Lftp) / big.med(Tool::Window);
        std::printf("download >= lftp:       %.2f  %s\n", downVsLftp, verdict(downVsLftp >= 1.0));
        const double upVsCurl = bigUp.med(Tool::Curl) / bigUp.med(Tool::Window);
        std::printf("upload >= 1.0 x curl:   %.2f  %s\n", upVsCurl, verdict(upVsCurl >= 1.0));
        if (options.tiny) {
            // Here the window's time is divided by lftp's, so the goal is at most 1.0.
            const double tiny = tinyDown.med(Tool::Window) / tinyDown.med(Tool::Lftp);
            std::printf("tiny download <= lftp:  %.2f  %s\n", tiny, verdict(tiny <= 1.0));
        }
        // Two sizes exist only when a comparison size was kept; sizes[0] is the comparison file
        // and sizes[1] is --size.
        if (sizes.size() == 2) {
            const long small = std::max(downloads[sizes[0]].maxPeak(Tool::Window),
                                        uploads[sizes[0]].maxPeak(Tool::Window));
            const long large = std::max(big.maxPeak(Tool::Window), bigUp.maxPeak(Tool::Window));
            const long smallRise = std::max(downloads[sizes[0]].maxRise(Tool::Window),
                                            uploads[sizes[0]].maxRise(Tool::Window));
            const long largeRise = std::max(big.maxRise(Tool::Window), bigUp.maxRise(Tool::Window));
            // Flat: the larger file may not cost more than a few MiB of extra peak.
            const long growth = std::max(large - small, largeRise - smallRise);
            std::printf(
                "memory flat (%s vs %s): peak %+ld KiB, rise during the call %+ld KiB  "
                "%s\n",
                sizeText(sizes[1]).c_str(), sizeText(sizes[0]).c_str(), large - small,
                largeRise - smallRise, verdict(growth < 8 * 1024));
        }
        std::printf("progress dialogs shown by the window: %d\n", bench.dialogsShown());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "transfer_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
