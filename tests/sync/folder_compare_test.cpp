// The folder comparison against real servers on loopback (pyftpdlib with MLSD, vsftpd with LIST
// only, OpenSSH's sshd): the plans of a table of tree pairs, a synchronised pair that compares
// as the same, and a plan that moves exactly the files that changed.
#include "ServerPair.h"

#include "support/ScriptedFtpServer.h"
#include "transfer/sync/FolderCompare.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace tarvix::test {
namespace {

using namespace tarvix::net;
using tarvix::ui::BatchFailure;
using tarvix::ui::BatchItem;
using tarvix::ui::FolderCompare;
using tarvix::ui::SyncAction;
using tarvix::ui::SyncOptions;
using tarvix::ui::SyncPlan;
using tarvix::ui::TransferEngine;
namespace fs = std::filesystem;
using Direction = SyncOptions::Direction;

// A time some hours ago on a whole minute: LIST shows it as "HH:MM".
const std::int64_t kBase = [] {
    // The current time as seconds since the epoch, the same scale the tree times below are set in.
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    // Three hours back, then floored to a whole minute, so that kBase + n for n in 0..59 falls
    // inside the minute a LIST line shows as kBase: for example 10805 / 60 * 60 gives 10800.
    return std::int64_t(now - 3 * 3600) / 60 * 60;
}();

// The words are picked by the kind's numeric value, so their order must follow the order of
// SyncAction::Kind. A folder row gets a trailing slash, for example an upload-new folder "d/e"
// reads "upload new d/e/".
std::string describe(const SyncAction& action) {
    static const char* const kWords[] = {"upload new",       "upload changed", "download new",
                                         "download changed", "delete remote",  "delete local",
                                         "refused"};
    return std::string(kWords[int(action.kind)]) + " " + action.path + (action.folder ? "/" : "");
}

// One row per action, in the plan's own order, so comparing against an expected list also checks
// that order. The tables expect rows in byte order of the path.
std::vector<std::string> rows(const SyncPlan& plan) {
    std::vector<std::string> result;
    for (const SyncAction& action : plan.actions)
        result.push_back(describe(action));
    return result;
}

// Counts the lines from index `from` onward that begin with `start`; rfind at position 0 is a
// prefix test. A `from` past the end is clamped, so nothing is counted. Example: {"USER t", "MDTM
// a", "MDTM b"} from 1 with "MDTM" gives 2.
std::size_t countStarting(const std::vector<std::string>& lines, const std::string& start,
                          std::size_t from = 0) {
    return std::size_t(
        std::count_if(lines.begin() + long(std::min(from, lines.size())), lines.end(),
                      [&](const std::string& line) { return line.rfind(start, 0) == 0; }));
}

// Builds one side of a tree pair on the disk.
class Side {
public:
    explicit Side(fs::path root) : root_(std::move(root)) {}
    // The time is set after the bytes are written, because writing would otherwise leave the file
    // with the current time.
    void file(const std::string& path, const std::string& bytes, std::int64_t time) const {
        writeBytes(root_ / path, bytes);
        setTime(root_ / path, time);
    }
    void folder(const std::string& path) const { fs::create_directories(root_ / path); }
    // std::filesystem takes the target first and the new link's path second.
    void link(const std::string& path, const fs::path& target) const {
        fs::create_symlink(target, root_ / path);
    }
    const fs::path& root() const { return root_; }

private:
    fs::path root_;
};

// run fills `plan` and gives a failure only when the comparison as a whole fails; refused names
// are rows in the plan, not failures.
std::optional<BatchFailure> compare(ServerPair& pair, SyncOptions options, SyncPlan& plan) {
    FolderCompare comparer(pair.settings(), pair.localRoot(), pair.remoteRoot(), options);
    return comparer.run(plan);
}

SyncPlan compared(ServerPair& pair, SyncOptions options) {
    SyncPlan plan;
    const auto failure = compare(pair, options, plan);
    // The streamed failure fields are evaluated only when the expectation fails, that is only when
    // `failure` holds a value. The plan is returned either way so the row checks still report.
    EXPECT_FALSE(failure) << failure->call << " " << failure->error << " " << failure->detail;
    return plan;
}

// Every option not set here keeps the default of SyncOptions; deleteExtra and sizeOnly stay off
// unless they are asked for.
SyncOptions oneWay(Direction direction, bool deleteExtra = false, bool sizeOnly = false) {
    SyncOptions options;
    options.direction = direction;
    options.deleteExtra = deleteExtra;
    options.sizeOnly = sizeOnly;
    return options;
}

// ---------------------------------------------------------------------------------------------
// A table of tree pairs.

struct TreeCase {
    // Used as the suffix of the test's name and by PrintTo below.
    const char* name;
    SyncOptions options;
    // Writes both sides on disk before the servers get them.
    std::function<void(const Side& local, const Side& remote)> build;
    // The rows of describe() in plan order; an empty list means the sides count as the same.
    std::vector<std::string> expected;
    // MDTM commands vsftpd (LIST only) gets: for files whose rounded time could go either way.
    // pyftpdlib (MLSD) gets none ever.
    std::size_t vsftpdExactTimes = 0;
};

// Every case here runs against each of the three servers.
const TreeCase kTreeCases[] = {
    {"NewFilesAndFoldersGoUp",
     oneWay(Direction::Upload),
     [](const Side& local, const Side&) {
         local.file("a.txt", "a", kBase);
         local.file("d/b.txt", "bb", kBase);
         local.file("d/e/c.txt", "ccc", kBase);
         local.folder("empty");
     },
     {"upload new a.txt", "upload new d/", "upload new d/b.txt", "upload new d/e/",
      "upload new d/e/c.txt", "upload new empty/"},
     0},
    {"NewFilesAndFoldersComeDown",
     oneWay(Direction::Download),
     [](const Side&, const Side& remote) {
         remote.file("a.txt", "a", kBase);
         remote.file("d/e/c.txt", "ccc", kBase);
     },
     {"download new a.txt", "download new d/", "download new d/e/", "download new d/e/c.txt"},
     0},
    {"UploadChangedBySizeOrNewerSource",
     oneWay(Direction::Upload),
     [](const Side& local, const Side& remote) {
         // Identical on both sides, so it plans nothing.
         for (const Side* side : {&local, &remote})
             side->file("same.txt", "same", kBase);
         local.file("size.txt", "longer", kBase);
         remote.file("size.txt", "short", kBase);
         local.file("newer.txt", "nnnn", kBase + 3600);
         remote.file("newer.txt", "nnnn", kBase);
         // A target newer than its source with the same size is the same file.
         local.file("older.txt", "oooo", kBase);
         remote.file("older.txt", "oooo", kBase + 3600);
         // Two seconds newer with the same size plans nothing: slack.txt is not in the expected
         // rows.
         local.file("slack.txt", "ssss", kBase + 2);
         remote.file("slack.txt", "ssss", kBase);
     },
     {"upload changed newer.txt", "upload changed size.txt"},
     2},
    {"DownloadChangedBySizeOrNewerSource",
     oneWay(Direction::Download),
     [](const Side& local, const Side& remote) {
         remote.file("newer.txt", "nnnn", kBase + 3600);
         local.file("newer.txt", "nnnn", kBase);
         remote.file("older.txt", "oooo", kBase);
         // The local target is the newer one here, and the sizes match, so no row is planned.
         local.file("older.txt", "oooo", kBase + 3600);
         remote.file("size.txt", "longer", kBase);
         local.file("size.txt", "short", kBase);
     },
     {"download changed newer.txt", "download changed size.txt"},
     0},
    {"SizeOnlyIgnoresTimes",
     oneWay(Direction::Upload, false, true),
     [](const Side& local, const Side& remote) {
         // newer.txt has the same size, so the hour it is newer plans nothing; size.txt goes up
         // although the server's copy is the newer one.
         local.file("newer.txt", "nnnn", kBase + 3600);
         remote.file("newer.txt", "nnnn", kBase);
         local.file("size.txt", "longer", kBase);
         remote.file("size.txt", "short", kBase + 3600);
     },
     {"upload changed size.txt"},
     0},
    {"BothWaysTheNewerWins",
     oneWay(Direction::Both, /*deleteExtra*/ true),
     [](const Side& local, const Side& remote) {
         // up.txt and down.txt are each newer on one side, so each goes that way. clash.txt has
         // the same time on both sides and different sizes, so neither side wins and it is
         // refused. With both directions, deleteExtra deletes nothing: each side's extras are
         // copied across.
         local.file("up.txt", "uuuu", kBase + 3600);
         remote.file("up.txt", "uu", kBase);
         remote.file("down.txt", "dddd", kBase + 3600);
         local.file("down.txt", "dddd", kBase);
         local.file("clash.txt", "longer", kBase);
         remote.file("clash.txt", "short", kBase);
         local.file("only-local/x.txt", "x", kBase);
         remote.file("only-remote.txt", "r", kBase);
         for (const Side* side : {&local, &remote})
             side->file("same.txt", "same", kBase);
     },
     {"refused clash.txt", "download changed down.txt", "upload new only-local/",
      "upload new only-local/x.txt", "download new only-remote.txt", "upload changed up.txt"},
     2},
    {"ListOnlyTimesAskedOnlyWhereTheMinuteDecides",
     oneWay(Direction::Upload),
     [](const Side& local, const Side& remote) {
         // vsftpd lists each of these at kBase; the local time decides which need MDTM.
         local.file("same-second.txt", "ssss", kBase + 30);
         // Only the three files whose local time lies in the listed minute kBase..kBase+59 need an
         // exact time: +30, +50 and +10, which makes the count of 3. minutes-later (+200) and
         // minutes-earlier (-300) fall outside that minute, and sizes-differ is decided by its
         // size.
         remote.file("same-second.txt", "ssss", kBase + 30);
         local.file("later-in-minute.txt", "llll", kBase + 50);
         remote.file("later-in-minute.txt", "llll", kBase + 10);
         local.file("earlier-in-minute.txt", "eeee", kBase + 10);
         remote.file("earlier-in-minute.txt", "eeee", kBase + 50);
         local.file("minutes-later.txt", "mmmm", kBase + 200);
         remote.file("minutes-later.txt", "mmmm", kBase + 10);
         local.file("sizes-differ.txt", "longer", kBase + 30);
         remote.file("sizes-differ.txt", "short", kBase + 10);
         local.file("minutes-earlier.txt", "oooo", kBase - 300);
         remote.file("minutes-earlier.txt", "oooo", kBase + 10);
     },
     {"upload changed later-in-minute.txt", "upload changed minutes-later.txt",
      "upload changed sizes-differ.txt"},
     3},
    {"ExtraFilesStayWithoutDelete",
     oneWay(Direction::Upload),
     [](const Side&, const Side& remote) {
         // Without deleteExtra, files and folders only the server has are left alone.
         remote.file("gone.txt", "g", kBase);
         remote.file("gone/inner.txt", "i", kBase);
     },
     {},
     0},
    {"ExtraFilesOnTheServerAreDeletedWithDelete",
     oneWay(Direction::Upload, true),
     [](const Side& local, const Side& remote) {
         // kept.txt has the same local time as the minute vsftpd lists, which makes the one MDTM
         // this case expects.
         local.file("kept.txt", "k", kBase);
         remote.file("kept.txt", "k", kBase);
         // A deleted folder's row comes before the rows of its contents, at every depth.
         remote.file("gone.txt", "g", kBase);
         remote.file("gonedir/inner.txt", "i", kBase);
         remote.file("gonedir/sub/x.txt", "x", kBase);
     },
     {"delete remote gone.txt", "delete remote gonedir/", "delete remote gonedir/inner.txt",
      "delete remote gonedir/sub/", "delete remote gonedir/sub/x.txt"},
     1},
    {"ExtraLocalFilesAreDeletedWithDelete",
     oneWay(Direction::Download, true),
     [](const Side& local, const Side&) {
         // Local extras are deleted only when downloading with deleteExtra on.
         local.file("extra.txt", "e", kBase);
         local.file("extradir/x.txt", "x", kBase);
     },
     {"delete local extra.txt", "delete local extradir/", "delete local extradir/x.txt"},
     0},
    {"LinksOnEitherSideAreRefusedNotEntered",
     oneWay(Direction::Both),
     [](const Side& local, const Side& remote) {
         local.file("d/inside.txt", "i", kBase);
         local.link("link-to-file", local.root() / "d" / "inside.txt");
         // The folder link is not followed, so d/inside.txt shows up only once, through d itself.
         local.link("link-to-folder", local.root() / "d");
         // The path goes out of the remote root into a sibling folder; the link points there, and
         // far.txt never appears in the rows because the link is not entered.
         remote.file("../elsewhere/far.txt", "f", kBase);
         remote.link("remote-link", remote.root().parent_path() / "elsewhere");
     },
     {"upload new d/", "upload new d/inside.txt", "refused link-to-file", "refused link-to-folder",
      "refused remote-link"},
     0},
    // Each folder is named in the listing command itself: spaces and glob characters must reach
    // the server as they are, at any depth. (pyftpdlib decodes a byte that is no UTF-8 into
    // U+FFFD whichever way the folder is asked for: no such name here.)
    {"FoldersWithOddNamesAreListedInside",
     oneWay(Direction::Download),
     [](const Side& local, const Side& remote) {
         // Each remote file is longer, so every folder must be listed inside for its file to
         // appear as changed. The folders themselves make no rows because both sides have them. In
         // byte order, " lead" comes before "-a" because a space sorts below '-'.
         for (const std::string folder : {"a b", " lead", "[x]*", "a b/c  d", "-a", "trail "}) {
             remote.file(folder + "/in.txt", "longer", kBase);
             local.file(folder + "/in.txt", "short", kBase);
         }
     },
     {"download changed  lead/in.txt", "download changed -a/in.txt", "download changed [x]*/in.txt",
      "download changed a b/c  d/in.txt", "download changed a b/in.txt",
      "download changed trail /in.txt"},
     0},
    {"AFileFacingAFolderIsRefusedWithAllInside",
     oneWay(Direction::Upload, true),
     [](const Side& local, const Side& remote) {
         // A local folder facing a remote file of the same name gives one refusal for the folder,
         // with no rows for what is inside it. deleteExtra does not remove the remote file either.
         local.file("x/inner.txt", "i", kBase);
         remote.file("x", "file", kBase);
     },
     {"refused x/"},
     0},
    {"ALocalNameWithAControlCharacterIsRefused",
     oneWay(Direction::Upload),
     [](const Side& local, const Side&) {
         // The refused name does not stop the comparison; good.txt is still planned.
         local.file("bad\x01name.txt", "b", kBase);
         local.file("good.txt", "g", kBase);
     },
     {"refused bad\x01name.txt", "upload new good.txt"},
     0},
};

// Shows a case by its name when GoogleTest prints the parameter, instead of dumping the struct
// with its std::function.
void PrintTo(const TreeCase& treeCase, std::ostream* os) {
    *os << treeCase.name;
}

class TreePairs : public ::testing::TestWithParam<std::tuple<Server, TreeCase>> {};

TEST_P(TreePairs, PlanAsTheRulesSay) {
    const auto& [server, treeCase] = GetParam();
    ServerPair pair(server);
    // The sides are built before handOver, so the servers serve trees that are already complete.
    treeCase.build(Side(pair.localDisk()), Side(pair.remoteDisk()));
    pair.handOver();
    // Only the commands sent after this point, during the comparison, are counted.
    const std::size_t before = pair.commands().size();
    const SyncPlan plan = compared(pair, treeCase.options);
    EXPECT_EQ(rows(plan), treeCase.expected);
    // The SFTP server keeps no FTP command log. With MLSD, pyftpdlib's listings carry exact times,
    // so it must get no MDTM.
    if (server != Server::Sftp) {
        EXPECT_EQ(countStarting(pair.commands(), "MDTM", before),
                  server == Server::Vsftpd ? treeCase.vsftpdExactTimes : 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TreePairs,
                         ::testing::Combine(::testing::Values(Server::Pyftpdlib, Server::Vsftpd,
                                                              Server::Sftp),
                                            ::testing::ValuesIn(kTreeCases)),
                         [](const auto& info) {
                             // Test names come out as server plus case, for example the server's
                             // name, "_", then "NewFilesAndFoldersGoUp".
                             return serverName(std::get<0>(info.param)) + "_" +
                                    std::get<1>(info.param).name;
                         });

// Names a server hands out that are no plain names: refused, never fetched.
class ServerNames : public ::testing::TestWithParam<Server> {};

TEST_P(ServerNames, AServerNameWithAControlCharacterIsRefused) {
    ServerPair pair(GetParam());
    Side remote(pair.remoteDisk());
    // The same name as the local case, this time handed out by the server. It is refused before it
    // is ever fetched, and good.txt is still downloaded.
    remote.file("bad\x01name.txt", "b", kBase);
    remote.file("good.txt", "g", kBase);
    pair.handOver();
    EXPECT_EQ(rows(compared(pair, oneWay(Direction::Download))),
              (std::vector<std::string>{"refused bad\x01name.txt", "download new good.txt"}));
}

// vsftpd shows control bytes as "?": its names never carry them.
INSTANTIATE_TEST_SUITE_P(Table, ServerNames, ::testing::Values(Server::Pyftpdlib, Server::Sftp),
                         [](const auto& info) { return serverName(info.param); });

TEST(ScriptedNames, NamesThatLeadOutOfTheirFolderAreRefused) {
    // The scripted server answers with the listings named by "hostile-names", not with a real
    // disk.
    const auto server = ScriptedFtpServer::start("hostile-names");
    ScratchFolder local;
    TransferEngine::Settings settings;
    settings.server = server->address();
    settings.user = "tester";
    settings.password = "secret";
    settings.connections = 2;
    // The local side is a folder inside a scratch folder; the remote root is /docs on the scripted
    // server.
    FolderCompare comparer(settings, local.file("pair"), "/docs", oneWay(Direction::Download));
    SyncPlan plan;
    // Names that lead out of their folder are refusals in the plan, not a failure of the run.
    ASSERT_FALSE(comparer.run(plan));
    EXPECT_EQ(rows(plan),
              (std::vector<std::string>{"refused ../escape.txt", "download new good.txt",
                                        "refused sub/inner.txt"}));
    for (const SyncAction& action : plan.actions)
        if (action.kind == SyncAction::Kind::Refused) {
            // Each refusal carries ERROR_INVALID_PARAMETER as its error.
            EXPECT_EQ(action.refusal.error, ERROR_INVALID_PARAMETER);
        }
    // Refusals become no item.
    const auto items = FolderCompare::transfers(plan.actions, local.file("pair"), "/docs");
    // Only good.txt becomes a transfer; count_if's result is compared with the plain 1.
    EXPECT_EQ(std::count_if(items.begin(), items.end(),
                            [](const BatchItem& item) { return item.isTransfer(); }),
              1);
}

// ---------------------------------------------------------------------------------------------
// A synchronised pair compares as the same.

// Runs `items` on the engine; the failures, as "call error detail".
std::vector<std::string> runOnEngine(const TransferEngine::Settings& settings,
                                     std::vector<BatchItem> items) {
    // The failed callback can run while other callbacks do, so the vector is guarded by this lock.
    std::mutex mutex;
    std::vector<std::string> failures;
    TransferEngine::Callbacks callbacks;
    callbacks.failed = [&](std::size_t, const BatchFailure& failure) {
        std::lock_guard lock(mutex);
        failures.push_back(std::string(failure.call) + " " + std::to_string(failure.error) + " " +
                           failure.detail);
    };
    TransferEngine engine(settings, callbacks);
    engine.add(std::move(items));
    // Blocks until every item has finished, so the vector is complete and no callback is still
    // running when it is returned.
    engine.wait();
    return failures;
}

// Carries out a plan: the engine's transfers, the server's deletions, and the local ones (which
// the window sends to the trash).
void carryOut(ServerPair& pair, const SyncPlan& plan) {
    // Transfers run first, then the server's deletions and then the local ones, in the order of
    // the plan's kinds.
    EXPECT_EQ(runOnEngine(pair.settings(), FolderCompare::transfers(plan.actions, pair.localRoot(),
                                                                    pair.remoteRoot())),
              std::vector<std::string>{});
    // connect gives 0 when it fails. The ASSERT returns from carryOut only, not from the test.
    ASSERT_NE(pair.connect(), 0u) << pair.layer().lastError();
    std::vector<std::string> failed;
    // Each deletion that fails is reported through the callback with its action, and is gathered
    // here as "path: call detail".
    FolderCompare::removeRemote(
        pair.layer().connection(), plan.actions, pair.remoteRoot(),
        [&](const SyncAction& action, const BatchFailure& failure) {
            failed.push_back(action.path + ": " + failure.call + " " + failure.detail);
        });
    EXPECT_EQ(failed, std::vector<std::string>{});
    // remove_all removes a folder with all it holds. A later row for a path already gone, such as
    // extradir/y.txt after extradir/, removes nothing and raises no error.
    for (const SyncAction& action : plan.actions)
        if (action.kind == SyncAction::Kind::DeleteLocal)
            fs::remove_all(pair.localDisk() / action.path);
}

class SynchronisedPair : public ::testing::TestWithParam<std::tuple<Server, Direction>> {};

TEST_P(SynchronisedPair, ComparesAsTheSame) {
    const auto& [server, direction] = GetParam();
    ServerPair pair(server);
    // Each side has what the other lacks, and files that differ either way.
    const bool up = direction == Direction::Upload;
    // The source and target are picked by direction, so the one body checks both uploads and
    // downloads.
    const Side source(up ? pair.localDisk() : pair.remoteDisk());
    const Side target(up ? pair.remoteDisk() : pair.localDisk());
    source.file("new.txt", "new", kBase + 17);
    source.file("newdir/deeper/x.txt", "xx", kBase + 23);
    source.file("changed.txt", "changed now", kBase + 600);
    target.file("changed.txt", "before", kBase);
    // Same size, and times of kBase+931 against kBase+912 that fall in the same minute
    // (kBase+900..959). A minute-only listing cannot decide this, so the exact time must find the
    // source newer.
    source.file("newer.txt", "nnnn", kBase + 900 + 31);
    target.file("newer.txt", "NNNN", kBase + 900 + 12);
    // same.txt and the folder both exist on each side and must make no row.
    for (const Side* side : {&source, &target}) {
        side->file("same.txt", "same", kBase + 5);
        side->folder("both");
    }
    target.file("extra.txt", "extra", kBase);
    target.file("extradir/y.txt", "y", kBase);
    pair.handOver();

    const SyncOptions options = oneWay(direction, /*deleteExtra*/ true);
    // The expected rows run in byte order of the path.
    const SyncPlan plan = compared(pair, options);
    const std::string verb = up ? "upload " : "download ";
    const std::string deletion = up ? "delete remote " : "delete local ";
    EXPECT_EQ(rows(plan),
              (std::vector<std::string>{
                  verb + "changed changed.txt", deletion + "extra.txt", deletion + "extradir/",
                  deletion + "extradir/y.txt", verb + "new new.txt", verb + "new newdir/",
                  verb + "new newdir/deeper/", verb + "new newdir/deeper/x.txt",
                  verb + "changed newer.txt"}));
    carryOut(pair, plan);
    EXPECT_EQ(readBytes(target.root() / "newdir" / "deeper" / "x.txt"), "xx");
    EXPECT_EQ(readBytes(target.root() / "newer.txt"), "nnnn");
    // The extra folder must be gone from the target, with its contents.
    EXPECT_FALSE(fs::exists(target.root() / "extradir"));

    // A second comparison plans nothing, so the sizes and times of the copied files count as the
    // same on both sides.
    EXPECT_EQ(rows(compared(pair, options)), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Table, SynchronisedPair,
    ::testing::Combine(::testing::Values(Server::Pyftpdlib, Server::Vsftpd, Server::Sftp),
                       ::testing::Values(Direction::Upload, Direction::Download)),
    [](const auto& info) {
        return serverName(std::get<0>(info.param)) +
               (std::get<1>(info.param) == Direction::Upload ? "_Upload" : "_Download");
    });

// ---------------------------------------------------------------------------------------------
// 37 changed among many: exactly those move.

ino_t inodeOf(const fs::path& path) {
    struct stat info {};
    // lstat reports on a link itself rather than its target; 0 stands for a file that cannot be
    // stat'ed.
    return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

class ChangedAmongMany : public ::testing::TestWithParam<Server> {};

TEST_P(ChangedAmongMany, ExactlyTheChangedFilesMove) {
    ServerPair pair(GetParam());
    const Side local(pair.localDisk());
    const Side remote(pair.remoteDisk());
    constexpr int kFiles = 150;
    constexpr int kChanged = 37;
    // Spreads the files over five folders by i % 5, for example i = 7 gives "d2/f7.txt".
    auto name = [](int i) {
        return "d" + std::to_string(i % 5) + "/f" + std::to_string(i) + ".txt";
    };
    // i = 1, 5, ..., 145: i / 4 < 37 stops at 145 (36) and leaves out 149 (37), which gives
    // exactly 37 files.
    auto changed = [](int i) { return i % 4 == 1 && i / 4 < kChanged; };
    for (int i = 0; i < kFiles; ++i) {
        // The changed files differ in size, since "changed content " is longer, while both sides
        // keep the same time kBase + i.
        remote.file(name(i), "content " + std::to_string(i), kBase + i);
        local.file(name(i), (changed(i) ? "changed content " : "content ") + std::to_string(i),
                   kBase + i);
    }
    pair.handOver();
    // The inodes are taken after handOver and before any transfer, so they are the originals to
    // compare against.
    std::vector<ino_t> inodes;
    for (int i = 0; i < kFiles; ++i)
        inodes.push_back(inodeOf(remote.root() / name(i)));

    // The five folders exist on both sides and deleteExtra finds nothing extra, so the plan holds
    // only the 37 changed files.
    const SyncPlan plan = compared(pair, oneWay(Direction::Upload, true));
    ASSERT_EQ(plan.actions.size(), std::size_t(kChanged));
    const auto items = FolderCompare::transfers(plan.actions, pair.localRoot(), pair.remoteRoot());
    EXPECT_EQ(std::count_if(items.begin(), items.end(),
                            [](const BatchItem& item) { return item.isTransfer(); }),
              kChanged);
    const std::size_t before = pair.commands().size();
    EXPECT_EQ(runOnEngine(pair.settings(), items), std::vector<std::string>{});

    if (GetParam() != Server::Sftp) {
        // One STOR per changed file, and none for the files left alone.
        EXPECT_EQ(countStarting(pair.commands(), "STOR ", before), std::size_t(kChanged));
    }
    for (int i = 0; i < kFiles; ++i) {
        EXPECT_EQ(readBytes(remote.root() / name(i)), readBytes(local.root() / name(i))) << name(i);
        // Safe replace puts a new file in place; the others are the very same files.
        EXPECT_EQ(inodeOf(remote.root() / name(i)) != inodes[std::size_t(i)], changed(i))
            << name(i);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ChangedAmongMany,
                         ::testing::Values(Server::Pyftpdlib, Server::Vsftpd, Server::Sftp),
                         [](const auto& info) { return serverName(info.param); });

// ---------------------------------------------------------------------------------------------
// Failures leave the plan empty.

TEST(CompareFailures, ARefusedLoginGivesItsFailureAndNoPlan) {
    ServerPair pair(Server::Pyftpdlib);
    Side(pair.localDisk()).file("a.txt", "a", kBase);
    auto settings = pair.settings();
    // The password is the only setting that differs from the working pair.
    settings.password = "wrong";
    FolderCompare comparer(settings, pair.localRoot(), pair.remoteRoot(),
                           oneWay(Direction::Upload));
    SyncPlan plan;
    // The plan is filled beforehand to show that a failed run empties it.
    plan.actions.resize(3);
    const auto failure = comparer.run(plan);
    ASSERT_TRUE(failure);
    // The failure names the call that failed, here the login.
    EXPECT_STREQ(failure->call, "InternetConnect");
    EXPECT_TRUE(plan.actions.empty());
}

TEST(CompareFailures, CancelledBeforehandItListsNothing) {
    ServerPair pair(Server::Pyftpdlib);
    Side(pair.localDisk()).file("a.txt", "a", kBase);
    FolderCompare comparer(pair.settings(), pair.localRoot(), pair.remoteRoot(),
                           oneWay(Direction::Upload));
    // Cancelling before run makes the run fail with the cancelled error.
    comparer.cancel();
    SyncPlan plan;
    const auto failure = comparer.run(plan);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->error, ERROR_INTERNET_OPERATION_CANCELLED);
    EXPECT_TRUE(plan.actions.empty());
    // Counted from the start of the log: not one MLSD was sent.
    EXPECT_EQ(countStarting(pair.commands(), "MLSD"), 0u);
}

TEST(CompareFailures, ConnectionsTheServerTurnsAwayAreNoFailure) {
    // Each login may hold two connections a moment (TLS asked for first, then plain): a burst
    // of six is turned away whole at times, and one login is tried again alone.
    ServerOptions options;
    // Two connections per address, against six asked for below, so some logins are turned away.
    options.maxConnectionsPerIp = 2;
    ServerPair pair(Server::Vsftpd, options);
    Side(pair.localDisk()).file("d/a.txt", "a", kBase);
    Side(pair.remoteDisk()).file("e/b.txt", "b", kBase);
    // settings(6) asks for six connections; those the server turns away must not become a failure
    // of the comparison.
    FolderCompare comparer(pair.settings(6), pair.localRoot(), pair.remoteRoot(),
                           oneWay(Direction::Both));
    SyncPlan plan;
    const auto failure = comparer.run(plan);
    ASSERT_FALSE(failure) << failure->call << " " << failure->detail;
    EXPECT_EQ(rows(plan), (std::vector<std::string>{"upload new d/", "upload new d/a.txt",
                                                    "download new e/", "download new e/b.txt"}));
}

TEST(CompareFailures, AMissingServerFolderMakesAllNew) {
    ServerPair pair(Server::Pyftpdlib);
    Side(pair.localDisk()).file("a.txt", "a", kBase);
    // The server's root folder itself is removed before the comparison.
    fs::remove_all(pair.remoteDisk());
    FolderCompare comparer(pair.settings(), pair.localRoot(), pair.remoteRoot(),
                           oneWay(Direction::Upload));
    SyncPlan plan;
    // A missing remote root is no failure: everything local plans as new, with no row for the root
    // folder itself.
    ASSERT_FALSE(comparer.run(plan));
    EXPECT_EQ(rows(plan), std::vector<std::string>{"upload new a.txt"});
    // The folder is made first.
    EXPECT_EQ(runOnEngine(pair.settings(), FolderCompare::transfers(plan.actions, pair.localRoot(),
                                                                    pair.remoteRoot())),
              std::vector<std::string>{});
    // The transfer made the missing folder and put the file inside it.
    EXPECT_EQ(readBytes(pair.remoteDisk() / "a.txt"), "a");
}

}  // namespace
}  // namespace tarvix::test
