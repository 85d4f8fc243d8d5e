// Opening a folder of many entries in the remote tree through the window, timed from the
// activation to the last node painted, next to a plain curl LIST of the same folder.
#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchText.h"
#include "BenchTools.h"
#include "ChildProcess.h"
#include "PaintWatcher.h"
#include "PeakMemory.h"
#include "ProcessClock.h"
#include "StallWatcher.h"
#include "support/FtpTestServer.h"
#include "ui/TreeQueries.h"
#include "ui/WindowHarness.h"

using tarvix::bench::ChildProcess;
using tarvix::bench::curlLogin;
using tarvix::bench::median;
using tarvix::bench::PaintWatcher;
using tarvix::bench::PeakMemory;
using tarvix::bench::ProcessClock;
using tarvix::bench::StallWatcher;
using tarvix::test::FtpTestServer;
using tarvix::test::ServerKind;
namespace fs = std::filesystem;

namespace {

// The window's median open time divided by curl's median time must be at most this. A miss is
// printed as MISSED but does not change the exit code.
constexpr double kRatioGoal = 1.5;
// With two sizes, the second size's median open time divided by the first's must be at most this.
// For example, 1300 ms at 60000 against 600 ms at 30000 gives 2.17, which is met.
constexpr double kScalingGoal = 2.2;
// Compared with the longest stall of any measured run, not with the median.
constexpr double kStallGoalMs = 200;
// Compared with this process's peak so far, which includes every earlier run and size, the
// warm-ups as well.
constexpr double kPeakGoalMiB = 600;
// Each wait for a paint, after opening and after closing, gives up after this and throws.
constexpr int kPaintTimeoutMs = 60000;

// Each size in entries is measured in turn by one bench; exactly two sizes also print the scaling
// line.
struct Options {
    std::vector<int> entries{30000};
    int runs = 5;
    ServerKind kind = ServerKind::Vsftpd;
};

struct Figures {
    double curlMs = 0;
    double curlCpuMs = 0;
    double openMs = 0;       // activation to the last node painted
    double handlerMs = 0;    // of which: the activation handler (listing and adding nodes)
    double closeMs = 0;      // activation of the open folder to the tree painted without it
    double windowCpuMs = 0;  // CPU time of this process (all threads) while opening
    double layerMs = 0;      // the same listing through the internet layer alone, no window
    double layerCpuMs = 0;   // CPU time of this process during that listing
    double stallMs = 0;      // the longest the window thread went without its event loop
    double peakMiB = 0;      // this process's peak resident memory so far
};

[[noreturn]] void usage() {
    std::fprintf(
        stderr,
        "usage: tree_bench [--entries N] [--runs R] [--scale] [--server vsftpd|pyftpdlib]\n"
        "  --entries N  entries in the folder (default 30000)\n"
        "  --runs R     measured runs, after one warm-up (default 5)\n"
        "  --scale      run 30000 and 60000 entries and print the scaling ratio\n");
    std::exit(2);
}

// Flags are applied in order, so later ones overwrite earlier ones: "--entries 1000 --scale" ends
// with {30000, 60000}, and the reverse order ends with {1000}. A value flag given last, without
// its value, falls through to usage().
Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--entries" && hasValue)
            o.entries = {tarvix::bench::parseCount(argv[++i], 1, 1000000)};
        else if (a == "--runs" && hasValue)
            o.runs = tarvix::bench::parseCount(argv[++i], 1, 100);
        else if (a == "--scale")
            o.entries = {30000, 60000};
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
    return o;
}

// For example, 30000 gives "big-30000". The same name is used to create the folder, to list it
// with curl and the layer, and to build the tree key.
std::string folderName(int entries) {
    return "big-" + std::to_string(entries);
}

// Mostly files, a folder every 50th entry so both images occur.
void makeFolder(const fs::path& folder, int entries) {
    fs::create_directories(folder);
    char name[64];
    for (int i = 0; i < entries; ++i) {
        // Indices 49, 99, 149 and so on become folders, so 30000 entries give 600 folders and
        // 29400 files. The six-digit padding covers every index up to 999999.
        if (i % 50 == 49) {
            std::snprintf(name, sizeof name, "folder-%06d", i);
            fs::create_directory(folder / name);
        } else {
            std::snprintf(name, sizeof name, "entry-%06d.dat", i);
            // Each file holds one byte, so the cost lies in the number of entries, not in their
            // contents.
            std::ofstream(folder / name, std::ios::binary) << "x";
        }
    }
}

ChildProcess::Result curlList(const FtpTestServer& server, const std::string& folder) {
    // The trailing slash makes curl list the folder rather than fetch a file. The listing is
    // thrown away through -o /dev/null, and the login is read as a config from stdin through -K -.
    const std::string url = "ftp://127.0.0.1:" + std::to_string(server.port()) + "/" + folder + "/";
    const auto r = ChildProcess::run({"curl", "-s", "-S", "-K", "-", "-o", "/dev/null", url},
                                     curlLogin(server), 120);
    // A failed curl throws, which ends the whole bench through main's catch.
    if (r.exitCode != 0)
        throw std::runtime_error("curl failed (" + std::to_string(r.exitCode) +
                                 "): " + r.errorOutput);
    return r;
}

// The listing as the window asks for it (folder change, first/next enumeration), on a
// connection of its own, without any widget: what the layer costs by itself.
class LayerLister {
public:
    explicit LayerLister(const FtpTestServer& server) {
        using namespace tarvix::net;
        open_ = InternetOpenA("tree_bench", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
        connection_ = InternetConnectA(
            open_, "127.0.0.1", static_cast<INTERNET_PORT>(server.port()), server.user().c_str(),
            server.password().c_str(), INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0);
        if (!connection_)
            throw std::runtime_error("layer connect failed: " + std::to_string(GetLastError()));
    }
    // The connection handle is closed before the session handle it was opened from; handles still
    // zero are skipped.
    ~LayerLister() {
        if (connection_)
            tarvix::net::InternetCloseHandle(connection_);
        if (open_)
            tarvix::net::InternetCloseHandle(open_);
    }
    // Copying would leave two objects closing the same handles, so copies are not allowed.
    LayerLister(const LayerLister&) = delete;
    LayerLister& operator=(const LayerLister&) = delete;

    // Milliseconds for one listing of /folder; checks the count.
    double list(const std::string& folder, int entries) {
        using namespace tarvix::net;
        // The timed span covers the folder change, the whole enumeration and closing the find
        // handle, but not the count check.
        QElapsedTimer clock;
        clock.start();
        if (!FtpSetCurrentDirectoryA(connection_, ("/" + folder).c_str()))
            throw std::runtime_error("layer folder change failed: " +
                                     std::to_string(GetLastError()));
        WIN32_FIND_DATAA data{};
        const HINTERNET find = FtpFindFirstFileA(connection_, "*.*", &data, 0, 0);
        if (!find)
            throw std::runtime_error("layer listing failed: " + std::to_string(GetLastError()));
        // FtpFindFirstFileA has already filled data with the first entry, so counting starts at 1
        // and each successful next adds one.
        int count = 1;
        while (InternetFindNextFileA(find, &data))
            ++count;
        InternetCloseHandle(find);
        const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        // A listing that drops or repeats entries throws instead of being reported as a time.
        if (count != entries)
            throw std::runtime_error("layer listed " + std::to_string(count) + " entries");
        return ms;
    }

private:
    tarvix::net::HINTERNET open_ = 0;
    tarvix::net::HINTERNET connection_ = 0;
};

// One window and one layer connection serve every run and size. Each run opens the folder and
// closes it again, so the next run finds it closed.
class TreeBench {
public:
    // Members are built in declaration order, so layer_ connects to the server before the window
    // harness is constructed.
    explicit TreeBench(const FtpTestServer& server) : server_(server), layer_(server) {
        h_.w->show();
        if (!QTest::qWaitForWindowExposed(h_.w.get()))
            throw std::runtime_error("the window was not exposed");
        h_.startSession();
        h_.setTimeouts(10000, 60000);  // a stalled server ends the run instead of hanging it
        h_.connect(server);
        // Node keys are this root, a slash and a folder name, e.g. root + "/big-30000".
        root_ = QString::fromStdString(server.address());
        expectNoMessages("connect");
        if (!h_.node(root_).isValid())
            throw std::runtime_error("no root node after connect");
    }

    Figures run(int entries) {
        const QString key = root_ + QLatin1Char('/') + QString::fromStdString(folderName(entries));
        // A run needs the folder node present and closed, which the previous run's close provides.
        if (!h_.node(key).isValid() || h_.image(key) != QLatin1String("closed"))
            throw std::runtime_error("folder node missing or not closed: " + key.toStdString());
        Figures f;
        // curl and the layer are timed before the window in every run, each on its own connection,
        // so their figures never include window work.
        const auto curl = curlList(server_, folderName(entries));
        f.curlMs = curl.seconds * 1000;
        f.curlCpuMs = curl.cpuSeconds * 1000;
        // Process CPU time, all threads, taken before and after the layer listing only.
        const double layerCpuBefore = ProcessClock::cpuSeconds();
        f.layerMs = layer_.list(folderName(entries), entries);
        f.layerCpuMs = (ProcessClock::cpuSeconds() - layerCpuBefore) * 1000;

        RemoteTree* tree = h_.w->TreeView1;
        // The watcher is attached before the activation so that no paint of the viewport can be
        // missed.
        PaintWatcher watcher(tree->viewport());
        StallWatcher stalls;
        const double cpuBefore = ProcessClock::cpuSeconds();
        QElapsedTimer clock;
        stalls.start();
        clock.start();
        h_.activate(key);
        // The handler time is taken as soon as activate() returns. openMs includes it, and
        // printRow's paint column is openMs minus handlerMs.
        f.handlerMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        // Paints recorded while the handler ran are dropped, so only a paint after the handler
        // ends the open time.
        watcher.clear();
        if (!watcher.waitForPaint(kPaintTimeoutMs))
            throw std::runtime_error("the tree was not painted after opening");
        f.openMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        stalls.stop();
        f.stallMs = stalls.longestMs();
        f.windowCpuMs = (ProcessClock::cpuSeconds() - cpuBefore) * 1000;
        // This is the process peak so far, not the peak of this run alone.
        f.peakMiB = static_cast<double>(PeakMemory::peakKiB()) / 1024;
        expectNoMessages("open");
        const QModelIndex folder = h_.node(key);
        // Every entry must have become a child node. For example, 30000 entries need exactly 30000
        // children, or the run throws and reports the count, or -1 when the node has gone.
        if (!folder.isValid() || childCount(*tree, folder) != entries)
            throw std::runtime_error(
                "expected " + std::to_string(entries) + " nodes, got " +
                std::to_string(folder.isValid() ? childCount(*tree, folder) : -1));
        // The last child, index entries - 1, must have a valid rectangle inside the viewport, so
        // the open time covers the last node actually being shown.
        const QRect last = tree->visualRect(child(*tree, folder, entries - 1));
        if (!last.isValid() || !tree->viewport()->rect().intersects(last))
            throw std::runtime_error("the last node is not in view");

        // Closing lets the nodes go beside the window, which may paint the closed folder
        // before the handler returns: watch from the activation on.
        watcher.clear();
        // The close is timed from the activation, the same point where watching began.
        clock.restart();
        h_.activate(key);
        if (!watcher.waitForPaint(kPaintTimeoutMs))
            throw std::runtime_error("the tree was not painted after closing");
        f.closeMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        expectNoMessages("close");
        // A closed folder must report no children.
        if (h_.childCount(key) != 0)
            throw std::runtime_error("closing left children behind");
        return f;
    }

private:
    // shown is not cleared here, so a box from any earlier step also fails every later check.
    void expectNoMessages(const char* step) {
        if (!h_.boxes.shown.empty())
            throw std::runtime_error(std::string("message box after ") + step + ": " +
                                     h_.boxes.texts().join(" | ").toStdString());
    }

    // The server is held by reference and must outlive the bench; in main it is declared before
    // the bench, so it is destroyed after it.
    const FtpTestServer& server_;
    LayerLister layer_;
    WindowHarness h_;
    QString root_;
};

// The columns follow the header printed in measure. For example, an open of 900 ms against a curl
// of 600 ms prints a ratio of 1.50.
void printRow(const char* label, const Figures& f) {
    std::printf("%4s %8.1f %8.1f %8.1f %8.1f %8.1f %6.2f %8.1f %9.1f %9.1f %9.1f %7.1f %7.0f\n",
                label, f.curlMs, f.layerMs, f.openMs, f.handlerMs, f.openMs - f.handlerMs,
                f.openMs / f.curlMs, f.closeMs, f.curlCpuMs, f.layerCpuMs, f.windowCpuMs, f.stallMs,
                f.peakMiB);
}

// Medians of each column.
Figures measure(TreeBench& bench, int entries, int runs) {
    std::printf("\n%d entries: one warm-up run, then %d measured (ms; load %s)\n", entries, runs,
                ProcessClock::loadAverage().c_str());
    std::printf("%4s %8s %8s %8s %8s %8s %6s %8s %9s %9s %9s %7s %7s\n", "run", "curl", "layer",
                "window", "handler", "paint", "ratio", "close", "curl cpu", "layer cpu", "win cpu",
                "stall", "peak MB");
    // The warm-up result is neither printed nor used in the medians, though its memory does count
    // toward the peak.
    bench.run(entries);
    std::vector<Figures> all;
    for (int i = 1; i <= runs; ++i) {
        all.push_back(bench.run(entries));
        printRow(std::to_string(i).c_str(), all.back());
        std::fflush(stdout);
    }
    // A pointer to member lets one lambda take the median of any field.
    const auto med = [&all](double Figures::*field) {
        std::vector<double> values;
        for (const Figures& f : all)
            values.push_back(f.*field);
        return median(values);
    };
    // Each field's median is taken on its own, so m can mix runs. The printed ratio is the median
    // open time over the median curl time, not a median of ratios.
    Figures m;
    m.curlMs = med(&Figures::curlMs);
    m.curlCpuMs = med(&Figures::curlCpuMs);
    m.openMs = med(&Figures::openMs);
    m.handlerMs = med(&Figures::handlerMs);
    m.closeMs = med(&Figures::closeMs);
    m.windowCpuMs = med(&Figures::windowCpuMs);
    m.layerMs = med(&Figures::layerMs);
    m.layerCpuMs = med(&Figures::layerCpuMs);
    m.stallMs = med(&Figures::stallMs);
    m.peakMiB = med(&Figures::peakMiB);
    printRow("med", m);
    // The stall goal uses the worst measured run; the warm-up is left out.
    double longestStall = 0;
    for (const Figures& f : all)
        longestStall = std::max(longestStall, f.stallMs);
    // Read again after every run, so it covers all the sizes measured so far.
    const double peak = static_cast<double>(PeakMemory::peakKiB()) / 1024;
    std::printf("ratio window/curl at %d entries: %.2f (goal <= %.1f: %s)\n", entries,
                m.openMs / m.curlMs, kRatioGoal,
                m.openMs / m.curlMs <= kRatioGoal ? "met" : "MISSED");
    std::printf(
        "longest stall of the window thread while opening, any run: %.1f ms (goal <= %.0f: "
        "%s)\n",
        longestStall, kStallGoalMs, longestStall <= kStallGoalMs ? "met" : "MISSED");
    std::printf(
        "peak resident memory of this process so far: %.0f MiB (goal <= %.0f at 1,000,000 "
        "entries: %s)\n",
        peak, kPeakGoalMiB, peak <= kPeakGoalMiB ? "met" : "MISSED");
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    // The offscreen platform lets the bench run without a display, unless the caller has chosen a
    // platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt sees only the program name, so the bench flags are never parsed by QApplication. qtArgc
    // must outlive app, because QApplication keeps a reference to it.
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    try {
        tarvix::test::ServerOptions serverOptions;
        serverOptions.readOnlyFolder = false;
        const auto server = FtpTestServer::start(options.kind, serverOptions);
        // Every size's folder exists on the server before the window connects.
        for (const int entries : options.entries)
            makeFolder(server->root() / folderName(entries), entries);
        std::printf(
            "tree_bench: %s on 127.0.0.1:%d; times from activation to the last node "
            "painted; curl is a separate process (start-up and login included); layer: the same "
            "listing through the internet layer alone; cpu: user+system time\n",
            tarvix::test::kindName(options.kind).c_str(), server->port());
        TreeBench bench(*server);
        std::vector<Figures> summaries;
        for (const int entries : options.entries)
            summaries.push_back(measure(bench, entries, options.runs));
        // Two sizes come only from --scale. For example, a window at 1300/600 gives 2.17x.
        if (summaries.size() == 2) {
            const double window = summaries[1].openMs / summaries[0].openMs;
            const double curl = summaries[1].curlMs / summaries[0].curlMs;
            const double layer = summaries[1].layerMs / summaries[0].layerMs;
            std::printf(
                "\nscaling %d vs %d entries: window %.2fx (goal <= %.1f: %s), curl %.2fx, "
                "layer %.2fx\n",
                options.entries[1], options.entries[0], window, kScalingGoal,
                window <= kScalingGoal ? "met" : "MISSED", curl, layer);
        }
    } catch (const std::exception& e) {
        // Any failure stops all measuring and returns 1; missed goals still return 0.
        std::fprintf(stderr, "tree_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
