// The folder comparison: both trees listed at once (the server's on several connections), then
// paired by path and judged by the rules below; times a LIST gave only to the minute are asked
// for exactly where they decide.
#include "transfer/sync/FolderCompare.h"

#include "platform/api/FileTimes.h"
#include "platform/core/RemotePath.h"
#include "transfer/engine/EngineLogin.h"
#include "transfer/engine/OwnedHandle.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <thread>
#include <utility>

namespace tarvix::ui {

using namespace tarvix::net;

namespace {

using Kind = SyncAction::Kind;
using Direction = SyncOptions::Direction;

// One entry of either side as it was listed.
struct Listed {
    // A folder's size is 0. A modified of 0 means the time is unknown, and the comparisons below
    // then let the size decide. A folder flag can sit beside the link flag on the server side, but
    // judge() still treats any link as a plain link.
    bool folder = false;
    bool link = false;
    std::string refusal;  // not empty: never taken, for this reason
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    std::int64_t timeStep = 0;  // the server's LIST rounded the time down by up to this
};
// Paths below the pair; std::string orders bytewise (as unsigned char).
using Tree = std::map<std::string, Listed>;

// Also the reason addEntry gives when two entries meet under one path and neither brought a reason
// of its own.
const std::string kNotPlain = "not a plain name";
const std::string kLink = "a link: not followed";
const std::string kTooLong = "the name is too long";
const std::string kTooDeep =
    "more than " + std::to_string(TransferBatch::kMaxDepth) + " folders deep";
const std::string kTooMany = "more than " + std::to_string(TransferBatch::kMaxItems) + " items";
const std::string kFileAndFolder = "a file on one side, a folder on the other";
// Told only when syncing both ways, the sizes differ and the times are unknown or lie within
// kTimeSlack of each other.
const std::string kWhichNewer = "the sizes differ and neither side is newer";

// Paths are relative to the root, whose own path is "", so a top-level name has no leading slash:
// ("", "a") gives "a", ("a", "b") gives "a/b".
std::string childPath(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + '/' + name;
}

// A second entry listed under one path (a name with "/" in it can meet a real path): neither
// is taken.
void addEntry(Tree& tree, std::string path, Listed listed) {
    // The first entry stays and the second's fields are dropped. A refusal the first already had
    // is kept, else the second's reason, else kNotPlain, so the clash is reported once under that
    // path.
    auto [at, added] = tree.try_emplace(std::move(path), listed);
    if (!added && at->second.refusal.empty())
        at->second.refusal = listed.refusal.empty() ? kNotPlain : listed.refusal;
}

// Every cancelled listing, local or remote, reports this one failure, with no text of its own.
BatchFailure cancelledFailure() {
    return {ERROR_INTERNET_OPERATION_CANCELLED, "FtpFindFirstFile", {}};
}

// A lone "/" is kept as the server's root: "/a//" gives "/a", while "/" and "//" both give "/".
std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The local tree below `root`, links and all never followed. A root that is not there is
// empty.
std::optional<BatchFailure> listLocal(const std::string& root, Tree& tree, std::size_t& folders,
                                      const std::atomic<bool>& cancelled) {
    // lstat does not follow links, so a root that is a link to a folder fails the S_ISDIR test
    // below and is reported as no folder.
    struct stat own {};
    if (::lstat(root.c_str(), &own) != 0) {
        if (errno == ENOENT)
            return std::nullopt;
        return BatchFailure{ERROR_ACCESS_DENIED, "FtpPutFile", "cannot read " + root};
    }
    if (!S_ISDIR(own.st_mode))
        return BatchFailure{ERROR_PATH_NOT_FOUND, "FtpPutFile", root + " is no folder"};
    // A stack of (relative folder, depth) with the root as ("", 0). The visiting order does not
    // matter, because the Tree sorts the paths anyway.
    std::vector<std::pair<std::string, std::size_t>> pending{{"", 0}};
    std::size_t items = 0;
    while (!pending.empty()) {
        // Cancellation is checked once per folder, not once per entry.
        if (cancelled)
            return cancelledFailure();
        const auto [folder, depth] = std::move(pending.back());
        pending.pop_back();
        // Counts every folder opened, the root included; run() passes it on as plan.localFolders.
        ++folders;
        const std::string absolute = folder.empty() ? root : root + '/' + folder;
        const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(absolute.c_str()), ::closedir);
        if (!dir)
            return BatchFailure{ERROR_ACCESS_DENIED, "FtpPutFile", "cannot read " + absolute};
        while (const dirent* entry = ::readdir(dir.get())) {
            const std::string name = entry->d_name;
            // These names are skipped before they count toward kMaxItems.
            if (name == "." || name == ".." || IsPartialDownloadName(name))
                continue;
            // The count spans the whole walk and includes entries that are refused later. The
            // first entry past kMaxItems aborts the whole listing, not just its folder.
            if (++items > TransferBatch::kMaxItems)
                return BatchFailure{ERROR_NOT_ENOUGH_MEMORY, "FtpPutFile", kTooMany};
            const std::string path = childPath(folder, name);
            struct stat st {};
            // An entry that vanished between readdir and lstat is silently left out.
            if (::lstat((absolute + '/' + name).c_str(), &st) != 0)
                continue;  // gone meanwhile
            Listed listed;
            listed.folder = S_ISDIR(st.st_mode);
            listed.link = S_ISLNK(st.st_mode);
            listed.size = listed.folder ? 0 : std::uint64_t(st.st_size);
            listed.modified = std::int64_t(st.st_mtime);
            // The first rule that matches gives the reason: the name, then devices, fifos and
            // sockets, then depth. Only an unrefused folder is descended. A link never is, since
            // lstat never reports a link as a folder.
            if (!TransferBatch::isPlainName(name))
                listed.refusal = kNotPlain;
            else if (!listed.folder && !listed.link && !S_ISREG(st.st_mode))
                listed.refusal = "not a file nor a folder";
            else if (listed.folder && depth + 1 > TransferBatch::kMaxDepth)
                listed.refusal = kTooDeep;
            else if (listed.folder)
                pending.emplace_back(path, depth + 1);
            // Refused entries still go into the tree, so that judge() can report them as Refused
            // actions.
            addEntry(tree, path, std::move(listed));
        }
    }
    return std::nullopt;
}

// The server tree below a root, listed on up to `connections` connections: each takes the next
// folder waiting. The connections stay open afterwards for the exact times.
class RemoteListing {
public:
    // The two handles one worker logged in with. They outlive run() so that askExactTimes can
    // reuse the logins.
    struct Connection {
        OwnedHandle session;
        OwnedHandle connection;
    };

    // settings_ and cancelled_ are held by reference and must outlive the listing.
    // FolderCompare::run keeps both as members of its own object.
    RemoteListing(const TransferEngine::Settings& settings, std::string root,
                  const std::atomic<bool>& cancelled, std::function<bool(HINTERNET)> addSession)
        : settings_(settings),
          root_(std::move(root)),
          cancelled_(cancelled),
          addSession_(std::move(addSession)) {}

    // At least one connection is used. The deque is sized before any thread starts, so each
    // thread's Connection reference stays valid. trying_ starts at the number of threads, none of
    // which has finished logging in yet.
    std::optional<BatchFailure> run(std::size_t connections) {
        connections = std::max<std::size_t>(connections, 1);
        connections_.resize(connections);
        trying_ = connections;
        pending_.push_back({"", 0});
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < connections; ++i)
            threads.emplace_back([this, i] { work(connections_[i]); });
        for (std::thread& thread : threads)
            thread.join();
        // A cancellation overrides whatever failure the threads recorded.
        if (cancelled_)
            return cancelledFailure();
        return failure_;
    }

    Tree& tree() { return tree_; }
    std::size_t folders() const { return folders_; }
    // Still open after run(). They close when the listing is destroyed.
    std::deque<Connection>& connections() { return connections_; }

private:
    // Each worker first logs in, retrying only while the server turns it away for load and no
    // other worker is in or still trying. It then takes folders from pending_ until none is left
    // and no worker is busy.
    void work(Connection& mine) {
        BatchFailure failure;
        DWORD replyCode = 0;
        // A zero session or a refused registration leaves failure set. The loop below then never
        // runs, because it requires a session.
        mine.session = EngineLogin::openSession(settings_);
        if (mine.session.get() == 0)
            failure = TransferBatch::layerFailure("InternetOpen", &replyCode);
        else if (!addSession_(mine.session.get()))
            failure = cancelledFailure();
        // The lock guards every shared counter. It is dropped around each network call so that
        // logins and listings run in parallel.
        std::unique_lock lock(mutex_);
        for (std::size_t attempt = 1; mine.session.get() != 0 && !failure_ && !cancelled_;
             ++attempt) {
            lock.unlock();
            // failure and replyCode are filled by connect, and refusedForLoad reads them to tell a
            // load refusal from any other one.
            mine.connection =
                EngineLogin::connect(mine.session.get(), settings_, failure, replyCode);
            lock.lock();
            if (mine.connection.get() != 0 || !EngineLogin::refusedForLoad(failure, replyCode))
                break;
            // Turned away for load: while another of ours is (or may yet be) in, that one lists
            // alone. A burst of logins can turn away every one: the last tries again alone,
            // once the server has had a moment to count the others gone.
            if (loggedIn_ > 0 || trying_ > 1 || attempt == kLoneAttempts)
                break;
            // Waits 250, 500 and then 750 ms after attempts 1 to 3. It wakes early when another
            // worker notifies. Attempt kLoneAttempts breaks before waiting, so a lone worker tries
            // four times in all.
            changed_.wait_for(lock, std::chrono::milliseconds(250) * attempt);
        }
        // Dropped exactly once per worker, whether its login succeeded or not, so the other
        // workers can tell whether anyone may still get in.
        --trying_;
        if (mine.connection.get() == 0) {
            if (cancelled_)
                failure = cancelledFailure();
            // Any failure other than a load refusal fails the listing. A load refusal fails it
            // only when this worker is the last to give up and nobody is logged in. Otherwise this
            // worker just leaves, and the ones logged in list alone.
            if (!EngineLogin::refusedForLoad(failure, replyCode) ||
                (loggedIn_ == 0 && trying_ == 0))
                fail(std::move(failure));
            // Wakes workers waiting out a load refusal, since trying_ has just dropped.
            changed_.notify_all();
            return;
        }
        ++loggedIn_;
        // Reused for each folder this worker lists.
        std::vector<TransferBatch::Entry> entries;
        for (;;) {
            // Once pending_ is empty and no worker is busy, no folder can be added anymore, so the
            // worker is done. busy_ is raised before unlocking so that idle workers do not
            // conclude this too early.
            changed_.wait(
                lock, [this] { return !pending_.empty() || busy_ == 0 || failure_ || cancelled_; });
            if (failure_ || cancelled_ || pending_.empty())
                break;
            // pending_ is FIFO, so the server tree is listed breadth-first.
            const auto [folder, depth] = std::move(pending_.front());
            pending_.pop_front();
            ++busy_;
            lock.unlock();
            const auto listed = listOne(mine.connection.get(), folder, entries);
            lock.lock();
            --busy_;
            // One folder that cannot be listed fails the whole listing, and the other workers stop
            // at their next wake-up.
            if (listed)
                fail(std::move(*listed));
            else
                take(folder, depth, entries);
            changed_.notify_all();
        }
        // Wakes any worker still waiting, so that it also sees the end condition.
        changed_.notify_all();
    }

    // The entries of one folder; the root's missing is no failure (all is new there).
    std::optional<BatchFailure> listOne(HINTERNET connection, const std::string& folder,
                                        std::vector<TransferBatch::Entry>& entries) {
        const std::string path = folder.empty() ? root_ : TransferBatch::joinRemote(root_, folder);
        auto failure = TransferBatch::listFolderAt(connection, path, entries, true);
        // The failure stands as it is for a subfolder, for the root "/", or when the listing
        // succeeded. Only a failed listing of a non-"/" root is checked further.
        if (!failure || !folder.empty() || root_ == "/")
            return failure;
        const auto [parent, name] = RemotePath::splitFolder(root_);
        std::vector<TransferBatch::Entry> siblings;
        // If the parent cannot be listed either, or the root's name is among its entries, the root
        // exists and the original failure is reported. Example: root "/site/new" with no "new" in
        // "/site" gives an empty tree, so every local entry becomes UploadNew.
        if (TransferBatch::listFolderAt(connection, parent, siblings, false))
            return failure;
        const bool there = std::any_of(siblings.begin(), siblings.end(),
                                       [&](const auto& entry) { return entry.name == name; });
        if (there)
            return failure;
        entries.clear();
        return std::nullopt;
    }

    // Under the lock.
    void take(const std::string& folder, std::size_t depth,
              const std::vector<TransferBatch::Entry>& entries) {
        // Counts every folder listed, the root included. Called with the lock held, so items_ and
        // the limit cover all workers together.
        ++folders_;
        for (const TransferBatch::Entry& entry : entries) {
            if (entry.name == "." || entry.name == ".." || IsPartialUploadName(entry.name))
                continue;
            if (++items_ > TransferBatch::kMaxItems) {
                fail({ERROR_NOT_ENOUGH_MEMORY, "FtpFindFirstFile", kTooMany});
                return;
            }
            const std::string path = childPath(folder, entry.name);
            Listed listed;
            listed.folder = entry.folder;
            listed.link = entry.link;
            // entry.modified is converted to Unix seconds. timeStep is copied so that
            // needsExactTime can spot rounded times.
            listed.size = entry.folder ? 0 : entry.size;
            listed.modified = UnixFromFileTime(entry.modified);
            listed.timeStep = entry.timeStep;
            // Same order as the local walk, but a name the listing gave only in part comes first.
            // A server link is never descended, even when it is listed as a folder.
            if (!entry.whole)
                listed.refusal = kTooLong;
            else if (!TransferBatch::isPlainName(entry.name))
                listed.refusal = kNotPlain;
            else if (entry.folder && !entry.link && depth + 1 > TransferBatch::kMaxDepth)
                listed.refusal = kTooDeep;
            else if (entry.folder && !entry.link)
                pending_.push_back({path, depth + 1});
            addEntry(tree_, path, std::move(listed));
        }
    }

    // Under the lock: the first failure is the one told.
    void fail(BatchFailure failure) {
        // Later failures, such as those of workers that stop after the first, are dropped.
        if (!failure_)
            failure_ = std::move(failure);
    }

    const TransferEngine::Settings& settings_;
    const std::string root_;
    const std::atomic<bool>& cancelled_;
    const std::function<bool(HINTERNET)> addSession_;
    // The number of login attempts a lone worker makes while it is turned away for load.
    static constexpr std::size_t kLoneAttempts = 4;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::pair<std::string, std::size_t>> pending_;
    // Workers currently listing a folder.
    std::size_t busy_ = 0;
    // Workers that have not yet settled their login.
    std::size_t trying_ = 0;
    // Workers that got in; while this is above zero, a load refusal of another worker is no
    // failure.
    std::size_t loggedIn_ = 0;
    std::size_t folders_ = 0;
    std::size_t items_ = 0;
    std::optional<BatchFailure> failure_;
    Tree tree_;
    std::deque<Connection> connections_;  // a deque: each thread keeps its own in place
};

// Whether a file's exact server time decides: the server listed it rounded, and the local time
// lies where the rounding could put the server's either side of it.
bool needsExactTime(const Listed& local, const Listed& remote, const SyncOptions& options) {
    // A time listed exactly, or one that is unknown on either side, decides nothing more after
    // asking.
    if (remote.timeStep == 0 || local.modified == 0 || remote.modified == 0)
        return false;
    const bool sameSize = local.size == remote.size;
    // Syncing both ways, the time picks the direction even when the sizes differ, unless sizeOnly
    // and equal sizes make it moot. One way, sizeOnly ignores times, and differing sizes already
    // replace the file.
    if (options.direction == Direction::Both ? (options.sizeOnly && sameSize)
                                             : (options.sizeOnly || !sameSize))
        return false;
    // The real server time lies in [modified, modified + timeStep]. The window is widened by
    // kTimeSlack on both ends. Example: listed at 12:00:00 with a step of 60 s, any local time
    // from 12:00:00 − slack to 12:01:00 + slack is asked about.
    return local.modified >= remote.modified - SyncOptions::kTimeSlack &&
           local.modified <= remote.modified + remote.timeStep + SyncOptions::kTimeSlack;
}

// One way: whether the source's file replaces the target's. A target newer than the source is
// the same file (servers without MFMT give an upload the time it arrived).
bool changedOneWay(const Listed& source, const Listed& target, const SyncOptions& options) {
    // Differing sizes always replace the file, whatever the times or sizeOnly.
    if (source.size != target.size)
        return true;
    if (options.sizeOnly || source.modified == 0 || target.modified == 0)
        return false;
    // Only a source newer by more than kTimeSlack counts. With target time t, a source at t +
    // slack is unchanged, one at t + slack + 1 is changed.
    return source.modified > target.modified + SyncOptions::kTimeSlack;
}

// Asks the server's exact time of `paths` on the open connections, one path after another on
// each. A refusal leaves the time unknown (size alone decides then).
std::optional<BatchFailure> askExactTimes(std::deque<RemoteListing::Connection>& connections,
                                          const std::string& root,
                                          const std::vector<std::string>& paths, Tree& remote,
                                          const std::atomic<bool>& cancelled) {
    // next is the shared index into paths. It is read and advanced under mutex, so each path is
    // asked exactly once.
    std::mutex mutex;
    std::size_t next = 0;
    std::optional<BatchFailure> failure;
    std::vector<std::thread> threads;
    // One thread per connection that logged in. Workers whose login failed left their handle at
    // zero.
    for (auto& held : connections) {
        if (held.connection.get() == 0)
            continue;
        threads.emplace_back([&, connection = held.connection.get()] {
            std::unique_lock lock(mutex);
            while (next < paths.size() && !failure && !cancelled) {
                const std::string& path = paths[next++];
                lock.unlock();
                FILETIME time{0, 0};
                const std::string absolute = TransferBatch::joinRemote(root, path);
                // Asked without the lock, so the connections query in parallel.
                const bool asked = FtpGetFileTimeA(connection, absolute.c_str(), &time);
                const BatchFailure refusal =
                    asked ? BatchFailure{} : TransferBatch::layerFailure("FtpGetFileTime");
                lock.lock();
                // The tree is shared by all threads, so it is written only under the lock. Each
                // path here comes from the remote tree, so the entry already exists.
                Listed& listed = remote[path];
                // An answer, or the server's own refusal, settles the time: a refusal sets it
                // unknown (0). timeStep is cleared in both cases, which marks the time as exact.
                // Any other error fails the compare, and the first such error is kept.
                if (asked || refusal.error == ERROR_INTERNET_EXTENDED_ERROR) {
                    listed.modified = asked ? UnixFromFileTime(time) : 0;
                    listed.timeStep = 0;
                } else if (!failure) {
                    failure = refusal;
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    if (cancelled)
        return cancelledFailure();
    return failure;
}

// An absent side gives a default SyncSide with present left unset.
SyncSide sideOf(const Listed* listed) {
    SyncSide side;
    if (!listed)
        return side;
    side.present = true;
    side.folder = listed->folder;
    side.size = listed->size;
    side.modified = listed->modified;
    side.coarseTime = listed->timeStep != 0;
    return side;
}

// Checks each ancestor from the deepest up: "a/b/c" checks "a/b", then "a", never the path itself.
// binary_search needs folders sorted.
bool insideAny(const std::string& path, const std::vector<std::string>& folders) {
    for (std::size_t slash = path.rfind('/'); slash != std::string::npos;
         slash = slash == 0 ? std::string::npos : path.rfind('/', slash - 1)) {
        if (std::binary_search(folders.begin(), folders.end(), path.substr(0, slash)))
            return true;
    }
    return false;
}

// What one path comes to, if anything.
std::optional<SyncAction> judge(const std::string& path, const Listed* local, const Listed* remote,
                                const SyncOptions& options) {
    const Direction direction = options.direction;
    SyncAction action;
    action.path = path;
    action.local = sideOf(local);
    action.remote = sideOf(remote);
    action.folder = (local && local->folder) || (remote && remote->folder);
    // Names the refused operation: FtpGetFile when the path would come down, FtpPutFile otherwise.
    const bool downward =
        direction == Direction::Download || (direction == Direction::Both && !local);
    auto refuse = [&](const std::string& why) {
        action.kind = Kind::Refused;
        action.refusal = {ERROR_INVALID_PARAMETER, downward ? "FtpGetFile" : "FtpPutFile", why};
        return action;
    };
    // Listing reasons come first, local before remote, so only one reason is told when both sides
    // refused the path.
    for (const Listed* side : {local, remote}) {
        if (side && !side->refusal.empty())
            return refuse(side->refusal);
    }
    if ((local && local->link) || (remote && remote->link)) {
        action.folder = false;  // whatever it leads to, it is a link here
        action.link = true;
        return refuse(kLink);
    }
    if (local && remote && local->folder != remote->folder)
        return refuse(kFileAndFolder);

    // Only the local side has the path: it goes up unless the sync is download-only. Then it is
    // deleted locally with deleteExtra, or left alone.
    if (!remote) {
        if (direction != Direction::Download) {
            action.kind = Kind::UploadNew;
            return action;
        }
        if (!options.deleteExtra)
            return std::nullopt;
        action.kind = Kind::DeleteLocal;
        return action;
    }
    // Only the server side has the path: the mirror of the case above.
    if (!local) {
        if (direction != Direction::Upload) {
            action.kind = Kind::DownloadNew;
            return action;
        }
        if (!options.deleteExtra)
            return std::nullopt;
        action.kind = Kind::DeleteRemote;
        return action;
    }
    // Two folders produce no action. Their contents are judged under their own paths.
    if (local->folder)
        return std::nullopt;
    switch (direction) {
        case Direction::Upload:
            if (!changedOneWay(*local, *remote, options))
                return std::nullopt;
            action.kind = Kind::UploadChanged;
            return action;
        case Direction::Download:
            if (!changedOneWay(*remote, *local, options))
                return std::nullopt;
            action.kind = Kind::DownloadChanged;
            return action;
        case Direction::Both: {
            const bool sameSize = local->size == remote->size;
            // Both times must be known and lie more than kTimeSlack apart. The newer side wins:
            // local 2000 against remote 1000 gives UploadChanged.
            const bool timed =
                local->modified != 0 && remote->modified != 0 &&
                std::llabs(local->modified - remote->modified) > SyncOptions::kTimeSlack;
            if (timed && !(options.sizeOnly && sameSize)) {
                action.kind = local->modified > remote->modified ? Kind::UploadChanged
                                                                 : Kind::DownloadChanged;
                return action;
            }
            // Undecided times with equal sizes count as the same file.
            if (!sameSize)
                return refuse(kWhichNewer);
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace

FolderCompare::FolderCompare(TransferEngine::Settings settings, std::string localRoot,
                             std::string remoteRoot, SyncOptions options)
    : settings_(std::move(settings)),
      localRoot_(withoutTrailingSlash(std::move(localRoot))),
      remoteRoot_(withoutTrailingSlash(std::move(remoteRoot))),
      options_(options) {}

FolderCompare::~FolderCompare() = default;

// Registration and the cancelled check share sessionsMutex_ with cancel(), so a session opened
// during a cancel is cancelled either there or here. false makes the worker report a cancellation.
bool FolderCompare::addSession(HINTERNET session) {
    std::lock_guard lock(sessionsMutex_);
    sessions_.push_back(session);
    if (cancelled_)
        InternetCancelRequests(session);
    return !cancelled_;
}

void FolderCompare::cancel() {
    std::lock_guard lock(sessionsMutex_);
    cancelled_ = true;
    for (const HINTERNET session : sessions_)
        InternetCancelRequests(session);
}

// The plan is reset first, so a failed run leaves it empty.
std::optional<BatchFailure> FolderCompare::run(SyncPlan& plan) {
    plan = SyncPlan();
    Tree local;
    std::size_t localFolders = 0;
    std::optional<BatchFailure> localFailure;
    // The local walk runs on its own thread, alongside the server listing.
    std::thread localWalk(
        [&] { localFailure = listLocal(localRoot_, local, localFolders, cancelled_); });

    RemoteListing listing(settings_, remoteRoot_, cancelled_,
                          [this](HINTERNET session) { return addSession(session); });
    // A budget shared with the server's other engines knows how many the server takes.
    std::optional<BatchFailure> failure =
        listing.run(settings_.budget ? settings_.budget->limit() : settings_.connections);
    localWalk.join();
    // A server failure is reported in preference to a local one.
    if (!failure)
        failure = localFailure;
    Tree& remote = listing.tree();

    if (!failure) {
        // Only files present on both sides can need an exact time. They are collected in the
        // remote tree's sorted order.
        std::vector<std::string> ambiguous;
        for (const auto& [path, listed] : remote) {
            const auto there = local.find(path);
            if (there != local.end() && !listed.folder && !there->second.folder &&
                needsExactTime(there->second, listed, options_))
                ambiguous.push_back(path);
        }
        if (!ambiguous.empty())
            failure =
                askExactTimes(listing.connections(), remoteRoot_, ambiguous, remote, cancelled_);
    }
    {
        // The handles close with the listing; cancel() must not reach them then.
        std::lock_guard lock(sessionsMutex_);
        sessions_.clear();
    }
    if (failure)
        return failure;

    // Both trees in one bytewise pass.
    std::vector<std::string> refusedFolders;  // what lies inside them is not judged
    auto l = local.begin();
    auto r = remote.begin();
    while (l != local.end() || r != remote.end()) {
        // Both flags are set when the paths are equal, which pairs the two entries. Example: local
        // {a, c} and remote {b, c} give a local only, b remote only, c on both sides.
        const bool takeLocal = r == remote.end() || (l != local.end() && l->first <= r->first);
        const bool takeRemote = l == local.end() || (r != remote.end() && r->first <= l->first);
        const std::string& path = takeLocal ? l->first : r->first;
        const Listed* localEntry = takeLocal ? &l->second : nullptr;
        const Listed* remoteEntry = takeRemote ? &r->second : nullptr;
        // Children of a folder refused on one side, for example a file on the other side or one
        // too deep, may still be listed on the other side. They are skipped here.
        if (!insideAny(path, refusedFolders)) {
            if (auto action = judge(path, localEntry, remoteEntry, options_)) {
                // A refused link has folder cleared in judge(), so only real folders end up in
                // refusedFolders.
                if (action->kind == Kind::Refused && action->folder)
                    refusedFolders.push_back(path);  // paths come sorted: stays sorted
                plan.actions.push_back(std::move(*action));
            }
        }
        if (takeLocal)
            ++l;
        if (takeRemote)
            ++r;
    }
    plan.localFolders = localFolders;
    plan.remoteFolders = listing.folders();
    return std::nullopt;
}

std::vector<BatchItem> FolderCompare::transfers(const std::vector<SyncAction>& actions,
                                                const std::string& localRoot,
                                                const std::string& remoteRoot) {
    const std::string local = withoutTrailingSlash(localRoot);
    const std::string remote = withoutTrailingSlash(remoteRoot);
    std::vector<const SyncAction*> sorted;
    bool up = false;
    bool down = false;
    for (const SyncAction& action : actions) {
        up = up || action.kind == Kind::UploadNew || action.kind == Kind::UploadChanged;
        down = down || action.kind == Kind::DownloadNew || action.kind == Kind::DownloadChanged;
        sorted.push_back(&action);
    }
    // Folders before what goes into them.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const SyncAction* a, const SyncAction* b) { return a->path < b->path; });

    std::vector<BatchItem> items;
    // The roots may be missing; one that is there is as good as made.
    if (up && remote != "/")
        items.push_back({BatchItem::Kind::RemoteFolder, remote, local, 0,
                         RemotePath::splitFolder(remote).second});
    if (down)
        items.push_back({BatchItem::Kind::LocalFolder, remote, local, 0,
                         RemotePath::splitFolder(local).second});
    for (const SyncAction* action : sorted) {
        const std::string remotePath = TransferBatch::joinRemote(remote, action->path);
        const std::string localPath = local + '/' + action->path;
        // The last component of the path; it is the same on both sides, since both paths join the
        // same relative path.
        const std::string name = RemotePath::splitFolder(remotePath).second;
        switch (action->kind) {
            case Kind::UploadNew:
            case Kind::UploadChanged:
                // An upload takes its size from the local side, a download from the server side.
                if (action->folder)
                    items.push_back(
                        {BatchItem::Kind::RemoteFolder, remotePath, localPath, 0, name});
                else
                    items.push_back(
                        {BatchItem::Kind::Upload, remotePath, localPath, action->local.size, name});
                break;
            case Kind::DownloadNew:
            case Kind::DownloadChanged:
                if (action->folder) {
                    items.push_back({BatchItem::Kind::LocalFolder, remotePath, localPath, 0, name});
                } else {
                    items.push_back({BatchItem::Kind::Download, remotePath, localPath,
                                     action->remote.size, name});
                    // A rounded time is not given: the server is asked for the exact one.
                    if (!action->remote.coarseTime)
                        items.back().modified = FileTimeFromUnix(action->remote.modified);
                }
                break;
            // Deletions and refusals yield no transfer. removeRemote carries out the DeleteRemote
            // actions.
            case Kind::DeleteRemote:
            case Kind::DeleteLocal:
            case Kind::Refused:
                break;
        }
    }
    return items;
}

// Files are deleted first, in the given order, then folders deepest first, so each folder is
// already emptied by the time it is removed. A failure is reported through failed, if it is set,
// and does not stop the rest.
void FolderCompare::removeRemote(
    HINTERNET connection, const std::vector<SyncAction>& actions, const std::string& remoteRoot,
    const std::function<void(const SyncAction&, const BatchFailure&)>& failed) {
    const std::string remote = withoutTrailingSlash(remoteRoot);
    std::vector<const SyncAction*> folders;
    for (const SyncAction& action : actions) {
        if (action.kind != Kind::DeleteRemote)
            continue;
        if (action.folder) {
            folders.push_back(&action);
            continue;
        }
        const std::string path = TransferBatch::joinRemote(remote, action.path);
        if (!FtpDeleteFileA(connection, path.c_str()) && failed)
            failed(action, TransferBatch::layerFailure("FtpDeleteFile"));
    }
    // Deepest first: a folder's path sorts after its parent's.
    std::sort(folders.begin(), folders.end(),
              [](const SyncAction* a, const SyncAction* b) { return a->path > b->path; });
    for (const SyncAction* action : folders) {
        const std::string path = TransferBatch::joinRemote(remote, action->path);
        if (!FtpRemoveDirectoryA(connection, path.c_str()) && failed)
            failed(*action, TransferBatch::layerFailure("FtpRemoveDirectory"));
    }
}

}  // namespace tarvix::ui
