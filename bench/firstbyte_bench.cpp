// How soon a large folder's download starts to move: a server folder of many folders of small
// files, downloaded whole through the window (offscreen) as the tree menu's Download does. Timed
// from the call to the first folder made, the first subfolder made and the first byte on the
// local disk, and to the batch's end; on loopback and through delay_proxy.
#include <QApplication>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "BenchFiles.h"
#include "BenchText.h"
#include "DelayProxyProcess.h"
#include "local/FileListBox.h"
#include "platform/api/modWinInet.h"
#include "support/FtpTestServer.h"
#include "ui/WindowHarness.h"

using tarvix::bench::DelayProxyProcess;
using tarvix::bench::makeFiles;
using tarvix::bench::median;
using tarvix::bench::ScratchDir;
using tarvix::test::FtpTestServer;
using tarvix::test::ServerKind;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kGoalSeconds = 1.0;

struct Options {
    int folders = 100;
    int files = 100;
    std::uint64_t size = 1024;
    int runs = 3;
    int delayMs = 20;  // one way; 0: loopback only
    // Through the proxy each file costs round trips: the same folders with fewer files each,
    // so that the batch ends in seconds rather than minutes.
    int delayFiles = 5;
    ServerKind kind = ServerKind::Vsftpd;
    fs::path dir = "/dev/shm";
};

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: firstbyte_bench [--folders N] [--files N] [--size S] [--runs R] "
                 "[--delay-ms MS] [--delay-files N] [--dir PATH] [--server vsftpd|pyftpdlib]\n");
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options o;
    if (argc % 2 == 0)
        usage();  // every option takes a value
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        const std::string v = argv[i + 1];
        if (a == "--folders")
            o.folders = tarvix::bench::parseCount(v, 1, 10000);
        else if (a == "--files")
            o.files = tarvix::bench::parseCount(v, 1, 100000);
        else if (a == "--size")
            o.size = tarvix::bench::parseSize(v);
        else if (a == "--runs")
            o.runs = tarvix::bench::parseCount(v, 1, 100);
        else if (a == "--delay-ms")
            o.delayMs = tarvix::bench::parseCount(v, 0, 1000);
        else if (a == "--delay-files")
            o.delayFiles = tarvix::bench::parseCount(v, 1, 100000);
        else if (a == "--dir")
            o.dir = v;
        else if (a == "--server" && (v == "vsftpd" || v == "pyftpdlib"))
            o.kind = v == "vsftpd" ? ServerKind::Vsftpd : ServerKind::Pyftpdlib;
        else
            usage();
    }
    return o;
}

double secondsSince(Clock::time_point start, Clock::time_point then) {
    return std::chrono::duration<double>(then - start).count();
}

// Watches the local target from a thread of its own (the window thread is busy in the batch):
// when the top folder appears, when a folder inside it does, and when a file inside one of
// those first holds a byte, under its hidden partial name or its own. Polled every
// half millisecond: the figures are that fine.
class FirstByteWatcher {
public:
    explicit FirstByteWatcher(fs::path top) : top_(std::move(top)) {
        thread_ = std::thread([this] { watch(); });
    }
    ~FirstByteWatcher() { stop(); }
    FirstByteWatcher(const FirstByteWatcher&) = delete;
    FirstByteWatcher& operator=(const FirstByteWatcher&) = delete;

    void stop() {
        stopping_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    // Unset (max) when it was not seen before stop().
    Clock::time_point topMade, folderMade, firstByte;

private:
    void watch() {
        topMade = folderMade = firstByte = Clock::time_point::max();
        while (!stopping_) {
            const Clock::time_point now = Clock::now();
            std::error_code e;
            if (topMade == Clock::time_point::max() && fs::is_directory(top_, e))
                topMade = now;
            if (topMade != Clock::time_point::max() && look(now))
                return;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }

    // True once the first byte is seen. Entries may vanish while read (a partial renamed).
    bool look(Clock::time_point now) {
        std::error_code e;
        for (fs::directory_iterator it(top_, e), end; !e && it != end; it.increment(e)) {
            if (!it->is_directory(e))
                continue;
            if (folderMade == Clock::time_point::max())
                folderMade = now;
            std::error_code inner;
            for (fs::directory_iterator f(it->path(), inner); !inner && f != end;
                 f.increment(inner)) {
                std::error_code sizeError;
                if (f->is_regular_file(sizeError) && f->file_size(sizeError) > 0 && !sizeError) {
                    firstByte = now;
                    return true;
                }
            }
        }
        return false;
    }

    const fs::path top_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

struct Run {
    double topMade = -1, folderMade = -1, firstByte = -1, total = 0;
};

// Files below a folder, and any hidden partial left among them.
struct Count {
    int files = 0;
    int partials = 0;
};

Count countFiles(const fs::path& folder) {
    Count c;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file())
            continue;
        ++c.files;
        if (tarvix::net::IsPartialDownloadName(entry.path().filename().string()))
            ++c.partials;
    }
    return c;
}

// A window connected to `address` (the server, or a proxy in front of it).
class FirstByteBench {
public:
    FirstByteBench(const FtpTestServer& server, const std::string& address) {
        h_.startSession();
        h_.connect(QString::fromStdString(address), QString::fromStdString(server.user()),
                   QString::fromStdString(server.password()));
        root_ = QString::fromStdString(address);
        check("connecting");
        h_.w->TreeView1->setCurrentIndex(h_.node(root_));
    }

    // The server's folder `name` downloaded into an empty `target`, as the tree menu's Download
    // does.
    Run download(const QString& name, const fs::path& target, int expected) {
        fs::remove_all(target);
        fs::create_directories(target);
        h_.w->File1->setPath(QString::fromStdString(target.string()));
        const QString key = root_ + "/" + name;
        h_.w->TreeView1->setCurrentIndex(h_.node(key));
        if (!h_.node(key).isValid())
            throw std::runtime_error("the tree shows no /" + name.toStdString());
        Run run;
        FirstByteWatcher watcher(target / name.toStdString());
        const Clock::time_point start = Clock::now();
        h_.DownloadNodes({key}, h_.w->File1->path());
        const Clock::time_point end = Clock::now();
        watcher.stop();
        run.total = secondsSince(start, end);
        const auto mark = [&](Clock::time_point t) {
            return t == Clock::time_point::max() ? -1.0 : secondsSince(start, t);
        };
        run.topMade = mark(watcher.topMade);
        run.folderMade = mark(watcher.folderMade);
        run.firstByte = mark(watcher.firstByte);
        check("download");
        const Count c = countFiles(target / name.toStdString());
        if (c.files != expected || c.partials != 0)
            throw std::runtime_error("download: " + std::to_string(c.files) + " files of " +
                                     std::to_string(expected) + ", " + std::to_string(c.partials) +
                                     " partial");
        return run;
    }

private:
    void check(const char* what) {
        if (!h_.boxes.shown.empty())
            throw std::runtime_error(std::string(what) + ": " +
                                     h_.boxes.texts().join("|").toStdString());
    }

    WindowHarness h_;
    QString root_;
};

std::string mark(double seconds) {
    char text[32];
    if (seconds < 0)
        return "  -    ";
    std::snprintf(text, sizeof text, "%7.3f", seconds);
    return text;
}

void printRun(const char* where, int number, const Run& r) {
    std::printf(
        "  %-9s run %d  top folder %s s  first subfolder %s s  first byte %s s  "
        "total %7.2f s\n",
        where, number, mark(r.topMade).c_str(), mark(r.folderMade).c_str(),
        mark(r.firstByte).c_str(), r.total);
    std::fflush(stdout);
}

void printMedians(const char* where, const std::vector<Run>& runs) {
    std::vector<double> top, folder, byte, total;
    for (const Run& r : runs) {
        top.push_back(r.topMade);
        folder.push_back(r.folderMade);
        byte.push_back(r.firstByte);
        total.push_back(r.total);
    }
    const double firstByte = median(byte);
    std::printf(
        "%-9s median: top folder %s s, first subfolder %s s, first byte %s s "
        "(goal <= %.1f s: %s), total %.2f s\n",
        where, mark(median(top)).c_str(), mark(median(folder)).c_str(), mark(firstByte).c_str(),
        kGoalSeconds, firstByte >= 0 && firstByte <= kGoalSeconds ? "met" : "MISSED",
        median(total));
}

double load1() {
    double load[3] = {};
    return ::getloadavg(load, 3) < 0 ? -1 : load[0];
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    try {
        const ScratchDir scratch(options.dir);
        // The window's queue and settings go to the scratch folder, not the user's own.
        ::setenv("XDG_DATA_HOME", (scratch.path() / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (scratch.path() / "config").c_str(), 1);
        ::setenv("TMPDIR", options.dir.c_str(), 1);
        int qtArgc = 1;
        QApplication app(qtArgc, argv);

        tarvix::test::ServerOptions serverOptions;
        serverOptions.readOnlyFolder = false;
        const auto server = FtpTestServer::start(options.kind, serverOptions);
        const auto makeTree = [&](const fs::path& top, int files) {
            for (int i = 0; i < options.folders; ++i) {
                char name[32];
                std::snprintf(name, sizeof name, "d%04d", i);
                makeFiles(top / name, files, options.size);
            }
        };
        makeTree(server->root() / "top", options.files);
        if (options.delayMs > 0)
            makeTree(server->root() / "small", options.delayFiles);
        std::printf(
            "firstbyte_bench: %s, %d folders x %d files of %s (through the proxy: x %d), "
            "%d runs, files in %s, load %.2f\n",
            tarvix::test::kindName(options.kind).c_str(), options.folders, options.files,
            tarvix::bench::sizeText(options.size).c_str(), options.delayFiles, options.runs,
            options.dir.c_str(), load1());
        std::fflush(stdout);

        FirstByteBench direct(*server, server->address());
        std::unique_ptr<DelayProxyProcess> proxy;
        std::unique_ptr<FirstByteBench> delayed;
        if (options.delayMs > 0) {
            proxy = std::make_unique<DelayProxyProcess>(server->port(), options.delayMs);
            delayed = std::make_unique<FirstByteBench>(
                *server, "127.0.0.1:" + std::to_string(proxy->port()));
        }
        char delayedName[32];
        std::snprintf(delayedName, sizeof delayedName, "%d ms", 2 * options.delayMs);
        std::vector<Run> directRuns, delayedRuns;
        for (int run = 1; run <= options.runs; ++run) {
            directRuns.push_back(direct.download(QStringLiteral("top"), scratch.path() / "direct",
                                                 options.folders * options.files));
            printRun("loopback", run, directRuns.back());
            if (delayed) {
                delayedRuns.push_back(delayed->download(QStringLiteral("small"),
                                                        scratch.path() / "delayed",
                                                        options.folders * options.delayFiles));
                printRun(delayedName, run, delayedRuns.back());
            }
        }
        printMedians("loopback", directRuns);
        if (delayed)
            printMedians(delayedName, delayedRuns);
        std::printf("load %.2f at the end\n", load1());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "firstbyte_bench: %s\n", e.what());
        return 1;
    }
}
