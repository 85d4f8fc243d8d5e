// Comparing a large tree pair: FolderCompare::run next to `lftp mirror --dry-run` over the same
// local folder and server folder, on loopback and through delay_proxy, on pyftpdlib (MLSD),
// vsftpd (LIST only) and OpenSSH's sshd (SFTP); then a pair with a few files changed: the plans
// of both, and what the transfer engine moves for ours.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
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
#include "support/SshTestServer.h"
#include "transfer/engine/TransferEngine.h"
#include "transfer/sync/FolderCompare.h"

using tarvix::bench::ChildProcess;
using tarvix::bench::DelayProxyProcess;
using tarvix::bench::median;
using tarvix::bench::quoted;
using tarvix::bench::ScratchDir;
using tarvix::test::FtpTestServer;
using tarvix::test::ServerKind;
using tarvix::test::SshTestServer;
using tarvix::ui::BatchFailure;
using tarvix::ui::BatchItem;
using tarvix::ui::FolderCompare;
using tarvix::ui::SyncAction;
using tarvix::ui::SyncOptions;
using tarvix::ui::SyncPlan;
using tarvix::ui::TransferEngine;
namespace fs = std::filesystem;
using namespace tarvix::net;
using Direction = SyncOptions::Direction;

namespace {

// Settings of one run, filled by parse; the defaults compare 100 x 100 = 10,000 files on each
// side.
struct Options {
    int folders = 100;
    int files = 100;  // in each folder
    // How many picks changedFiles draws; repeated picks collapse, so fewer distinct files may
    // change. 0 skips checkChanged entirely.
    int changed = 37;
    int runs = 3;
    int delayRuns = 3;  // through the proxy, where one LIST-only run takes minutes
    int delayMs = 20;   // one way; 0 leaves the proxy out
    // Sessions FolderCompare and the transfer engine open; lftp's --parallel follows it unless
    // lftpParallel is set.
    int connections = 4;
    // lftp's --parallel; 0: as many as ours. 1 is lftp's default (`mirror --dry-run` as it is).
    int lftpParallel = 0;
    // Run in this order, each against a fresh server in its own scratch folder.
    std::vector<std::string> servers{"pyftpdlib", "vsftpd", "sftp"};
    // Also becomes TMPDIR in main, so lftp's clock and script files and the scratch tree land
    // here.
    fs::path dir = "/dev/shm";
};

[[noreturn]] void usage() {
    std::fprintf(
        stderr,
        "usage: compare_bench [--folders N] [--files N] [--changed N] [--runs R]\n"
        "                     [--delay-runs R] [--delay-ms MS] [--connections C] [--dir PATH]\n"
        "                     [--lftp-parallel P]\n"
        "                     [--server pyftpdlib|vsftpd|sftp|all]\n"
        "  defaults: 100 folders of 100 files, 37 changed, 3 runs (through the proxy too),\n"
        "  20 ms each way (0: loopback only), 4 connections for both, files in /dev/shm, all "
        "servers\n"
        "  (vsftpd and sshd need root)\n");
    std::exit(2);
}

// Resolves the 0 default: with lftpParallel 0 and 4 connections lftp gets --parallel=4; with
// --lftp-parallel 1 it gets 1 whatever the connections.
int lftpParallel(const Options& options) {
    return options.lftpParallel > 0 ? options.lftpParallel : options.connections;
}

// Arguments come strictly in flag/value pairs. A flag without a value, an unknown flag or an
// unknown server name calls usage, which exits with status 2.
Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Checked before reading the value, so a trailing flag never reads past argv.
        if (i + 1 >= argc)
            usage();
        const std::string v = argv[++i];
        if (a == "--folders")
            o.folders = tarvix::bench::parseCount(v, 1, 10000);
        else if (a == "--files")
            o.files = tarvix::bench::parseCount(v, 1, 10000);
        else if (a == "--changed")
            o.changed = tarvix::bench::parseCount(v, 0, 1000);
        else if (a == "--runs")
            o.runs = tarvix::bench::parseCount(v, 1, 100);
        else if (a == "--delay-runs")
            o.delayRuns = tarvix::bench::parseCount(v, 1, 100);
        else if (a == "--delay-ms")
            o.delayMs = tarvix::bench::parseCount(v, 0, 1000);
        else if (a == "--connections")
            o.connections = tarvix::bench::parseCount(v, 1, 20);
        else if (a == "--lftp-parallel")
            o.lftpParallel = tarvix::bench::parseCount(v, 1, 20);
        else if (a == "--dir")
            o.dir = v;
        else if (a == "--server" && v == "all")
            o.servers = {"pyftpdlib", "vsftpd", "sftp"};
        else if (a == "--server" && (v == "pyftpdlib" || v == "vsftpd" || v == "sftp"))
            o.servers = {v};
        else
            usage();
    }
    // Checked after all flags, since changed depends on both sizes; e.g. --folders 2 --files 3
    // allows at most 6.
    if (o.changed > o.folders * o.files)
        usage();
    return o;
}

// Elapsed seconds since start, as a fraction, on the monotonic clock.
double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Sets access and modification time to the same whole second; flags 0 follows a symlink to its
// target.
void setTime(const fs::path& file, std::time_t seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    if (::utimensat(AT_FDCWD, file.c_str(), times, 0) != 0)
        throw std::runtime_error("cannot set the time of " + file.string());
}

// The tree both sides hold: folders d000.. of files f000.bin.., each file its own size and time.
class Tree {
public:
    // The base time is fixed once here, so every path, size and time below depends only on k and
    // stays the same on both sides and across calls.
    Tree(int folders, int files) : folders_(folders), files_(files) {
        // Ten days back, at 40 s past a minute: within vsftpd's half year of HH:MM listings.
        const std::time_t now = std::time(nullptr);
        // Drops the seconds past the minute and adds 40: with now % 60 == 17, base_ lands 23 s
        // later than ten days ago and 40 s past a minute.
        base_ = now - 10 * 86400 - now % 60 + 40;
    }
    int count() const { return folders_ * files_; }
    std::string path(int k) const {
        char name[32];
        // k / files_ picks the folder and k % files_ the file: with 100 files, k = 1234 gives
        // "d012/f034.bin".
        std::snprintf(name, sizeof name, "d%03d/f%03d.bin", k / files_, k % files_);
        return name;
    }
    // Sizes run from 1 to 3000 bytes: k = 1 gives 7919 % 3000 + 1 = 1920.
    std::uint64_t size(int k) const { return static_cast<std::uint64_t>(k) * 7919 % 3000 + 1; }
    // A minute apart and 10..39 s past it: a change of 10 s stays within the listed minute.
    std::time_t time(int k) const { return base_ - std::time_t{k} * 60 - k % 30; }

    // Removes root first, so a rebuilt tree holds only this tree's files; folders are made before
    // any file is written into them.
    void make(const fs::path& root) const {
        fs::remove_all(root);
        for (int d = 0; d < folders_; ++d) {
            char name[16];
            std::snprintf(name, sizeof name, "d%03d", d);
            fs::create_directories(root / name);
        }
        // 3000 bytes covers the largest size, so each file is a prefix of this buffer.
        const std::string bytes(3000, 'x');
        for (int k = 0; k < count(); ++k) {
            const fs::path file = root / path(k);
            std::ofstream(file, std::ios::binary)
                .write(bytes.data(), static_cast<std::streamsize>(size(k)));
            // The temporary stream above closes at the end of its statement, so the time is set
            // after the last write and the write cannot move it.
            setTime(file, time(k));
        }
    }

    // The files `changed` touches: spread over the tree, each once.
    std::vector<int> changedFiles(int changed) const {
        // Step 2711 spreads consecutive picks over the tree: with 10,000 files, i = 0 gives 13 and
        // i = 1 gives 2724.
        std::vector<int> picks;
        for (int i = 0; i < changed; ++i)
            picks.push_back(static_cast<int>((std::int64_t{i} * 2711 + 13) % count()));
        // Sorting then unique drops repeats, so each file is changed once and the caller compares
        // sets of distinct paths.
        std::sort(picks.begin(), picks.end());
        picks.erase(std::unique(picks.begin(), picks.end()), picks.end());
        return picks;
    }
    // One in three grows by a byte, one `round` hours newer, one 10 x `round` s newer (the same
    // listed minute): a second round differs from the first.
    void change(const fs::path& root, const std::vector<int>& picks, int round) const {
        // The kind of change follows the pick's position i, not the file index k.
        for (std::size_t i = 0; i < picks.size(); ++i) {
            const int k = picks[i];
            const fs::path file = root / path(k);
            if (i % 3 == 0) {
                // Appends one byte, then restores the original time, so only the size differs.
                std::ofstream(file, std::ios::binary | std::ios::app) << 'y';
                setTime(file, time(k));
            } else {
                // Round 1 moves times by 3600 s or 10 s, round 2 by 7200 s or 20 s, so the upload
                // round differs from what the download round left.
                setTime(file, time(k) + (i % 3 == 1 ? 3600 : 10) * round);
            }
        }
    }

private:
    int folders_;
    int files_;
    // Set in the constructor; every time(k) is measured from it.
    std::time_t base_ = 0;
};

// A server to compare against, as both clients reach it.
struct Target {
    std::string name;
    fs::path serverTree;     // on the server's disk
    std::string remoteTree;  // as the server shows it
    std::string user;
    std::string password;
    int port = 0;  // the server's own
    bool sftp = false;
    // Called fresh each time, so a later call includes commands logged since an earlier one;
    // callers index into it with logSize.
    std::function<std::vector<std::string>()> commands;  // empty: the server logs none
    // Set only for SFTP, where files written as another user must be handed to the login user
    // before it can see or change them.
    std::function<void()> giveToUser;                    // after the tree changed on disk
};

std::string engineServer(const Target& target, int port) {
    return (target.sftp ? "sftp://127.0.0.1:" : "127.0.0.1:") + std::to_string(port);
}

// Builds engine and comparer settings from the target, with the port given separately so the
// proxy's port can stand in for the server's.
TransferEngine::Settings settingsFor(const Target& target, int port, int connections) {
    TransferEngine::Settings s;
    s.server = engineServer(target, port);
    s.user = target.user;
    s.password = target.password;
    s.connections = static_cast<std::size_t>(connections);
    return s;
}

// An SFTP host key is asked about once per address; later connections (the comparer's) know it.
void trustOnce(const Target& target, int port) {
    // Answers yes to every trust question on this thread only; the callback is cleared again
    // before any throw below.
    SetThreadTrustCallback([](const TrustQuestion&) { return true; });
    const HINTERNET session =
        InternetOpenA("compare_bench", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    const HINTERNET connection =
        InternetConnectA(session, engineServer(target, port).c_str(), INTERNET_INVALID_PORT_NUMBER,
                         target.user.c_str(), target.password.c_str(), INTERNET_SERVICE_FTP,
                         INTERNET_FLAG_PASSIVE, 0);
    // Read right after connecting, before the closing calls can overwrite the error.
    const DWORD error = GetLastError();
    if (connection)
        InternetCloseHandle(connection);
    InternetCloseHandle(session);
    SetThreadTrustCallback({});
    if (!connection)
        throw std::runtime_error("cannot log in to " + target.name + ": " + std::to_string(error));
}

// One comparison's plan and the seconds FolderCompare::run took.
struct Timed {
    double seconds = 0;
    SyncPlan plan;
};

// Only run is timed, not building the comparer. A failure throws with the failed call, its error
// number and detail, ending the whole bench in main.
Timed compare(const Target& target, int port, int connections, const fs::path& local,
              Direction direction) {
    SyncOptions options;
    options.direction = direction;
    FolderCompare comparer(settingsFor(target, port, connections), local.string(),
                           target.remoteTree, options);
    Timed timed;
    const auto start = std::chrono::steady_clock::now();
    const auto failure = comparer.run(timed.plan);
    timed.seconds = since(start);
    if (failure)
        throw std::runtime_error("FolderCompare on " + target.name + ": " + failure->call + " " +
                                 std::to_string(failure->error) + " " + failure->detail);
    return timed;
}

// lftp's dry run: the paths it would transfer, below the pair, and the other lines' verbs.
struct LftpRun {
    double seconds = 0;
    // Paths relative to the pair's root, or "(elsewhere)" when a source lies outside it.
    std::set<std::string> transfers;
    // Counts of each non-transfer line's first word, such as directory creations.
    std::map<std::string, int> otherVerbs;
};

// Debian's lftp with the other benchmarks' settings (no TLS attempt, one retry, a 30 s time-out);
// over SFTP its ssh takes any host key (the comparer was told to trust it too).
std::string lftpScript(const Target& target, int port) {
    // cmd:fail-exit makes lftp quit on the first failing command, so a failure shows in its exit
    // code.
    std::string script =
        "set cmd:fail-exit yes\nset net:max-retries 1\nset net:timeout 30\nset ftp:ssl-allow no\n";
    if (target.sftp)
        script +=
            "set sftp:connect-program \"ssh -a -x -o StrictHostKeyChecking=no -o "
            "UserKnownHostsFile=/dev/null -o LogLevel=ERROR\"\n";
    // User and password go to -u as one quoted "user,password" argument.
    script += "open -u " + quoted(target.user + "," + target.password) + " " +
              (target.sftp ? "sftp://" : "ftp://") + "127.0.0.1:" + std::to_string(port) + "\n";
    return script;
}

// Timed by lftp's own clock: from before its first connection (open connects lazily) to the end
// of the mirror, as FolderCompare::run is timed from before its logins.
LftpRun lftpDryRun(const Target& target, int port, int connections, const fs::path& local,
                   Direction direction) {
    // The clock and the dry run go to files (--script is --dry-run into a file): lftp prints
    // its lines when it likes, across the shell's, and a pipe's capture would cut 10,000 of
    // them short.
    const std::string tag = std::to_string(::getpid());
    // The process id in both names keeps concurrent benches from sharing files.
    const fs::path clockFile = fs::temp_directory_path() / ("compare-bench-clock-" + tag);
    const fs::path outputFile = fs::temp_directory_path() / ("compare-bench-lftp-" + tag);
    const std::string parallel = "--parallel=" + std::to_string(connections);
    // Download mirrors remote into local; -R reverses source and target for upload. Both write
    // their plan to outputFile rather than transferring.
    const std::string mirror =
        direction == Direction::Download
            ? "mirror --script=" + quoted(outputFile.string()) + " " + parallel + " " +
                  quoted(target.remoteTree) + " " + quoted(local.string())
            : "mirror -R --script=" + quoted(outputFile.string()) + " " + parallel + " " +
                  quoted(local.string()) + " " + quoted(target.remoteTree);
    // Leftovers are removed because the stamps are appended, and the clock must hold exactly this
    // run's two stamps.
    fs::remove(clockFile);
    fs::remove(outputFile);
    // Seconds with nanoseconds, written by a shell command run from within the script.
    const std::string stamp = "!date +%s.%N >> " + quoted(clockFile.string()) + "\n";
    const std::string script = lftpScript(target, port) + stamp + mirror + "\n" + stamp;
    const auto r = ChildProcess::run({"lftp"}, script, 1800);
    // A nonzero exit throws with lftp's error output.
    if (r.exitCode != 0)
        throw std::runtime_error("lftp on " + target.name + " failed: " + r.errorOutput);
    LftpRun run;
    std::ifstream lines(outputFile);
    std::string line;
    const std::string remoteMark = target.remoteTree + "/";
    const std::string localMark = local.string() + "/";
    while (std::getline(lines, line)) {
        // The first word is the verb; a line without a space yields the whole line.
        const std::string verb = line.substr(0, line.find(' '));
        if (verb != "get" && verb != "put") {
            ++run.otherVerbs[verb];
            continue;
        }
        // The source is the last word: a URL or a local path ("file:..." in a reverse mirror).
        // The URL holds the password: only what follows the pair's root is kept.
        const std::string source = line.substr(line.rfind(' ') + 1);
        // Downloads copy from the remote tree and uploads from the local one, so the mark is that
        // source's root plus a slash.
        const std::string& mark = direction == Direction::Download ? remoteMark : localMark;
        // rfind takes the last occurrence: with remoteTree "/tree", a source ending in
        // "/tree/d001/f002.bin" keeps "d001/f002.bin".
        const std::size_t at = source.rfind(mark);
        run.transfers.insert(at == std::string::npos ? "(elsewhere)"
                                                     : source.substr(at + mark.size()));
    }
    std::ifstream clock(clockFile);
    double before = 0, after = 0;
    // Both stamps must parse, before then after; a clock with fewer throws.
    if (!(clock >> before >> after))
        throw std::runtime_error("lftp wrote no clock");
    fs::remove(clockFile);
    fs::remove(outputFile);
    run.seconds = after - before;
    return run;
}

// Commands a server logged from `from` on, by verb.
std::map<std::string, int> verbsSince(const std::vector<std::string>& log, std::size_t from) {
    // Verbs are upper-cased so "retr" and "RETR" count together; entries before from belong to
    // earlier runs.
    std::map<std::string, int> verbs;
    for (std::size_t i = from; i < log.size(); ++i) {
        std::string verb = log[i].substr(0, log[i].find(' '));
        std::transform(verb.begin(), verb.end(), verb.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        ++verbs[verb];
    }
    return verbs;
}

// Sorts by count, descending: {CWD 2, LIST 5} gives "7 commands: LIST 5 CWD 2". Equal counts fall
// in reverse verb order.
std::string verbText(const std::map<std::string, int>& verbs) {
    std::vector<std::pair<int, std::string>> byCount;
    int total = 0;
    for (const auto& [verb, count] : verbs) {
        byCount.emplace_back(count, verb);
        total += count;
    }
    std::sort(byCount.rbegin(), byCount.rend());
    std::string out = std::to_string(total) + " commands:";
    for (const auto& [count, verb] : byCount)
        out += " " + verb + " " + std::to_string(count);
    return out;
}

// 0 when the server logs nothing, so verbsSince is then never reached with a real index.
std::size_t logSize(const Target& target) {
    return target.commands ? target.commands().size() : 0;
}

// The comparer's and lftp's commands for one comparison each, where the server logs them.
void profile(const Target& target, int port, int connections, int lftpConnections,
             const fs::path& local, Direction direction, const char* where) {
    // Without a command log there is nothing to count, and neither client is run.
    if (!target.commands)
        return;
    const char* which = direction == Direction::Download ? "download" : "upload";
    // Each client's count starts at its own log size, so the two counts never overlap.
    std::size_t from = logSize(target);
    compare(target, port, connections, local, direction);
    std::printf("    %s %s %-8s FolderCompare %s\n", target.name.c_str(), where, which,
                verbText(verbsSince(target.commands(), from)).c_str());
    from = logSize(target);
    lftpDryRun(target, port, lftpConnections, local, direction);
    std::printf("    %s %s %-8s lftp          %s\n", target.name.c_str(), where, which,
                verbText(verbsSince(target.commands(), from)).c_str());
}

// One line of the final table: medians of both clients and the ratio goal they are held to.
struct Row {
    std::string server, where, direction;
    double ours = 0, lftp = 0, goal = 0;
};

// Nothing changed: both must find nothing, R times each, the order alternating.
void timeSamePair(const Target& target, int port, const char* where, double goal, int runs,
                  const Options& options, const fs::path& local, std::vector<Row>& rows) {
    // Both directions over the same unchanged pair; each expects an empty result.
    for (const Direction direction : {Direction::Download, Direction::Upload}) {
        std::vector<double> ours, theirs;
        for (int run = 0; run < runs; ++run) {
            for (int turn = 0; turn < 2; ++turn) {
                // Alternates who goes first: run 0 starts with ours, run 1 with lftp, so warm
                // caches favour neither side.
                if ((turn + run) % 2 == 0) {
                    const Timed t = compare(target, port, options.connections, local, direction);
                    // A non-empty plan is reported but timing goes on.
                    if (!t.plan.actions.empty())
                        std::printf("    FolderCompare found %zu actions in the same pair: %s\n",
                                    t.plan.actions.size(), t.plan.actions.front().path.c_str());
                    ours.push_back(t.seconds);
                } else {
                    const LftpRun l =
                        lftpDryRun(target, port, lftpParallel(options), local, direction);
                    if (!l.transfers.empty())
                        std::printf("    lftp would transfer %zu files of the same pair: %s\n",
                                    l.transfers.size(), l.transfers.begin()->c_str());
                    theirs.push_back(l.seconds);
                }
            }
        }
        const char* which = direction == Direction::Download ? "download" : "upload";
        // Medians summarise; the runs follow as ours/lftp pairs, aligned because each run adds one
        // sample to each list.
        std::printf("  %-9s %-8s %-8s FolderCompare %7.2f s  lftp %7.2f s  (runs:",
                    target.name.c_str(), where, which, median(ours), median(theirs));
        for (std::size_t i = 0; i < ours.size(); ++i)
            std::printf(" %.2f/%.2f", ours[i], theirs[i]);
        std::printf(")\n");
        std::fflush(stdout);
        rows.push_back({target.name, where, which, median(ours), median(theirs), goal});
    }
}

// lftp really walks the pair: towards an empty folder its dry run lists every file.
void checkLftpListsAll(const Target& target, int port, const Options& options,
                       const fs::path& scratch, int expected) {
    // Against an empty local folder a download dry run must list every remote file, showing lftp
    // really lists the whole tree.
    const fs::path empty = scratch / "empty";
    fs::create_directories(empty);
    const LftpRun l = lftpDryRun(target, port, lftpParallel(options), empty, Direction::Download);
    std::printf("  %s: lftp's dry run towards an empty folder lists %zu of %d files\n",
                target.name.c_str(), l.transfers.size(), expected);
    // A short count throws, stopping the bench in main.
    if (static_cast<int>(l.transfers.size()) != expected)
        throw std::runtime_error("lftp's dry run skips files");
}

// Gathers the file paths of actions of one kind; folder actions and other kinds only raise
// otherKinds, which the caller zeroes beforehand.
std::set<std::string> planPaths(const SyncPlan& plan, SyncAction::Kind kind, int& otherKinds) {
    std::set<std::string> paths;
    for (const SyncAction& action : plan.actions) {
        if (action.kind == kind && !action.folder)
            paths.insert(action.path);
        else
            ++otherKinds;
    }
    return paths;
}

std::string verdict(bool ok) {
    return ok ? "exactly those" : "MISMATCH";
}

// Runs the plan's transfers through the engine: the files it moved (done callbacks of transfer
// items) and the failures.
std::pair<int, int> transfer(const Target& target, int connections, const SyncPlan& plan,
                             const fs::path& local) {
    // The callbacks update the counters under this mutex.
    std::mutex mutex;
    int done = 0, failed = 0;
    // Optional so the done callback can refer to the engine before it is built; it is built only
    // after the callbacks are set.
    std::optional<TransferEngine> engine;
    TransferEngine::Callbacks callbacks;
    callbacks.done = [&](std::size_t index) {
        // Only transfer items count, so other items finishing do not inflate the moved count.
        if (engine->item(index).isTransfer()) {
            const std::lock_guard lock(mutex);
            ++done;
        }
    };
    callbacks.failed = [&](std::size_t index, const BatchFailure& failure) {
        const std::lock_guard lock(mutex);
        ++failed;
        std::fprintf(stderr, "  item %zu failed: %s %lu %s\n", index, failure.call,
                     static_cast<unsigned long>(failure.error), failure.detail.c_str());
    };
    // Uses the server's own port, never the proxy's, so the transfer check is on loopback.
    engine.emplace(settingsFor(target, target.port, connections), callbacks);
    engine->add(FolderCompare::transfers(plan.actions, local.string(), target.remoteTree));
    // Waits for all items, so the counters are final and the callbacks' references to these locals
    // stay valid.
    engine->wait();
    return {done, failed};
}

// The pair with `picks` changed on one side: both plans hold exactly those files, the engine
// moves exactly those, and afterwards the pair compares as the same.
void checkChanged(const Target& target, const Options& options, const Tree& tree,
                  const fs::path& local) {
    // n is the count of distinct changed files, which both plans and the engine must match.
    const std::vector<int> picks = tree.changedFiles(options.changed);
    std::set<std::string> expected;
    for (const int k : picks)
        expected.insert(tree.path(k));
    const int n = static_cast<int>(expected.size());

    struct Step {
        Direction direction;
        SyncAction::Kind kind;
        const char* verb;  // what the server logs for a moved file
    };
    // Download runs first, then upload on the state it left: after the transfers the pair matches
    // again before the local side is changed.
    for (const Step step : {Step{Direction::Download, SyncAction::Kind::DownloadChanged, "RETR"},
                            Step{Direction::Upload, SyncAction::Kind::UploadChanged, "STOR"}}) {
        const bool down = step.direction == Direction::Download;
        // Downloads bring the server's changes, uploads the local ones.
        tree.change(down ? target.serverTree : local, picks, down ? 1 : 2);
        // Only after a change on the server's disk, which the server user must be able to see.
        if (down && target.giveToUser)
            target.giveToUser();
        const char* which = down ? "download" : "upload";

        const Timed t = compare(target, target.port, options.connections, local, step.direction);
        int otherKinds = 0;
        // Matches only with exactly the expected paths and no other action at all.
        const std::set<std::string> ours = planPaths(t.plan, step.kind, otherKinds);
        std::printf("  %s %s: FolderCompare plans %zu changed files (%d other actions): %s\n",
                    target.name.c_str(), which, ours.size(), otherKinds,
                    verdict(ours == expected && otherKinds == 0).c_str());
        const LftpRun l =
            lftpDryRun(target, target.port, lftpParallel(options), local, step.direction);
        std::printf("  %s %s: lftp's dry run lists %zu files: %s", target.name.c_str(), which,
                    l.transfers.size(), verdict(l.transfers == expected).c_str());
        for (const auto& [verb, count] : l.otherVerbs)
            std::printf(", %d '%s' lines", count, verb.c_str());
        std::printf("\n");
        // On a mismatch, each missing and each extra path is printed.
        if (l.transfers != expected) {
            for (const std::string& path : expected)
                if (!l.transfers.count(path))
                    std::printf("    lftp leaves out %s\n", path.c_str());
            for (const std::string& path : l.transfers)
                if (!expected.count(path))
                    std::printf("    lftp adds %s\n", path.c_str());
        }

        // Counted from before the transfer, so the logged verbs are the engine's alone.
        const std::size_t from = logSize(target);
        const auto [moved, failed] = transfer(target, options.connections, t.plan, local);
        std::string logged;
        if (target.commands) {
            const auto verbs = verbsSince(target.commands(), from);
            // Absent verbs count as 0.
            const auto count = [&](const char* verb) {
                const auto it = verbs.find(verb);
                return it == verbs.end() ? 0 : it->second;
            };
            logged = ", the server logged RETR " + std::to_string(count("RETR")) + " STOR " +
                     std::to_string(count("STOR")) + " APPE " + std::to_string(count("APPE"));
        }
        std::printf("  %s %s: the engine moved %d files, %d failed%s: %s\n", target.name.c_str(),
                    which, moved, failed, logged.c_str(),
                    verdict(moved == n && failed == 0).c_str());
        // Hands the tree back after the engine wrote to it, so the next comparison reads the new
        // files.
        if (target.giveToUser)
            target.giveToUser();
        // With the transfers done, comparing again in the same direction should plan nothing.
        const Timed after =
            compare(target, target.port, options.connections, local, step.direction);
        std::printf(
            "  %s %s: afterwards FolderCompare finds %zu actions%s\n", target.name.c_str(), which,
            after.plan.actions.size(),
            after.plan.actions.empty() ? "" : (": " + after.plan.actions.front().path).c_str());
        std::fflush(stdout);
    }
}

// Order matters: both trees are built, the SFTP key is trusted, lftp is checked to walk the whole
// tree, then come timing, command profiles and the changed pair.
void runTarget(const Target& target, const Options& options, const Tree& tree,
               const fs::path& scratch, std::vector<Row>& rows) {
    // The local tree sits below the per-server scratch, beside the empty folder checkLftpListsAll
    // makes.
    const fs::path local = scratch / "local" / "tree";
    tree.make(target.serverTree);
    if (target.giveToUser)
        target.giveToUser();
    tree.make(local);
    std::printf("%s: %d files in %d folders on both sides\n", target.name.c_str(), tree.count(),
                options.folders);
    std::fflush(stdout);

    // The host key is asked about per address, and the proxy's port is another address, so it is
    // asked again below.
    if (target.sftp)
        trustOnce(target, target.port);
    checkLftpListsAll(target, target.port, options, scratch, tree.count());
    timeSamePair(target, target.port, "loopback", 1.0, options.runs, options, local, rows);
    profile(target, target.port, options.connections, lftpParallel(options), local,
            Direction::Download, "loopback");
    if (options.delayMs > 0) {
        // The proxy lives only in this block, and the changed-pair check runs on loopback.
        const DelayProxyProcess proxy(target.port, options.delayMs);
        if (target.sftp)
            trustOnce(target, proxy.port());
        // Round trip for the label: 20 ms each way gives "40 ms".
        const std::string where = std::to_string(2 * options.delayMs) + " ms";
        // Through the proxy ours must take at most half lftp's time; on loopback at most as long.
        timeSamePair(target, proxy.port(), where.c_str(), 0.5, options.delayRuns, options, local,
                     rows);
        profile(target, proxy.port(), options.connections, lftpParallel(options), local,
                Direction::Download, where.c_str());
    }
    if (options.changed > 0)
        checkChanged(target, options, tree, local);
}

}  // namespace

int main(int argc, char** argv) {
    // Outside the try: bad arguments end in usage's exit, not in the error path below.
    const Options options = parse(argc, argv);
    try {
        ::setenv("TMPDIR", options.dir.c_str(), 1);
        const ScratchDir scratch(options.dir);
        // The layer's known hosts and the like go to the run's folder, never the user's.
        ::setenv("XDG_DATA_HOME", (scratch.path() / "data").c_str(), 1);
        const Tree tree(options.folders, options.files);
        // A failed read prints a load of -1.
        double load[3] = {};
        if (::getloadavg(load, 3) < 0)
            load[0] = -1;
        std::printf(
            "%d files in %d folders, the same on both sides; FolderCompare and lftp mirror "
            "--dry-run --parallel=%d; %d connections of ours; %d runs, medians; load %.2f\n",
            tree.count(), options.folders, lftpParallel(options), options.connections, options.runs,
            load[0]);
        std::vector<Row> rows;
        for (const std::string& name : options.servers) {
            // A fresh work folder below the run's scratch for each server.
            const ScratchDir work(scratch.path());
            if (name == "sftp") {
                const auto server = SshTestServer::start();
                ::setenv("HOME", server->clientHome().c_str(), 1);
                Target target{name,
                              server->home() / "tree",
                              (server->home() / "tree").string(),
                              server->user(),
                              server->password(),
                              server->port(),
                              true,
                              {},
                              [&server] { server->giveToUser(server->home()); }};
                runTarget(target, options, tree, work.path(), rows);
            } else {
                tarvix::test::ServerOptions serverOptions;
                // Writable, since the upload step stores files on the server.
                serverOptions.readOnlyFolder = false;
                const auto server = FtpTestServer::start(
                    name == "vsftpd" ? ServerKind::Vsftpd : ServerKind::Pyftpdlib, serverOptions);
                // A plain pointer for the log callback; the server owns itself until the end of
                // this block.
                const FtpTestServer* s = server.get();
                Target target{name,
                              server->root() / "tree",
                              "/tree",
                              server->user(),
                              server->password(),
                              server->port(),
                              false,
                              [s] { return s->commandLog(); },
                              {}};
                runTarget(target, options, tree, work.path(), rows);
            }
        }
        std::printf("\nserver     where     direction  FolderCompare      lftp   ratio  goal\n");
        for (const Row& row : rows) {
            // Ours over lftp: 0.80 s against 1.00 s gives 0.80, which meets a goal of 1.0 but
            // misses 0.5.
            const double ratio = row.ours / row.lftp;
            std::printf("%-10s %-9s %-9s %10.2f s %8.2f s  %5.2f  <= %.1f %s\n", row.server.c_str(),
                        row.where.c_str(), row.direction.c_str(), row.ours, row.lftp, ratio,
                        row.goal, ratio <= row.goal ? "met" : "MISSED");
        }
    } catch (const std::exception& e) {
        // Any failure prints its message and exits with status 1, after the rows already printed.
        std::fprintf(stderr, "compare_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
