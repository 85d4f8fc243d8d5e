// 1 GiB download and upload over FTP with explicit TLS (vsftpd), through the internet layer and
// with curl, in the same run: MB/s and the ratio to curl.
#include <QElapsedTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchFiles.h"
#include "BenchText.h"
#include "BenchTools.h"
#include "ChildProcess.h"
#include "ProcessClock.h"
#include "platform/api/modWinInet.h"
#include "support/FtpTestServer.h"

using namespace tarvix::net;
using tarvix::bench::ChildProcess;
using tarvix::bench::curlLogin;
using tarvix::bench::mbps;
using tarvix::bench::median;
using tarvix::bench::ProcessClock;
using tarvix::bench::quoted;
using tarvix::bench::sameContent;
using tarvix::bench::writeRandomFile;
using tarvix::test::FtpTestServer;
using tarvix::test::ServerKind;
using tarvix::test::ServerOptions;
using tarvix::test::TlsKind;
namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "ftps_bench: %s\n", what.c_str());
    std::exit(1);
}

}  // namespace

// Reads the options, starts the server, then in each run downloads and uploads once through the
// layer and once with curl, and prints the medians at the end.
int main(int argc, char** argv) {
    std::uint64_t size = 1ULL << 30;
    int runs = 3;
    fs::path dir = "/dev/shm";
    // Each option takes the next argument as its value. An unknown option, or an option given last
    // with no value, prints the usage and returns 2. A --runs value below 1, or one atoi cannot
    // read, becomes 1.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--size" && i + 1 < argc)
            size = tarvix::bench::parseSize(argv[++i]);
        else if (arg == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--dir" && i + 1 < argc)
            dir = argv[++i];
        else {
            std::fprintf(stderr,
                         "usage: ftps_bench [--size S (1G)] [--runs R (3)] [--dir PATH "
                         "(/dev/shm)]\n");
            return 2;
        }
    }
    // The server's root lives where its temporary folder does.
    ::setenv("TMPDIR", dir.c_str(), 1);
    ServerOptions options;
    options.tls = TlsKind::Explicit;
    std::unique_ptr<FtpTestServer> server;
    try {
        server = FtpTestServer::start(ServerKind::Vsftpd, options);
    } catch (const std::exception& e) {
        fail(e.what());
    }
    // The server's certificate is signed by the run's own authority: both clients trust it,
    // neither skips the check.
    const std::string ca = server->caFile().string();
    ::setenv("TARVIX_CA_FILE", ca.c_str(), 1);
    // The client's files live under the server's work folder, so with the TMPDIR set above they
    // also end up under --dir.
    const fs::path scratch = server->workDir() / "client";
    fs::create_directories(scratch);
    // These are two separate files of size bytes each: the server serves the first for downloads,
    // and both clients upload the second.
    writeRandomFile(server->root() / "big.bin", size);
    writeRandomFile(scratch / "up.bin", size);

    // One session and one connection serve every run, so the layer's times leave out connect and
    // login. Each curl child logs in anew, and its time_total includes that.
    HINTERNET session = InternetOpenA("vb wininet", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    HINTERNET connection = InternetConnectA(session, ("ftpes://" + server->address()).c_str(), 0,
                                            server->user().c_str(), server->password().c_str(),
                                            INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0);
    if (!connection)
        fail("connect failed: " + std::to_string(GetLastError()));

    // The config reaches curl on stdin through -K -. With write-out, the total time in seconds is
    // all curl prints, and the lambda below parses that number.
    const std::string curlConfig = curlLogin(*server) + "ssl-reqd\ncacert = " + quoted(ca) + "\n" +
                                   // libcurl 7.88 loses TLS 1.3 uploads to vsftpd (curl 13556)
                                   "tls-max = 1.2\nwrite-out = \"%{time_total}\\n\"\n";
    const std::string base = "ftp://127.0.0.1:" + std::to_string(server->port()) + "/";
    std::vector<double> layerDown, curlDown, layerUp, curlUp;
    // Each call appends its own url, output or upload-file lines to the shared config. A nonzero
    // exit stops the run with curl's stderr.
    const auto curl = [&](const std::string& body) {
        const auto r = ChildProcess::run({"curl", "-s", "-S", "-K", "-"}, curlConfig + body, 600);
        if (r.exitCode != 0)
            fail("curl failed: " + r.errorOutput);
        return std::stod(r.output);
    };
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer clock;
        const fs::path local = scratch / "down.bin";
        // The local file is removed before each download, so neither client writes over a file
        // left by the previous transfer.
        fs::remove(local);
        clock.start();
        if (!FtpGetFileA(connection, "big.bin", local.c_str(), 0, 0, FTP_TRANSFER_TYPE_BINARY, 0))
            fail("download failed: " + std::to_string(GetLastError()));
        layerDown.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e9);
        // Content is compared only in the first run; later runs are timed and not checked.
        if (run == 0 && !sameContent(local, server->root() / "big.bin"))
            fail("the layer's download differs");
        fs::remove(local);
        curlDown.push_back(curl("url = " + quoted(base + "big.bin") +
                                "\noutput = " + quoted(local.string()) + "\n"));

        // The same timer is restarted for the upload, so its figure covers only the FtpPutFileA
        // call.
        clock.restart();
        if (!FtpPutFileA(connection, (scratch / "up.bin").c_str(), "up-layer.bin",
                         FTP_TRANSFER_TYPE_BINARY, 0))
            fail("upload failed: " + std::to_string(GetLastError()));
        layerUp.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e9);
        // The layer's upload is checked against the source only in run 0. curl writes to a
        // different name, up-curl.bin, so it never overwrites the file checked here, and its
        // uploads are never compared.
        if (run == 0 && !sameContent(scratch / "up.bin", server->root() / "up-layer.bin"))
            fail("the layer's upload differs");
        curlUp.push_back(curl("upload-file = " + quoted((scratch / "up.bin").string()) +
                              "\nurl = " + quoted(base + "up-curl.bin") + "\n"));
    }
    // The connection is closed before the session it was made from.
    InternetCloseHandle(connection);
    InternetCloseHandle(session);

    std::printf("FTPS (AUTH TLS, TLS 1.2, vsftpd on 127.0.0.1), %s, %d runs, medians; load %s\n",
                tarvix::bench::sizeText(size).c_str(), runs, ProcessClock::loadAverage().c_str());
    // Each ratio divides curl's median time by the layer's, which equals the layer's MB/s over
    // curl's. For example, curl at 4.0 s and the layer at 3.2 s give 1.25, "goal met". A tie at
    // exactly 1.0 also counts as met.
    const double down = median(curlDown) / median(layerDown);
    const double up = median(curlUp) / median(layerUp);
    std::printf("download  layer %7.1f MB/s   curl %7.1f MB/s   layer/curl %.2f  %s\n",
                mbps(size, median(layerDown)), mbps(size, median(curlDown)), down,
                down >= 1.0 ? "goal met" : "goal missed");
    std::printf("upload    layer %7.1f MB/s   curl %7.1f MB/s   layer/curl %.2f  %s\n",
                mbps(size, median(layerUp)), mbps(size, median(curlUp)), up,
                up >= 1.0 ? "goal met" : "goal missed");
    return 0;
}
