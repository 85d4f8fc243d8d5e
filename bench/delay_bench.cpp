// Many small files over a link with a round trip (delay_proxy in front of a local server): a
// folder downloaded and uploaded as a batch does it today (planned, then item after item on the
// one connection), through the transfer engine on N connections, and `lftp mirror --parallel=N`
// in the same run: seconds and the ratios.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "BenchFiles.h"
#include "BenchText.h"
#include "BenchTools.h"
#include "ChildProcess.h"
#include "DelayProxyProcess.h"
#include "platform/api/modWinInet.h"
#include "support/FtpTestServer.h"
#include "transfer/TransferBatch.h"
#include "transfer/engine/TransferEngine.h"

using tarvix::bench::ChildProcess;
using tarvix::bench::DelayProxyProcess;
using tarvix::bench::lftpOpen;
using tarvix::bench::makeFiles;
using tarvix::bench::median;
using tarvix::bench::quoted;
using tarvix::bench::ScratchDir;
using tarvix::test::FtpTestServer;
using tarvix::test::ServerKind;
using tarvix::ui::BatchFailure;
using tarvix::ui::BatchItem;
using tarvix::ui::TransferBatch;
using tarvix::ui::TransferEngine;
namespace fs = std::filesystem;
using namespace tarvix::net;

namespace {

struct Options {
    // Number of files made for each direction; every contender moves this many, and checkCopy and
    // perFile divide or compare by it.
    int count = 200;
    // Bytes in each file; the default is 65536.
    std::uint64_t size = 64 * 1024;
    int runs = 1;
    // One-way delay handed to the proxy, so the round trip printed in the header is twice this.
    int delayMs = 20;
    // Used both as lftp's --parallel value and as the engine's connection count, so the two are
    // compared at the same width.
    int parallel = 4;
    ServerKind kind = ServerKind::Vsftpd;
    // Holds the scratch folder and becomes TMPDIR in main.
    fs::path dir = "/dev/shm";
};

// Exits with status 2, so parse can call it from any branch without returning a value.
[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: delay_bench [--count N] [--size S] [--runs R] [--delay-ms MS]\n"
                 "                   [--parallel P] [--dir PATH] [--server vsftpd|pyftpdlib]\n"
                 "  defaults: 200 files of 64K, 1 run, 20 ms each way (40 ms round trip),\n"
                 "  lftp with 4 connections, files in /dev/shm, vsftpd (needs root)\n");
    std::exit(2);
}

// Every option takes exactly one value: "--runs" given last, an unknown option or a server name
// other than the two accepted all end in usage. The numeric bounds are the ones passed to
// parseCount, for example 1 to 20 for --parallel.
Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Checked before the value is consumed, so a trailing option never reads past argv.
        if (i + 1 >= argc)
            usage();
        const std::string v = argv[++i];
        if (a == "--count")
            o.count = tarvix::bench::parseCount(v, 1, 100000);
        else if (a == "--size")
            o.size = tarvix::bench::parseSize(v);
        else if (a == "--runs")
            o.runs = tarvix::bench::parseCount(v, 1, 100);
        else if (a == "--delay-ms")
            o.delayMs = tarvix::bench::parseCount(v, 0, 1000);
        else if (a == "--parallel")
            o.parallel = tarvix::bench::parseCount(v, 1, 20);
        else if (a == "--dir")
            o.dir = v;
        else if (a == "--server" && (v == "vsftpd" || v == "pyftpdlib"))
            o.kind = v == "vsftpd" ? ServerKind::Vsftpd : ServerKind::Pyftpdlib;
        else
            usage();
    }
    return o;
}

// Every file of `source` is in `copy` with the same bytes.
void checkCopy(const fs::path& source, const fs::path& copy, int count, const char* what) {
    // Walks `source`, not `copy`: each source file must exist in the copy with equal content, and
    // the source count must equal `count`. Extra files in the copy go unnoticed.
    int seen = 0;
    for (const auto& entry : fs::directory_iterator(source)) {
        const fs::path other = copy / entry.path().filename();
        if (!fs::exists(other) || !tarvix::bench::sameContent(entry.path(), other))
            throw std::runtime_error(std::string(what) + ": " + other.string() + " differs");
        ++seen;
    }
    if (seen != count)
        throw std::runtime_error(std::string(what) + ": " + std::to_string(seen) + " files");
}

// Wall-clock seconds as a double from the steady clock, so clock adjustments do not skew a
// measurement.
double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Turns a BatchFailure into an exception carrying its call, error number and detail; main catches
// it and exits with 1.
[[noreturn]] void fail(const std::string& what, const BatchFailure& failure) {
    throw std::runtime_error(what + ": " + failure.call + " " + std::to_string(failure.error) +
                             " " + failure.detail);
}

// One connection through the proxy, logged in, passive, as the window holds it.
class LayerConnection {
public:
    // Connects to the proxy port, never straight to the server, so every command pays the delay.
    // Only a missing connection handle is treated as failure, and GetLastError supplies the number
    // in the message.
    LayerConnection(const FtpTestServer& server, int port) {
        session_ = InternetOpenA("delay_bench", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
        connection_ = InternetConnectA(session_, "127.0.0.1", static_cast<INTERNET_PORT>(port),
                                       server.user().c_str(), server.password().c_str(),
                                       INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0);
        if (!connection_)
            throw std::runtime_error("connect failed: " + std::to_string(GetLastError()));
    }
    // The connection handle is closed before the session it was opened from.
    ~LayerConnection() {
        if (connection_)
            InternetCloseHandle(connection_);
        if (session_)
            InternetCloseHandle(session_);
    }
    // Copying is deleted so each handle is closed exactly once.
    LayerConnection(const LayerConnection&) = delete;
    LayerConnection& operator=(const LayerConnection&) = delete;
    // Lets EngineRun plan its downloads on this already logged-in connection.
    HINTERNET handle() const { return connection_; }

    // Today's batch: the plan (folder listed or walked), then its items one after another.
    double download(const std::string& remote, const fs::path& local) {
        // The clock starts before planning, so listing the remote folder counts toward the batch
        // time.
        const auto start = std::chrono::steady_clock::now();
        std::vector<BatchItem> items;
        // A returned failure means planning stopped; fail throws, so no items run.
        if (const auto failure = TransferBatch::planDownload(connection_, remote, local, items))
            fail("planning the download", *failure);
        runItems(items);
        return since(start);
    }
    double upload(const fs::path& local, const std::string& remoteFolder) {
        const auto start = std::chrono::steady_clock::now();
        std::vector<BatchItem> items;
        // Upload planning reads only the local folder and returns no failure to check.
        TransferBatch::planUpload(local.string(), remoteFolder, items);
        runItems(items);
        return since(start);
    }

private:
    // Items run strictly one after another on the single connection in binary mode; the first
    // failing item throws, named after the item, and later items are not attempted.
    void runItems(const std::vector<BatchItem>& items) {
        for (const BatchItem& item : items) {
            BatchFailure failure;
            if (!TransferBatch::run(connection_, item, FTP_TRANSFER_TYPE_BINARY, failure))
                fail(item.name, failure);
        }
    }
    // Zero until opened; the destructor skips handles that are still zero.
    HINTERNET session_ = 0;
    HINTERNET connection_ = 0;
};

// The engine's path: the plan on the one connection as today (planning is not streamed yet),
// then the items on up to `connections` of the engine's own, which log in inside the time as
// lftp's do. The engine is made afresh for each measurement and closed outside the time.
class EngineRun {
public:
    // Only the settings are stored here; the engine itself is built inside timed for each
    // measurement.
    EngineRun(const FtpTestServer& server, int port, std::size_t connections) {
        settings_.server = "127.0.0.1:" + std::to_string(port);
        settings_.user = server.user();
        settings_.password = server.password();
        settings_.connections = connections;
    }
    // Plans on `planner`, the LayerConnection's handle, inside the timed section, so the plan's
    // round trips are counted just as in the batch path.
    double download(HINTERNET planner, const std::string& remote, const fs::path& local) {
        return timed([&](std::vector<BatchItem>& items) {
            if (const auto failure = TransferBatch::planDownload(planner, remote, local, items))
                fail("planning the download", *failure);
        });
    }
    double upload(const fs::path& local, const std::string& remoteFolder) {
        return timed([&](std::vector<BatchItem>& items) {
            TransferBatch::planUpload(local.string(), remoteFolder, items);
        });
    }

private:
    // The first failure or cancellation is recorded under a mutex because the callbacks may arrive
    // from the engine's connections concurrently. Timing covers planning, add and wait; building
    // the engine comes before the clock, and destroying it happens after the result is taken.
    template <typename Plan>
    double timed(Plan plan) {
        std::mutex mutex;
        std::string failed;
        TransferEngine::Callbacks callbacks;
        callbacks.failed = [&](std::size_t index, const BatchFailure& failure) {
            const std::lock_guard lock(mutex);
            // Only the first message is kept, so the exception names the earliest failing item.
            if (failed.empty())
                failed = "engine item " + std::to_string(index) + ": " + failure.call + " " +
                         std::to_string(failure.error) + " " + failure.detail;
        };
        callbacks.cancelled = [&](std::size_t index) {
            const std::lock_guard lock(mutex);
            if (failed.empty())
                failed = "engine item " + std::to_string(index) + " cancelled";
        };
        // Built before `start`, so creating the engine is not timed.
        TransferEngine engine(settings_, callbacks);
        const auto start = std::chrono::steady_clock::now();
        std::vector<BatchItem> items;
        plan(items);
        engine.add(std::move(items));
        // Blocks until the engine has finished with the added items.
        engine.wait();
        const double seconds = since(start);
        // Thrown only after the time is taken; the engine is still destroyed as the function
        // unwinds.
        if (!failed.empty())
            throw std::runtime_error(failed);
        return seconds;
    }

    TransferEngine::Settings settings_;
};

// The FTP commands vsftpd logged (log_ftp_protocol) between bytes `from` and `to` of its log, by
// verb: each is one round trip on the control connection.
std::map<std::string, int> commandsBetween(const fs::path& log, std::uintmax_t from,
                                           std::uintmax_t to) {
    // A missing or unreadable log yields an empty map, which main treats as nothing to report.
    std::map<std::string, int> verbs;
    std::ifstream in(log, std::ios::binary);
    if (!in)
        return verbs;
    in.seekg(static_cast<std::streamoff>(from));
    std::string line;
    const std::string marker = "FTP command: Client \"";
    // The position is checked before each read, so a line that starts before `to` is counted
    // whole; a failed tellg converts to a huge value and ends the loop.
    while (static_cast<std::uintmax_t>(in.tellg()) < to && std::getline(in, line)) {
        const std::size_t at = line.find(marker);
        const std::size_t quote =
            at == std::string::npos ? at : line.find("\", \"", at + marker.size());
        if (quote == std::string::npos)
            continue;
        // Skips the four characters of `", "` to reach the verb. For `Client "X", "RETR 3"` the
        // verb ends at the space and "RETR" is counted; for `"PASV"` it ends at the closing quote.
        const std::size_t verb = quote + 4;
        const std::size_t end = line.find_first_of(" \"", verb);
        ++verbs[line.substr(verb, end == std::string::npos ? std::string::npos : end - verb)];
    }
    return verbs;
}

// Returns 0 when the file is missing, so both offsets become 0, commandsBetween reads nothing and
// main prints no breakdown.
std::uintmax_t sizeOf(const fs::path& file) {
    std::error_code error;
    const auto size = fs::file_size(file, error);
    return error ? 0 : size;
}

// "RETR 1.00, SIZE 1.00, ..." per file, the most frequent first.
std::string perFile(const std::map<std::string, int>& verbs, int files) {
    // Pairs are (count, verb), so sorting through reverse iterators orders by count descending
    // and, on equal counts, by verb in reverse alphabetical order. With 200 files and 200 each of
    // PASV, RETR and SIZE the text is "3.00 commands per file: SIZE 1.00 RETR 1.00 PASV 1.00".
    std::vector<std::pair<int, std::string>> byCount;
    int total = 0;
    for (const auto& [verb, count] : verbs) {
        byCount.emplace_back(count, verb);
        total += count;
    }
    std::sort(byCount.rbegin(), byCount.rend());
    // snprintf truncates a piece that would not fit in 64 bytes instead of overflowing.
    char text[64];
    std::snprintf(text, sizeof text, "%.2f commands per file:", double(total) / files);
    std::string out = text;
    for (const auto& [count, verb] : byCount) {
        std::snprintf(text, sizeof text, " %s %.2f", verb.c_str(), double(count) / files);
        out += text;
    }
    return out;
}

// lftp through the proxy, timed by its own clock around `steps`, after its first login.
double lftp(const FtpTestServer& server, int port, const std::string& steps) {
    // The first `cls` logs in before the first date, so lftp's start-up and first login fall
    // outside the measured time. Its listing goes to /dev/null so only the two date lines are read
    // back.
    const std::string script = lftpOpen(server, port) + "cls -1 / > /dev/null\n!date +%s.%N\n" +
                               steps + "\n!date +%s.%N\n";
    const auto r = ChildProcess::run({"lftp"}, script, 600);
    if (r.exitCode != 0)
        throw std::runtime_error("lftp failed: " + r.errorOutput);
    std::istringstream lines(r.output);
    // The difference of the two printed clocks: 100.25 before and 103.50 after give 3.25 seconds.
    double before = 0, after = 0;
    if (!(lines >> before >> after))
        throw std::runtime_error("lftp printed no clock: " + r.output);
    return after - before;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    try {
        ::setenv("TMPDIR", options.dir.c_str(), 1);
        tarvix::test::ServerOptions serverOptions;
        // A writable server folder is needed because every contender uploads into it.
        serverOptions.readOnlyFolder = false;
        const auto server = FtpTestServer::start(options.kind, serverOptions);
        const ScratchDir scratch(options.dir);
        ::setenv("XDG_DATA_HOME", (scratch.path() / "data").c_str(), 1);
        // The same count and size for the server-side download source and the local upload source.
        const fs::path many = server->root() / "many";
        const fs::path source = scratch.path() / "source";
        makeFiles(many, options.count, options.size);
        makeFiles(source, options.count, options.size);
        const DelayProxyProcess proxy(server->port(), options.delayMs);
        // Made once, outside any timing, and kept for every run; it also serves as the engine's
        // planner.
        LayerConnection layer(*server, proxy.port());

        const std::string mirror = "mirror --parallel=" + std::to_string(options.parallel);
        double load[3] = {};
        // On failure the header shows a load of -1.
        if (::getloadavg(load, 3) < 0)
            load[0] = -1;
        std::printf(
            "%d files of %s, %d ms round trip through delay_proxy, %s, lftp with %d "
            "connections, load %.2f\n",
            options.count, tarvix::bench::sizeText(options.size).c_str(), 2 * options.delayMs,
            kindName(options.kind).c_str(), options.parallel, load[0]);
        EngineRun engine(*server, proxy.port(), static_cast<std::size_t>(options.parallel));
        const fs::path serverLog = server->workDir() / "vsftpd.log";
        std::map<std::string, int> engineDownVerbs, engineUpVerbs;
        std::vector<double> ourDown, lftpDown, ourUp, lftpUp, engineDown, engineUp;
        for (int run = 0; run < options.runs; ++run) {
            const fs::path ourTarget = scratch.path() / "our-down";
            const fs::path lftpTarget = scratch.path() / "lftp-down";
            const fs::path engineTarget = scratch.path() / "engine-down";
            // Targets are emptied so checkCopy sees only this run's files.
            for (const fs::path& target : {ourTarget, lftpTarget, engineTarget})
                fs::remove_all(target);
            for (const char* up : {"our-up", "lftp-up", "engine-up"})
                fs::remove_all(server->root() / up);
            // Only the batch and engine upload folders are created in advance; lftp-up is left
            // absent for mirror -R.
            fs::create_directories(server->root() / "our-up");
            fs::create_directories(server->root() / "engine-up");
            // The contender that goes first rotates.
            for (int turn = 0; turn < 3; ++turn) {
                // Rotates who goes first: run 0 is batch, engine, lftp; run 1 is engine, lftp,
                // batch; run 2 is lftp, batch, engine.
                const int who = (turn + run) % 3;
                if (who == 0) {
                    ourDown.push_back(layer.download("/many", ourTarget));
                    ourUp.push_back(layer.upload(source, "/our-up"));
                } else if (who == 1) {
                    // Log sizes before, between and after the engine's two transfers delimit the
                    // commands each one caused.
                    const std::uintmax_t before = sizeOf(serverLog);
                    engineDown.push_back(engine.download(layer.handle(), "/many", engineTarget));
                    const std::uintmax_t middle = sizeOf(serverLog);
                    engineUp.push_back(engine.upload(source, "/engine-up"));
                    // Only the first run's commands are kept for the breakdown.
                    if (run == 0) {
                        const std::uintmax_t after = sizeOf(serverLog);
                        engineDownVerbs = commandsBetween(serverLog, before, middle);
                        engineUpVerbs = commandsBetween(serverLog, middle, after);
                    }
                } else {
                    lftpDown.push_back(lftp(*server, proxy.port(),
                                            mirror + " /many " + quoted(lftpTarget.string())));
                    lftpUp.push_back(lftp(*server, proxy.port(),
                                          mirror + " -R " + quoted(source.string()) + " /lftp-up"));
                }
            }
            // Verification comes after all three contenders, so its time is in nobody's
            // measurement.
            checkCopy(many, ourTarget, options.count, "batch download");
            checkCopy(many, lftpTarget, options.count, "lftp download");
            checkCopy(many, engineTarget, options.count, "engine download");
            // The batch and engine uploads place the folder itself, named "source", inside the
            // target, whereas lftp's mirror -R copies its contents straight into lftp-up.
            checkCopy(source, server->root() / "engine-up" / "source", options.count,
                      "engine upload");
            checkCopy(source, server->root() / "our-up" / "source", options.count, "batch upload");
            checkCopy(source, server->root() / "lftp-up", options.count, "lftp upload");
            std::printf(
                "  run %d  download: batch %.2f s, engine %.2f s, lftp %.2f s   upload: batch "
                "%.2f s, engine %.2f s, lftp %.2f s\n",
                run + 1, ourDown.back(), engineDown.back(), lftpDown.back(), ourUp.back(),
                engineUp.back(), lftpUp.back());
            // Flushed so each run's line appears at once even when output is piped.
            std::fflush(stdout);
        }
        // Medians across runs, so one slow run does not set the result.
        const double down = median(ourDown), lDown = median(lftpDown);
        const double up = median(ourUp), lUp = median(lftpUp);
        // The goal counts as met at a ratio of 0.70 or below: 7.0 s for the batch against 10.0 s
        // for lftp gives exactly 0.70, which is met.
        std::printf("download batch %.2f s  lftp %s %.2f s  batch/lftp %.2f (goal <= 0.70: %s)\n",
                    down, mirror.c_str(), lDown, down / lDown,
                    down / lDown <= 0.7 ? "met" : "MISSED");
        std::printf(
            "upload   batch %.2f s  lftp %s -R %.2f s  batch/lftp %.2f (goal <= 0.70: %s)\n", up,
            mirror.c_str(), lUp, up / lUp, up / lUp <= 0.7 ? "met" : "MISSED");
        const double eDown = median(engineDown), eUp = median(engineUp);
        std::printf(
            "download engine (%d connections) %.2f s  engine/lftp %.2f (goal <= 0.70: %s)\n",
            options.parallel, eDown, eDown / lDown, eDown / lDown <= 0.7 ? "met" : "MISSED");
        std::printf(
            "upload   engine (%d connections) %.2f s  engine/lftp %.2f (goal <= 0.70: %s)\n",
            options.parallel, eUp, eUp / lUp, eUp / lUp <= 0.7 ? "met" : "MISSED");
        // Empty when the first run's log yielded no commands, and then the breakdown is skipped.
        if (!engineDownVerbs.empty()) {
            std::printf("engine download, run 1: %s\n",
                        perFile(engineDownVerbs, options.count).c_str());
            std::printf("engine upload,   run 1: %s\n",
                        perFile(engineUpVerbs, options.count).c_str());
        }
    } catch (const std::exception& e) {
        // Any failure, including a copy that differs, ends the benchmark with status 1 after the
        // measured lines printed so far.
        std::fprintf(stderr, "delay_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
