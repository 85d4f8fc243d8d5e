// 1 GiB download and upload over SFTP through the internet layer, next to OpenSSH's own `sftp`
// against the same local sshd in the same run: MB/s and the ratio of the two.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "BenchFiles.h"
#include "BenchText.h"
#include "ChildProcess.h"
#include "DelayProxyProcess.h"
#include "ProcessClock.h"
#include "platform/api/modWinInet.h"
#include "support/SshTestServer.h"

using tarvix::bench::ChildProcess;
using tarvix::bench::DelayProxyProcess;
using tarvix::bench::mbps;
using tarvix::bench::median;
using tarvix::bench::ProcessClock;
using tarvix::bench::ScratchDir;
using tarvix::bench::writeRandomFile;
using tarvix::test::SshTestServer;
namespace fs = std::filesystem;
using namespace tarvix::net;

namespace {

// The defaults are 1 GiB, three runs, /dev/shm and no proxy.
struct Options {
    std::uint64_t size = 1ULL << 30;
    int runs = 3;
    fs::path dir = "/dev/shm";
    int delayMs = 0;  // one way, through delay_proxy; 0: straight to sshd
};

// Also reached on any argument parse() does not know. Exits with status 2, separate from the 1
// used for runtime failures.
[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: sftp_bench [--size S] [--runs R] [--dir PATH] [--delay-ms MS]\n"
                 "  --size S   file size (default 1G)\n"
                 "  --runs R   runs; medians are printed (default 3)\n"
                 "  --dir PATH where the server's and the local files live (default /dev/shm)\n"
                 "  --delay-ms MS  both sides go through delay_proxy, MS late each way\n"
                 "                 (20 for a 40 ms round trip; default 0: no proxy)\n"
                 "Needs root: the sshd test server adds a user for the run.\n");
    std::exit(2);
}

// Every option takes a value, so any argument in last position gets the usage, even a known
// option. --delay-ms is passed to parseCount with the bounds 0 and 1000.
Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            usage();
        if (arg == "--size")
            options.size = tarvix::bench::parseSize(argv[++i]);
        else if (arg == "--runs")
            options.runs = std::stoi(argv[++i]);
        else if (arg == "--dir")
            options.dir = argv[++i];
        else if (arg == "--delay-ms")
            options.delayMs = tarvix::bench::parseCount(argv[++i], 0, 1000);
        else
            usage();
    }
    return options;
}

// Measured on the steady clock, so changes to the wall-clock time during a transfer do not skew
// the figure.
double seconds(const std::chrono::steady_clock::time_point& start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Wall and CPU seconds of one transfer: on a busy machine the CPU time per byte is the steadier
// figure.
struct Timing {
    double wall = 0;
    double cpu = 0;
};

// Connect, log in and transfer one file through the layer, as the window's handlers do.
Timing layerTransfer(const SshTestServer& server, int port, bool download,
                     const std::string& remote, const std::string& local) {
    // Both clocks start before the session opens, so connect and login count, as the printed
    // header says.
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = ProcessClock::cpuSeconds();
    HINTERNET session = InternetOpenA("vb wininet", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    HINTERNET connection =
        InternetConnectA(session, ("sftp://127.0.0.1:" + std::to_string(port)).c_str(),
                         INTERNET_INVALID_PORT_NUMBER, server.user().c_str(),
                         server.password().c_str(), INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0);
    if (!connection)
        throw std::runtime_error("connect failed: " + std::to_string(GetLastError()));
    const BOOL ok = download ? FtpGetFileA(connection, remote.c_str(), local.c_str(), 0, 0,
                                           FTP_TRANSFER_TYPE_BINARY, 0)
                             : FtpPutFileA(connection, local.c_str(), remote.c_str(),
                                           FTP_TRANSFER_TYPE_BINARY, 0);
    // The error is read before the handles are closed, so the close calls cannot replace it.
    const DWORD error = GetLastError();
    InternetCloseHandle(connection);
    InternetCloseHandle(session);
    if (!ok)
        throw std::runtime_error("transfer failed: " + std::to_string(error));
    // CPU time is read from this process, so it counts the layer's own work. For OpenSSH the
    // figures come from the child run instead.
    return {seconds(start), ProcessClock::cpuSeconds() - cpuStart};
}

// The same through OpenSSH's sftp with the user's key (it takes no password in batch mode).
Timing opensshTransfer(const SshTestServer& server, int port, bool download,
                       const std::string& remote, const std::string& local) {
    // A one-line batch script, fed to sftp on stdin through -b -.
    const std::string command =
        download ? "get " + remote + " " + local + "\n" : "put " + local + " " + remote + "\n";
    // The key comes from the client home the server set up. BatchMode stops any prompt. The host
    // key is neither checked nor recorded, and only errors are logged, so a normal run gives no
    // stderr.
    const auto result = ChildProcess::run(
        {"sftp", "-q", "-b", "-", "-P", std::to_string(port), "-i",
         (server.clientHome() / ".ssh" / "id_ed25519").string(), "-o", "BatchMode=yes", "-o",
         "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR",
         server.user() + "@127.0.0.1"},
        command);
    if (result.exitCode != 0)
        throw std::runtime_error("sftp failed: " + result.errorOutput);
    return {result.seconds, result.cpuSeconds};
}

// Wall and CPU seconds are kept in separate vectors, so each gets its own median.
struct Figures {
    std::vector<double> wall, cpu;
    void add(const Timing& timing) {
        wall.push_back(timing.wall);
        cpu.push_back(timing.cpu);
    }
};

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    try {
        // The server's scratch folder (and the user's home in it) goes where the files should be.
        ::setenv("TMPDIR", options.dir.c_str(), 1);
        const auto server = SshTestServer::start();
        const ScratchDir scratchDir(options.dir);
        const fs::path& scratch = scratchDir.path();
        ::setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
        ::setenv("HOME", server->clientHome().c_str(), 1);
        // Every host-key question the layer raises on this thread is accepted, since the throwaway
        // server's key is never stored beforehand.
        SetThreadTrustCallback([](const TrustQuestion&) { return true; });

        const fs::path source = server->home() / "source.bin";
        writeRandomFile(source, options.size);
        writeRandomFile(scratch / "upload.bin", options.size);
        // Called after source.bin is written, so the file is in the home handed to the run's user.
        server->giveToUser(server->home());

        // The proxy only runs when delayMs is above 0. Both clients then use its port, so they pay
        // the same delay. For example, 20 gives the 40 ms round trip printed in the header as 2 *
        // delayMs.
        std::optional<DelayProxyProcess> proxy;
        if (options.delayMs > 0)
            proxy.emplace(server->port(), options.delayMs);
        const int port = proxy ? proxy->port() : server->port();

        Figures layerDown, sshDown, layerUp, sshUp;
        for (int run = 0; run < options.runs; ++run) {
            // Each run goes layer down, sftp down, layer up, sftp up. Each output is removed
            // before the other client writes the same path, so neither meets an existing file.
            const std::string local = (scratch / "down.bin").string();
            layerDown.add(layerTransfer(*server, port, true, source.string(), local));
            fs::remove(local);
            sshDown.add(opensshTransfer(*server, port, true, source.string(), local));
            fs::remove(local);
            const std::string up = (scratch / "upload.bin").string();
            const std::string target = (server->home() / "target.bin").string();
            layerUp.add(layerTransfer(*server, port, false, target, up));
            fs::remove(target);
            sshUp.add(opensshTransfer(*server, port, false, target, up));
            fs::remove(target);
        }
        // The header shows sshd's own port even when the clients went through the proxy.
        std::printf(
            "SFTP against OpenSSH's sshd on 127.0.0.1:%d, %s, %d runs, medians, "
            "connect and login included, %d ms round trip\n",
            server->port(), tarvix::bench::sizeText(options.size).c_str(), options.runs,
            2 * options.delayMs);
        // The ratio uses wall-time medians in MB/s: 300 against 250 prints 1.20. The CPU columns
        // are median seconds, not per byte.
        auto line = [&](const char* what, const Figures& layer, const Figures& openssh) {
            const double ours = mbps(options.size, median(layer.wall));
            const double theirs = mbps(options.size, median(openssh.wall));
            std::printf(
                "%-9s layer %7.1f MB/s (%.2f s CPU)   OpenSSH sftp %7.1f MB/s (%.2f s CPU)"
                "   layer/sftp %.2f\n",
                what, ours, median(layer.cpu), theirs, median(openssh.cpu), ours / theirs);
        };
        line("download", layerDown, sshDown);
        line("upload", layerUp, sshUp);
        // Only cleared on the success path; after an exception the process ends anyway.
        SetThreadTrustCallback({});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sftp_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
