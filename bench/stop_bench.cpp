// How soon the internet layer gives up: a name that cannot resolve, the time-outs on servers that
// say nothing, and a cancel in the middle of a transfer (FTP, and SFTP when run as root). The
// tests check what each of these ends with; how long it takes is measured here, where a loaded
// machine cannot turn it into a failure.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BenchFiles.h"
#include "BenchText.h"
#include "platform/api/modWinInet.h"
#include "support/LoopbackPort.h"
#include "support/ScriptedFtpServer.h"
#include "support/SshTestServer.h"
#include "support/WaitUntil.h"

using tarvix::bench::median;
using tarvix::bench::ScratchDir;
using tarvix::test::ScriptedFtpServer;
using tarvix::test::SshTestServer;
namespace fs = std::filesystem;
using namespace tarvix::net;
using Clock = std::chrono::steady_clock;

namespace {

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: stop_bench [--runs R]\n"
                 "  --runs R   runs of each case; median and slowest are printed (default 5)\n"
                 "The SFTP cancel needs root (the sshd test server adds a user for the run).\n");
    // Status 2 for bad arguments, separate from 1 for a failed case or setup.
    std::exit(2);
}

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A session with its time-outs; closed on destruction.
class Session {
public:
    // The handle from InternetOpenA is stored as is; every later call goes through it.
    Session() {
        handle_ = InternetOpenA("vb wininet", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    }
    ~Session() { InternetCloseHandle(handle_); }
    // Copying is removed because a copy would close the same handle twice.
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    HINTERNET handle() const { return handle_; }
    // Passes the address and size of the DWORD, as InternetSetOptionA takes numeric options.
    void setTimeout(DWORD option, DWORD ms) { InternetSetOptionA(handle_, option, &ms, sizeof ms); }
    HINTERNET connect(const std::string& server, const std::string& user,
                      const std::string& password) const {
        return InternetConnectA(handle_, server.c_str(), INTERNET_INVALID_PORT_NUMBER, user.c_str(),
                                password.c_str(), INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0);
    }

private:
    HINTERNET handle_ = 0;
};

// A connect that must fail with `expected`; returns its milliseconds.
double failingConnect(const std::string& server, DWORD timeoutOption, DWORD expected) {
    // With a nonzero option, a 1000 ms limit is set; with 0, the session keeps its default
    // time-outs.
    Session session;
    if (timeoutOption)
        session.setTimeout(timeoutOption, 1000);
    const auto start = Clock::now();
    // A non-null handle means the connect worked, which this case treats as failure.
    if (session.connect(server, "tester", "secret") != 0)
        throw std::runtime_error("connected to " + server);
    // The time is taken straight after the call returns, so the error check is left out of it.
    const double ms = millisecondsSince(start);
    // The error must be the expected one. A .invalid name that ended in a time-out would throw
    // here, not count as fast.
    if (GetLastError() != expected)
        throw std::runtime_error(server + ": error " + std::to_string(GetLastError()));
    return ms;
}

// Starts a download on a thread of its own, cancels it once it has begun (`begun` says when;
// without it, once bytes have come) and returns the milliseconds from the cancel to the call's
// return.
double cancelledDownload(const Session& session, HINTERNET connection, const std::string& remote,
                         const fs::path& local, std::function<bool()> begun = {}) {
    std::atomic<bool> returned{false};
    std::atomic<bool> moved{false};
    std::atomic<DWORD> error{0};
    Clock::time_point end;
    // By default, the download counts as begun once the progress callback has seen at least one
    // byte.
    if (!begun)
        begun = [&] { return moved.load(); };
    std::thread worker([&] {
        // Installed inside the worker, because the callback is set per thread. Returning true lets
        // the transfer go on.
        SetThreadProgressCallback([&](std::uint64_t done, std::uint64_t) {
            if (done > 0)
                moved = true;
            return true;
        });
        if (!FtpGetFileA(connection, remote.c_str(), local.c_str(), 0, 0, FTP_TRANSFER_TYPE_BINARY,
                         0))
            error = GetLastError();
        // end is written before returned becomes true, and the join below orders it before the
        // main thread reads it.
        end = Clock::now();
        returned = true;
        SetThreadProgressCallback({});
    });
    // Stops waiting once the download has begun, or has already returned without a cancel. If
    // waitUntil gives up, started is false and the check below throws.
    const bool started = tarvix::test::waitUntil([&] { return begun() || returned; });
    const auto cancelled = Clock::now();
    // The cancel goes to the session handle from this thread while the transfer runs on the
    // worker.
    InternetCancelRequests(session.handle());
    worker.join();
    if (!started || error != ERROR_INTERNET_OPERATION_CANCELLED)
        throw std::runtime_error("the download was not cancelled: " + std::to_string(error));
    // For example, a cancel taken at 100 ms and a return at 130 ms give 30 ms.
    return std::chrono::duration<double, std::milli>(end - cancelled).count();
}

// A table row: its label, the limit the slowest run must stay under, and the measurement, which
// returns milliseconds for one run.
struct Case {
    const char* what;
    double goalMs;
    std::function<double()> measure;
};

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    for (int i = 1; i < argc; ++i) {
        // Each run count must fall within the bounds 1 to 1000 passed to parseCount; anything else
        // gets the usage.
        if (std::string(argv[i]) == "--runs" && i + 1 < argc)
            runs = tarvix::bench::parseCount(argv[++i], 1, 1000);
        else
            usage();
    }
    try {
        const ScratchDir scratchDir("/tmp");
        const fs::path& scratch = scratchDir.path();
        ::setenv("XDG_CACHE_HOME", (scratch / "cache").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
        SetThreadTrustCallback([](const TrustQuestion&) { return true; });
        // Each cancelled download goes to a folder of its own, so none resumes an earlier one.
        int downloads = 0;
        const auto freshFolder = [&] {
            const fs::path folder = scratch / std::to_string(++downloads);
            fs::create_directories(folder);
            return folder;
        };

        // Each scripted server follows the script named here, for the cases below.
        const auto neverAnswers = ScriptedFtpServer::start("never-answers");
        const auto silentAfterLogin = ScriptedFtpServer::start("silent-after-login");
        const auto stallData = ScriptedFtpServer::start("stall-data");
        // Listens, never accepts: an SSH connect that gets no greeting.
        const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zeroed address has port 0, so the kernel picks a free port, which getsockname reads
        // back.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(silent, 1);
        socklen_t length = sizeof address;
        ::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
        const std::string silentSftp =
            "sftp://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

        std::unique_ptr<SshTestServer> sshd;
        // The sshd test server needs root, so without it the SFTP cancel case is not added.
        if (::geteuid() == 0) {
            sshd = SshTestServer::start();
            tarvix::bench::writeRandomFile(sshd->home() / "big.bin", 256ULL << 20);
            sshd->giveToUser(sshd->home());
        }

        std::vector<Case> cases = {
            {"reserved .invalid name fails", 1000,
             [] {
                 // The .invalid top-level name never resolves, so this times a name-lookup failure
                 // with no server involved.
                 return failingConnect("no-such-host.invalid", 0, ERROR_INTERNET_NAME_NOT_RESOLVED);
             }},
            {"FTP connect time-out 1 s, no greeting", 5000,
             [&] {
                 return failingConnect(neverAnswers->address(), INTERNET_OPTION_CONNECT_TIMEOUT,
                                       ERROR_INTERNET_TIMEOUT);
             }},
            {"FTP receive time-out 1 s, no greeting", 5000,
             [&] {
                 // The same silent server as the case above, now with the receive time-out, which
                 // must also end in ERROR_INTERNET_TIMEOUT.
                 return failingConnect(neverAnswers->address(), INTERNET_OPTION_RECEIVE_TIMEOUT,
                                       ERROR_INTERNET_TIMEOUT);
             }},
            {"FTP receive time-out 1 s, silent after login", 5000,
             [&] {
                 return failingConnect(silentAfterLogin->address(), INTERNET_OPTION_RECEIVE_TIMEOUT,
                                       ERROR_INTERNET_TIMEOUT);
             }},
            {"SFTP connect time-out 1 s, no greeting", 10000,
             [&] {
                 // The SSH connect through the listening but never-accepting socket has a 10 s
                 // goal, higher than FTP's.
                 return failingConnect(silentSftp, INTERNET_OPTION_CONNECT_TIMEOUT,
                                       ERROR_INTERNET_TIMEOUT);
             }},
            {"FTP cancel of a stalled download", 500,
             [&] {
                 Session session;
                 const HINTERNET connection =
                     session.connect(stallData->address(), "tester", "secret");
                 if (!connection)
                     throw std::runtime_error("cannot log in to the stalling server");
                 // The server stalls once the data connection is open.
                 const std::size_t before = stallData->commandLog().size();
                 return cancelledDownload(
                     session, connection, "hello.txt", freshFolder() / "hello.txt", [&] {
                         const auto log = stallData->commandLog();
                         // rfind with position 0 only matches at the start, so this is a prefix
                         // test for RETR.
                         return log.size() > before && log.back().rfind("RETR", 0) == 0;
                     });
             }},
        };
        if (sshd) {
            // This case uses the default begun test, so the cancel comes after the first bytes of
            // the 256 MiB file.
            cases.push_back({"SFTP cancel in a 256 MiB download", 2000, [&] {
                                 Session session;
                                 const HINTERNET connection = session.connect(
                                     sshd->address(), sshd->user(), sshd->password());
                                 if (!connection)
                                     throw std::runtime_error("cannot log in to sshd");
                                 return cancelledDownload(session, connection, "big.bin",
                                                          freshFolder() / "big.bin");
                             }});
        }

        std::printf("%-48s %10s %10s %8s\n", "case (ms)", "median", "slowest", "goal");
        bool allMet = true;
        for (const Case& c : cases) {
            std::vector<double> ms;
            for (int run = 0; run < runs; ++run)
                ms.push_back(c.measure());
            // The goal is judged on the slowest run, not the median. Runs of 120, 140 and 600 ms
            // against 500 are marked MISSED even with a median of 140.
            const double slowest = *std::max_element(ms.begin(), ms.end());
            const bool met = slowest < c.goalMs;
            allMet = allMet && met;
            std::printf("%-48s %10.0f %10.0f %7s%s\n", c.what, median(ms), slowest,
                        ("<" + std::to_string(int(c.goalMs))).c_str(), met ? "" : "  MISSED");
        }
        if (!sshd)
            std::printf("(SFTP cancel left out: needs root)\n");
        std::printf("%s\n", allMet ? "all goals met" : "a goal was missed");
        ::close(silent);
        SetThreadTrustCallback({});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "stop_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
