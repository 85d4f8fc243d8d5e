// Many small files over a link with a round trip (delay_proxy in front of a local server): a
// folder downloaded and uploaded as a batch does it today (planned, then item after item on the
// one connection) next to `lftp mirror --parallel=N` in the same run: seconds and the ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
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

using tarvix::bench::ChildProcess;
using tarvix::bench::DelayProxyProcess;
using tarvix::bench::lftpOpen;
using tarvix::bench::median;
using tarvix::bench::quoted;
using tarvix::bench::ScratchDir;
using tarvix::test::FtpTestServer;
using tarvix::test::ServerKind;
using tarvix::ui::BatchFailure;
using tarvix::ui::BatchItem;
using tarvix::ui::TransferBatch;
namespace fs = std::filesystem;
using namespace tarvix::net;

namespace {

struct Options {
    int count = 200;
    std::uint64_t size = 64 * 1024;
    int runs = 1;
    int delayMs = 20;
    int parallel = 4;
    ServerKind kind = ServerKind::Vsftpd;
    fs::path dir = "/dev/shm";
};

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: delay_bench [--count N] [--size S] [--runs R] [--delay-ms MS]\n"
                 "                   [--parallel P] [--dir PATH] [--server vsftpd|pyftpdlib]\n"
                 "  defaults: 200 files of 64K, 1 run, 20 ms each way (40 ms round trip),\n"
                 "  lftp with 4 connections, files in /dev/shm, vsftpd (needs root)\n");
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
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

void makeFiles(const fs::path& folder, int count, std::uint64_t size) {
    fs::create_directories(folder);
    std::mt19937_64 random(42);
    for (int i = 0; i < count; ++i) {
        std::string bytes(size, '\0');
        for (char& c : bytes)
            c = static_cast<char>(random());
        char name[32];
        std::snprintf(name, sizeof name, "f%05d.bin", i);
        std::ofstream(folder / name, std::ios::binary) << bytes;
    }
}

// Every file of `source` is in `copy` with the same bytes.
void checkCopy(const fs::path& source, const fs::path& copy, int count, const char* what) {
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

double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One connection through the proxy, logged in, passive, as the window holds it.
class LayerConnection {
public:
    LayerConnection(const FtpTestServer& server, int port) {
        session_ = InternetOpenA("delay_bench", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
        connection_ = InternetConnectA(session_, "127.0.0.1", static_cast<INTERNET_PORT>(port),
                                       server.user().c_str(), server.password().c_str(),
                                       INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0);
        if (!connection_)
            throw std::runtime_error("connect failed: " + std::to_string(GetLastError()));
    }
    ~LayerConnection() {
        if (connection_)
            InternetCloseHandle(connection_);
        if (session_)
            InternetCloseHandle(session_);
    }
    LayerConnection(const LayerConnection&) = delete;
    LayerConnection& operator=(const LayerConnection&) = delete;

    // Today's batch: the plan (folder listed or walked), then its items one after another.
    double download(const std::string& remote, const fs::path& local) {
        const auto start = std::chrono::steady_clock::now();
        std::vector<BatchItem> items;
        if (const auto failure = TransferBatch::planDownload(connection_, remote, local, items))
            fail("planning the download", *failure);
        runItems(items);
        return since(start);
    }
    double upload(const fs::path& local, const std::string& remoteFolder) {
        const auto start = std::chrono::steady_clock::now();
        std::vector<BatchItem> items;
        TransferBatch::planUpload(local.string(), remoteFolder, items);
        runItems(items);
        return since(start);
    }

private:
    void runItems(const std::vector<BatchItem>& items) {
        for (const BatchItem& item : items) {
            BatchFailure failure;
            if (!TransferBatch::run(connection_, item, FTP_TRANSFER_TYPE_BINARY, failure))
                fail(item.name, failure);
        }
    }
    [[noreturn]] static void fail(const std::string& what, const BatchFailure& failure) {
        throw std::runtime_error(what + ": " + failure.call + " " + std::to_string(failure.error) +
                                 " " + failure.detail);
    }

    HINTERNET session_ = 0;
    HINTERNET connection_ = 0;
};

// lftp through the proxy, timed by its own clock around `steps`, after its first login.
double lftp(const FtpTestServer& server, int port, const std::string& steps) {
    const std::string script = lftpOpen(server, port) + "cls -1 / > /dev/null\n!date +%s.%N\n" +
                               steps + "\n!date +%s.%N\n";
    const auto r = ChildProcess::run({"lftp"}, script, 600);
    if (r.exitCode != 0)
        throw std::runtime_error("lftp failed: " + r.errorOutput);
    std::istringstream lines(r.output);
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
        serverOptions.readOnlyFolder = false;
        const auto server = FtpTestServer::start(options.kind, serverOptions);
        const ScratchDir scratch(options.dir);
        ::setenv("XDG_DATA_HOME", (scratch.path() / "data").c_str(), 1);
        const fs::path many = server->root() / "many";
        const fs::path source = scratch.path() / "source";
        makeFiles(many, options.count, options.size);
        makeFiles(source, options.count, options.size);
        const DelayProxyProcess proxy(server->port(), options.delayMs);
        LayerConnection layer(*server, proxy.port());

        const std::string mirror = "mirror --parallel=" + std::to_string(options.parallel);
        double load[3] = {};
        if (::getloadavg(load, 3) < 0)
            load[0] = -1;
        std::printf(
            "%d files of %s, %d ms round trip through delay_proxy, %s, lftp with %d "
            "connections, load %.2f\n",
            options.count, tarvix::bench::sizeText(options.size).c_str(), 2 * options.delayMs,
            kindName(options.kind).c_str(), options.parallel, load[0]);
        std::vector<double> ourDown, lftpDown, ourUp, lftpUp;
        for (int run = 0; run < options.runs; ++run) {
            const fs::path ourTarget = scratch.path() / "our-down";
            const fs::path lftpTarget = scratch.path() / "lftp-down";
            fs::remove_all(ourTarget);
            fs::remove_all(lftpTarget);
            fs::remove_all(server->root() / "our-up");
            fs::remove_all(server->root() / "lftp-up");
            fs::create_directories(server->root() / "our-up");
            // The tool that goes first alternates.
            for (int turn = 0; turn < 2; ++turn) {
                if ((turn + run) % 2 == 0) {
                    ourDown.push_back(layer.download("/many", ourTarget));
                    ourUp.push_back(layer.upload(source, "/our-up"));
                } else {
                    lftpDown.push_back(lftp(*server, proxy.port(),
                                            mirror + " /many " + quoted(lftpTarget.string())));
                    lftpUp.push_back(lftp(*server, proxy.port(),
                                          mirror + " -R " + quoted(source.string()) + " /lftp-up"));
                }
            }
            checkCopy(many, ourTarget, options.count, "batch download");
            checkCopy(many, lftpTarget, options.count, "lftp download");
            checkCopy(source, server->root() / "our-up" / "source", options.count, "batch upload");
            checkCopy(source, server->root() / "lftp-up", options.count, "lftp upload");
            std::printf(
                "  run %d  download: batch %.2f s, lftp %.2f s   upload: batch %.2f s, "
                "lftp %.2f s\n",
                run + 1, ourDown.back(), lftpDown.back(), ourUp.back(), lftpUp.back());
            std::fflush(stdout);
        }
        const double down = median(ourDown), lDown = median(lftpDown);
        const double up = median(ourUp), lUp = median(lftpUp);
        std::printf("download batch %.2f s  lftp %s %.2f s  batch/lftp %.2f (goal <= 0.70: %s)\n",
                    down, mirror.c_str(), lDown, down / lDown,
                    down / lDown <= 0.7 ? "met" : "MISSED");
        std::printf(
            "upload   batch %.2f s  lftp %s -R %.2f s  batch/lftp %.2f (goal <= 0.70: %s)\n", up,
            mirror.c_str(), lUp, up / lUp, up / lUp <= 0.7 ? "met" : "MISSED");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "delay_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
