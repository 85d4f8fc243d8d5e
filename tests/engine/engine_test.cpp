// The transfer engine on several connections to real FTP servers (pyftpdlib and vsftpd).
#include "FtpTestServer.h"
#include "ScopedEnv.h"
#include "WaitUntil.h"
#include "platform/ScratchFolder.h"
#include "transfer/engine/TransferEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace tarvix::test {
namespace {

using namespace tarvix::net;
using tarvix::ui::BatchFailure;
using tarvix::ui::BatchItem;
using tarvix::ui::TransferBatch;
using tarvix::ui::TransferEngine;
namespace fs = std::filesystem;

constexpr std::size_t kFileSize = 64 * 1024;

std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = char(generator());
    return bytes;
}

// "batch" with 10 files of its own and 10 in each of three subfolders: 40 files.
void makeBatchTree(const fs::path& where, std::size_t fileSize = kFileSize) {
    unsigned seed = 1;
    for (const std::string folder : {"batch", "batch/d1", "batch/d2", "batch/d3"})
        for (int i = 0; i < 10; ++i)
            writeBytes(where / folder / ("f" + std::to_string(i) + ".bin"),
                       randomBytes(fileSize, seed++));
}

// What each file below `root` holds, by its path relative to `root`; the hidden partial files
// of cut downloads left out.
std::map<std::string, std::string> filesBelow(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file() && !IsPartialDownloadName(entry.path().filename()))
            files[fs::relative(entry.path(), root).string()] = readBytes(entry.path());
    return files;
}

// The items that fetch the server's folder `root`/`name` into `localFolder`, as the planner
// gives them: each folder before what it holds.
void planFromDisk(const fs::path& root, const fs::path& folder, const std::string& localFolder,
                  std::vector<BatchItem>& items) {
    const std::string remote = "/" + fs::relative(folder, root).string();
    const std::string local = localFolder + "/" + fs::relative(folder, root).string();
    items.push_back({BatchItem::Kind::LocalFolder, remote, local, 0, folder.filename()});
    std::vector<fs::path> entries{fs::directory_iterator(folder), fs::directory_iterator()};
    std::sort(entries.begin(), entries.end());
    for (const fs::path& entry : entries)
        if (!fs::is_directory(entry))
            items.push_back({BatchItem::Kind::Download, remote + "/" + entry.filename().string(),
                             local + "/" + entry.filename().string(), fs::file_size(entry),
                             entry.filename()});
    for (const fs::path& entry : entries)
        if (fs::is_directory(entry))
            planFromDisk(root, entry, localFolder, items);
}

enum class Direction { Download, Upload };

// What the callbacks told, in order.
struct Record {
    std::mutex mutex;
    std::vector<std::pair<char, std::size_t>> events;  // 's'tarted, 'd'one, 'c'ancelled
    std::map<std::size_t, BatchItem> planned;          // what walks yielded, by index
    std::vector<std::pair<std::size_t, BatchFailure>> failures;
    int batchesFinished = 0;

    TransferEngine::Callbacks callbacks() {
        TransferEngine::Callbacks c;
        c.started = [this](std::size_t i) { add('s', i); };
        c.done = [this](std::size_t i) { add('d', i); };
        c.cancelled = [this](std::size_t i) { add('c', i); };
        c.failed = [this](std::size_t i, const BatchFailure& failure) {
            std::lock_guard lock(mutex);
            failures.emplace_back(i, failure);
        };
        c.planned = [this](std::size_t, std::size_t first, const std::vector<BatchItem>& items) {
            std::lock_guard lock(mutex);
            for (std::size_t i = 0; i < items.size(); ++i)
                planned.emplace(first + i, items[i]);
        };
        c.batchFinished = [this](std::size_t) {
            std::lock_guard lock(mutex);
            ++batchesFinished;
        };
        return c;
    }
    void add(char what, std::size_t index) {
        std::lock_guard lock(mutex);
        events.emplace_back(what, index);
    }
    std::size_t position(char what, std::size_t index) {
        const auto found = std::find(events.begin(), events.end(), std::pair(what, index));
        return found == events.end() ? events.size() : std::size_t(found - events.begin());
    }
};

class EngineTest : public ::testing::Test {
protected:
    void startServer(ServerKind kind, ServerOptions options = {}) {
        server_ = FtpTestServer::start(kind, options);
    }
    TransferEngine::Settings settings(std::size_t connections = 4) const {
        TransferEngine::Settings s;
        s.server = server_->address();
        s.user = server_->user();
        s.password = server_->password();
        s.connections = connections;
        return s;
    }
    // The batch that moves "batch" the given way: downloads into the scratch folder, uploads
    // from it into the server's root.
    std::vector<BatchItem> batchItems(Direction direction, std::size_t fileSize = kFileSize) {
        std::vector<BatchItem> items;
        if (direction == Direction::Download) {
            makeBatchTree(server_->root(), fileSize);
            planFromDisk(server_->root(), server_->root() / "batch", local_.path().string(), items);
        } else {
            makeBatchTree(local_.path(), fileSize);
            TransferBatch::planUpload(local_.file("batch"), "/", items);
        }
        return items;
    }
    fs::path source(Direction direction) const {
        return direction == Direction::Download ? server_->root() / "batch"
                                                : local_.path() / "batch";
    }
    fs::path target(Direction direction) const {
        return direction == Direction::Download ? local_.path() / "batch"
                                                : server_->root() / "batch";
    }

    std::unique_ptr<FtpTestServer> server_;
    ScratchFolder local_;
    Record record_;
};

struct ParallelCase {
    ServerKind kind;
    Direction direction;
};

std::string caseName(const ::testing::TestParamInfo<ParallelCase>& info) {
    return kindName(info.param.kind) +
           (info.param.direction == Direction::Download ? "_download" : "_upload");
}

const auto allCases = ::testing::Values(ParallelCase{ServerKind::Pyftpdlib, Direction::Download},
                                        ParallelCase{ServerKind::Pyftpdlib, Direction::Upload},
                                        ParallelCase{ServerKind::Vsftpd, Direction::Download},
                                        ParallelCase{ServerKind::Vsftpd, Direction::Upload});

class ParallelTest : public EngineTest, public ::testing::WithParamInterface<ParallelCase> {};

// 40 files on four connections: four logins, never more than four items at once, every file
// whole, each folder made before its files. No per-address limit here: both servers count a
// closing session for a while after it has gone, and turned a fourth connection away now and
// then; the back-off has a test of its own.
TEST_P(ParallelTest, FortyFilesOnFourConnections) {
    startServer(GetParam().kind);
    const Direction direction = GetParam().direction;
    const std::vector<BatchItem> items = batchItems(direction);
    ASSERT_EQ(items.size(), 44u);
    {
        TransferEngine engine(settings(4), record_.callbacks());
        const std::size_t batch = engine.add(items);
        engine.wait();
        EXPECT_EQ(engine.firstIndex(batch), 0u);
        EXPECT_EQ(engine.backOffs(), 0u);
        EXPECT_EQ(engine.connectionLimit(), 4u);
        for (std::size_t i = 0; i < items.size(); ++i)
            EXPECT_EQ(engine.state(i), TransferEngine::State::Done) << items[i].name;
    }
    EXPECT_TRUE(record_.failures.empty());
    EXPECT_EQ(record_.batchesFinished, 1);
    EXPECT_EQ(server_->loginCount(), 4);
    int running = 0;
    int most = 0;
    for (const auto& [what, index] : record_.events) {
        running += what == 's' ? 1 : -1;
        most = std::max(most, running);
    }
    EXPECT_LE(most, 4);
    const auto sent = filesBelow(source(direction));
    EXPECT_EQ(sent.size(), 40u);
    EXPECT_TRUE(filesBelow(target(direction)) == sent) << "the copies differ from the originals";
    // Every item starts only after the folder it lies in is done.
    for (std::size_t i = 0; i < items.size(); ++i) {
        for (std::size_t folder = 0; folder < i; ++folder) {
            const bool folderItem = items[folder].kind == BatchItem::Kind::LocalFolder ||
                                    items[folder].kind == BatchItem::Kind::RemoteFolder;
            const std::string& inside =
                direction == Direction::Download ? items[i].localPath : items[i].remotePath;
            const std::string& place = direction == Direction::Download ? items[folder].localPath
                                                                        : items[folder].remotePath;
            if (folderItem && inside.rfind(place + "/", 0) == 0) {
                EXPECT_LT(record_.position('d', folder), record_.position('s', i))
                    << items[i].name << " started before its folder " << items[folder].name;
            }
        }
    }
}

// Cancel in the middle of the transfers: the batch ends at once, what had not started is
// cancelled, and every file under its real name is whole (a cut download stays in its hidden
// partial file; a cut upload is removed from the server).
TEST_P(ParallelTest, CancelLeavesNothingHalfWritten) {
    startServer(GetParam().kind);
    const Direction direction = GetParam().direction;
    const std::vector<BatchItem> items = batchItems(direction, 1024 * 1024);
    std::once_flag once;
    TransferEngine* running = nullptr;
    TransferEngine::Callbacks callbacks = record_.callbacks();
    // Once the first file is whole, while others are on their way.
    callbacks.done = [&, told = callbacks.done](std::size_t index) {
        told(index);
        if (items[index].kind != BatchItem::Kind::LocalFolder &&
            items[index].kind != BatchItem::Kind::RemoteFolder)
            std::call_once(once, [&] { running->cancel(); });
    };
    std::size_t cancelled = 0;
    {
        TransferEngine engine(settings(4), callbacks);
        running = &engine;
        engine.add(items);
        engine.wait();
        for (std::size_t i = 0; i < items.size(); ++i)
            cancelled += engine.state(i) == TransferEngine::State::Cancelled;
    }
    EXPECT_TRUE(record_.failures.empty());
    EXPECT_EQ(record_.batchesFinished, 1);
    EXPECT_GT(cancelled, 0u);
    const auto sent = filesBelow(source(direction));
    std::size_t whole = 0;
    if (fs::exists(target(direction))) {
        for (const auto& [name, bytes] : filesBelow(target(direction))) {
            ASSERT_TRUE(sent.count(name)) << name;
            EXPECT_TRUE(bytes == sent.at(name)) << name << " is not whole";
            ++whole;
        }
    }
    EXPECT_LT(whole, sent.size());
}

INSTANTIATE_TEST_SUITE_P(Servers, ParallelTest, allCases, caseName);

class ServerKindTest : public EngineTest, public ::testing::WithParamInterface<ServerKind> {};

// A server that takes two connections from us: the engine backs off to them, the turned-away
// items wait in the queue, and none of them fails.
TEST_P(ServerKindTest, BacksOffToTheConnectionsTheServerTakes) {
    ServerOptions options;
    options.maxConnectionsPerIp = 2;
    startServer(GetParam(), options);
    const std::vector<BatchItem> items = batchItems(Direction::Upload);
    {
        TransferEngine engine(settings(4), record_.callbacks());
        engine.add(items);
        engine.wait();
        EXPECT_GE(engine.backOffs(), 1u);
        EXPECT_GE(engine.connectionLimit(), 1u);
        EXPECT_LE(engine.connectionLimit(), 2u);
        for (std::size_t i = 0; i < items.size(); ++i)
            EXPECT_EQ(engine.state(i), TransferEngine::State::Done) << items[i].name;
    }
    EXPECT_TRUE(record_.failures.empty());
    EXPECT_GE(server_->loginCount(), 1);
    EXPECT_LE(server_->loginCount(), 2);
    EXPECT_TRUE(filesBelow(target(Direction::Upload)) == filesBelow(source(Direction::Upload)));
}

// A file missing on the server fails alone, with the server's own words; the rest arrive.
TEST_P(ServerKindTest, MissingFileFailsAloneWithTheServersWords) {
    startServer(GetParam());
    std::vector<BatchItem> items;
    for (int i = 0; i < 6; ++i) {
        const std::string name = "f" + std::to_string(i);
        if (i != 3)
            writeBytes(server_->root() / name, randomBytes(1000, unsigned(i)));
        items.push_back({BatchItem::Kind::Download, "/" + name, local_.file(name), 1000, name});
    }
    {
        TransferEngine engine(settings(2), record_.callbacks());
        engine.add(items);
        engine.wait();
        for (std::size_t i = 0; i < items.size(); ++i)
            EXPECT_EQ(engine.state(i),
                      i == 3 ? TransferEngine::State::Failed : TransferEngine::State::Done)
                << items[i].name;
    }
    ASSERT_EQ(record_.failures.size(), 1u);
    const auto& [index, failure] = record_.failures.front();
    EXPECT_EQ(index, 3u);
    EXPECT_EQ(failure.error, ERROR_INTERNET_EXTENDED_ERROR);
    EXPECT_STREQ(failure.call, "FtpGetFile");
    EXPECT_EQ(failure.detail.rfind("550 ", 0), 0u) << failure.detail;
    EXPECT_FALSE(fs::exists(local_.file("f3")));
    EXPECT_EQ(filesBelow(local_.path()).size(), 5u);
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerKindTest,
                         ::testing::Values(ServerKind::Pyftpdlib, ServerKind::Vsftpd), KindName());

// Streamed planning: the engine gets the folder itself and walks it on its connections.
class StreamedTest : public EngineTest, public ::testing::WithParamInterface<ParallelCase> {
protected:
    // "batch" with its subfolders, one more level below d1, and a link to a folder that leads
    // back up (never followed).
    BatchItem walkItem(Direction direction) {
        const fs::path root = direction == Direction::Download ? server_->root() : local_.path();
        makeBatchTree(root);
        writeBytes(root / "batch/d1/deeper/g.bin", randomBytes(5000, 99));
        fs::create_directory_symlink("..", root / "batch/d2/up");
        if (direction == Direction::Download)
            return {BatchItem::Kind::FetchFolder, "/batch", local_.file("batch"), 0, "batch"};
        return {BatchItem::Kind::SendFolder, "/batch", local_.file("batch"), 0, "batch"};
    }
};

// The tree arrives byte for byte; the link is refused where the server shows it (a download),
// and never walked.
TEST_P(StreamedTest, TreeArrivesWhole) {
    startServer(GetParam().kind);
    const Direction direction = GetParam().direction;
    const BatchItem walk = walkItem(direction);
    {
        TransferEngine engine(settings(4), record_.callbacks());
        engine.add({walk});
        engine.wait();
    }
    EXPECT_EQ(record_.batchesFinished, 1);
    if (direction == Direction::Download) {
        // pyftpdlib's MLSD shows it as a link to a folder (refused); vsftpd's LIST as a link
        // only, which then fails as a file (550): not followed either way.
        ASSERT_EQ(record_.failures.size(), 1u);
        EXPECT_EQ(record_.planned.at(record_.failures[0].first).remotePath, "/batch/d2/up");
        if (GetParam().kind == ServerKind::Pyftpdlib) {
            EXPECT_EQ(record_.failures[0].second.detail, "a link to a folder, not followed");
        }
    } else {
        EXPECT_TRUE(record_.failures.empty());
    }
    const auto sent = filesBelow(source(direction));
    EXPECT_EQ(sent.size(), 41u);
    EXPECT_TRUE(filesBelow(target(direction)) == sent) << "the copies differ from the originals";
    EXPECT_FALSE(fs::exists(target(direction) / "d2/up"));
    // Every file started after its folder was made.
    for (const auto& [index, item] : record_.planned) {
        if (item.kind != BatchItem::Kind::Download && item.kind != BatchItem::Kind::Upload)
            continue;
        const std::string& place =
            direction == Direction::Download ? item.localPath : item.remotePath;
        const auto folder =
            std::find_if(record_.planned.begin(), record_.planned.end(), [&](const auto& other) {
                const BatchItem& f = other.second;
                const bool made = f.kind == BatchItem::Kind::LocalFolder ||
                                  f.kind == BatchItem::Kind::RemoteFolder;
                const std::string& at =
                    direction == Direction::Download ? f.localPath : f.remotePath;
                return made && place == at + "/" + item.name;
            });
        ASSERT_NE(folder, record_.planned.end()) << place;
        EXPECT_LT(record_.position('d', folder->first), record_.position('s', index)) << place;
    }
}

// On one connection: a folder's files go before the next folder is listed, so the first file
// starts before the last walk ends; also where the top folder holds nothing but folders (the
// first file then comes from a walk's yield, which must not wait behind the other walks).
TEST_P(StreamedTest, FirstFileBeforeLastFolderIsListed) {
    startServer(GetParam().kind);
    const Direction direction = GetParam().direction;
    const fs::path root = direction == Direction::Download ? server_->root() : local_.path();
    const BatchItem withFiles = walkItem(direction);
    for (const std::string folder : {"nest/a", "nest/b", "nest/c", "nest/d"})
        writeBytes(root / folder / "f.bin", randomBytes(1000, 7));
    BatchItem foldersOnly = withFiles;
    foldersOnly.remotePath = "/nest";
    foldersOnly.localPath = local_.file("nest");
    foldersOnly.name = "nest";
    for (const BatchItem& walk : {withFiles, foldersOnly}) {
        SCOPED_TRACE(walk.name);
        Record record;
        {
            TransferEngine engine(settings(1), record.callbacks());
            engine.add({walk});
            engine.wait();
        }
        std::size_t firstFile = record.events.size();
        std::size_t lastWalk = 0;
        for (std::size_t at = 0; at < record.events.size(); ++at) {
            const auto [what, index] = record.events[at];
            const BatchItem::Kind kind = index == 0 ? walk.kind : record.planned.at(index).kind;
            if (what == 's' &&
                (kind == BatchItem::Kind::Download || kind == BatchItem::Kind::Upload))
                firstFile = std::min(firstFile, at);
            if (what == 'd' &&
                (kind == BatchItem::Kind::FetchFolder || kind == BatchItem::Kind::SendFolder))
                lastWalk = at;
        }
        EXPECT_LT(firstFile, lastWalk);
        const fs::path target = direction == Direction::Download ? local_.path() / walk.name
                                                                 : server_->root() / walk.name;
        EXPECT_TRUE(filesBelow(target) == filesBelow(root / walk.name));
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, StreamedTest, allCases, caseName);

// A local tree deeper than the walks go: the folder past the bound is refused with why, all
// above it is sent.
TEST_F(EngineTest, WalkStopsAtTheDepthBound) {
    startServer(ServerKind::Pyftpdlib);
    fs::path deepest = local_.path() / "deep";
    for (std::size_t depth = 0; depth <= TransferBatch::kMaxDepth + 1; ++depth) {
        writeBytes(deepest / "f", std::to_string(depth));
        deepest /= "d";
    }
    {
        TransferEngine engine(settings(2), record_.callbacks());
        engine.add({{BatchItem::Kind::SendFolder, "/deep", local_.file("deep"), 0, "deep"}});
        engine.wait();
    }
    ASSERT_EQ(record_.failures.size(), 1u);
    EXPECT_EQ(record_.failures[0].second.detail,
              "more than " + std::to_string(TransferBatch::kMaxDepth) + " folders deep");
    EXPECT_EQ(record_.failures[0].second.error, ERROR_NOT_ENOUGH_MEMORY);
    const auto sent = filesBelow(server_->root() / "deep");
    EXPECT_EQ(sent.size(), TransferBatch::kMaxDepth + 1);
}

// The most connections logged in at once, by the server's own log: each USER opens one, each
// QUIT (sent before a connection's slot is given back) ends one.
int mostLoggedIn(const std::vector<std::string>& log, int* now = nullptr) {
    int in = 0;
    int most = 0;
    for (const std::string& command : log) {
        if (command.rfind("USER ", 0) == 0)
            most = std::max(most, ++in);
        else if (command.rfind("QUIT", 0) == 0)
            --in;
    }
    if (now)
        *now = in;
    return most;
}

int loggedInNow(const FtpTestServer& server) {
    int now = 0;
    mostLoggedIn(server.commandLog(), &now);
    return now;
}

// Downloads of `count` files "NAME0.bin"... of `size` bytes into the scratch folder.
std::vector<BatchItem> downloads(FtpTestServer& server, const ScratchFolder& local,
                                 const std::string& name, int count, std::size_t size) {
    std::vector<BatchItem> items;
    for (int i = 0; i < count; ++i) {
        const std::string file = name + std::to_string(i) + ".bin";
        writeBytes(server.root() / file, randomBytes(size, unsigned(i + 7)));
        items.push_back({BatchItem::Kind::Download, "/" + file, local.file(file), size, file});
    }
    return items;
}

std::size_t runningAtMost(const std::vector<std::pair<char, std::size_t>>& events) {
    std::size_t running = 0;
    std::size_t most = 0;
    for (const auto& [what, index] : events) {
        running = what == 's' ? running + 1 : running - 1;
        most = std::max(most, running);
    }
    return most;
}

// Two batches of one server on a budget of two: never more than two logged in at once, the
// later engine gets a connection while the first still runs, and both finish.
TEST_P(ServerKindTest, TwoEnginesShareABudgetOfTwo) {
    startServer(GetParam());
    const auto budget = std::make_shared<tarvix::ui::ConnectionBudget>(2);
    TransferEngine::Settings shared = settings(4);
    shared.budget = budget;
    const std::vector<BatchItem> first = downloads(*server_, local_, "a", 8, 256 * 1024);
    const std::vector<BatchItem> second = downloads(*server_, local_, "b", 8, 256 * 1024);
    Record other;
    // One clock for both engines' events.
    std::atomic<int> clock{0};
    std::atomic<int> secondStarted{-1};
    std::atomic<int> firstEnded{-1};
    TransferEngine::Callbacks oneCallbacks = record_.callbacks();
    oneCallbacks.done = [&, told = oneCallbacks.done](std::size_t index) {
        told(index);
        firstEnded = ++clock;
    };
    TransferEngine::Callbacks twoCallbacks = other.callbacks();
    twoCallbacks.started = [&, told = twoCallbacks.started](std::size_t index) {
        told(index);
        int none = -1;
        secondStarted.compare_exchange_strong(none, ++clock);
    };
    {
        TransferEngine one(shared, oneCallbacks);
        TransferEngine two(shared, twoCallbacks);
        one.add(first);
        two.add(second);
        one.wait();
        two.wait();
        for (std::size_t i = 0; i < first.size(); ++i) {
            EXPECT_EQ(one.state(i), TransferEngine::State::Done) << first[i].name;
            EXPECT_EQ(two.state(i), TransferEngine::State::Done) << second[i].name;
        }
        EXPECT_EQ(one.backOffs() + two.backOffs(), 0u);
    }
    EXPECT_TRUE(record_.failures.empty());
    EXPECT_TRUE(other.failures.empty());
    EXPECT_EQ(budget->inUse(), 0u);
    EXPECT_EQ(budget->limit(), 2u);
    EXPECT_LE(mostLoggedIn(server_->commandLog()), 2);
    EXPECT_EQ(filesBelow(local_.path()).size(), 16u);
    // The second engine got a connection before the first batch had ended.
    EXPECT_GT(secondStarted, 0);
    EXPECT_LT(secondStarted, firstEnded);
}

// Raised while the first file starts, the budget lets two more connections in at once.
// The engine's connections ask the user nothing: a certificate nobody accepted fails their items
// with 12045; once the main connection's question was answered Yes (and the answer kept), they
// connect without a word.
TEST_F(EngineTest, ExtraConnectionsTakeOnlyTheCertificateTheUserAccepted) {
    ScratchFolder data;
    ScopedEnv dataHome("XDG_DATA_HOME", data.path().string());
    ScopedEnv noAuthority("TARVIX_CA_FILE", "");
    ServerOptions options;
    options.tls = TlsKind::Explicit;
    startServer(ServerKind::Vsftpd, options);
    TransferEngine::Settings s = settings(2);
    s.server = "ftpes://" + server_->address();
    const std::vector<BatchItem> items = downloads(*server_, local_, "f", 3, 1000);
    {
        TransferEngine engine(s, record_.callbacks());
        engine.add(items);
        engine.wait();
    }
    ASSERT_EQ(record_.failures.size(), items.size());
    for (const auto& [index, failure] : record_.failures)
        EXPECT_EQ(failure.error, ERROR_INTERNET_INVALID_CA) << index;

    // The main connection: the user is asked once and says Yes.
    int asked = 0;
    SetThreadTrustCallback([&](const TrustQuestion&) {
        ++asked;
        return true;
    });
    const HINTERNET session = InternetOpenA("test", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    const HINTERNET main =
        InternetConnectA(session, s.server.c_str(), INTERNET_INVALID_PORT_NUMBER, s.user.c_str(),
                         s.password.c_str(), INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0);
    SetThreadTrustCallback({});
    ASSERT_NE(main, 0u);
    EXPECT_EQ(asked, 1);
    record_.failures.clear();
    {
        TransferEngine engine(s, record_.callbacks());
        engine.add(items);
        engine.wait();
    }
    InternetCloseHandle(main);
    InternetCloseHandle(session);
    EXPECT_TRUE(record_.failures.empty());
    EXPECT_EQ(filesBelow(local_.path()).size(), items.size());
    EXPECT_EQ(asked, 1);
}

TEST_F(EngineTest, RaisingTheBudgetAddsConnectionsAtOnce) {
    startServer(ServerKind::Pyftpdlib);
    const auto budget = std::make_shared<tarvix::ui::ConnectionBudget>(1);
    TransferEngine::Settings s = settings();
    s.budget = budget;
    const std::vector<BatchItem> items = downloads(*server_, local_, "f", 9, 64 * 1024);
    TransferEngine::Callbacks callbacks = record_.callbacks();
    callbacks.started = [&, told = callbacks.started](std::size_t index) {
        told(index);
        if (index != 0)
            return;
        budget->setLimit(3);
        // Holds this file until the two new connections have taken files of their own.
        EXPECT_TRUE(waitUntil([&] {
            std::lock_guard lock(record_.mutex);
            return record_.events.size() >= 3;
        }));
    };
    {
        TransferEngine engine(s, callbacks);
        engine.add(items);
        engine.wait();
        EXPECT_EQ(engine.connectionLimit(), 3u);
    }
    EXPECT_TRUE(record_.failures.empty());
    EXPECT_EQ(runningAtMost(record_.events), 3u);
    EXPECT_EQ(server_->loginCount(), 3);
    EXPECT_EQ(mostLoggedIn(server_->commandLog()), 3);
    EXPECT_EQ(filesBelow(local_.path()).size(), items.size());
}

// Lowered while three files move, the budget cuts none of them: the two connections beyond it
// go once their file is whole, and the rest of the batch runs on one.
TEST_F(EngineTest, LoweringTheBudgetRetiresConnectionsAfterTheirItem) {
    startServer(ServerKind::Pyftpdlib);
    const auto budget = std::make_shared<tarvix::ui::ConnectionBudget>(3);
    TransferEngine::Settings s = settings();
    s.budget = budget;
    const std::vector<BatchItem> items = downloads(*server_, local_, "f", 9, 512 * 1024);
    std::atomic<int> loggedInAtLast{-1};
    std::once_flag once;
    TransferEngine::Callbacks callbacks = record_.callbacks();
    callbacks.started = [&, told = callbacks.started](std::size_t index) {
        told(index);
        // The two beyond the lowered limit have said goodbye by now (waiting only for the
        // server's log to show it).
        if (index == items.size() - 1)
            waitUntil([&] { return loggedInNow(*server_) == 1; });
        if (index == items.size() - 1)
            loggedInAtLast = loggedInNow(*server_);
    };
    // Once three files are on their way, each with some bytes moved.
    callbacks.progress = [&](std::size_t, std::uint64_t done, std::uint64_t) {
        std::lock_guard lock(record_.mutex);
        if (done > 0 && runningAtMost(record_.events) == 3)
            std::call_once(once, [&] { budget->setLimit(1); });
    };
    {
        TransferEngine engine(s, callbacks);
        engine.add(items);
        engine.wait();
        for (std::size_t i = 0; i < items.size(); ++i)
            EXPECT_EQ(engine.state(i), TransferEngine::State::Done) << items[i].name;
    }
    EXPECT_TRUE(record_.failures.empty());
    EXPECT_EQ(budget->limit(), 1u);
    EXPECT_EQ(server_->loginCount(), 3) << [&] {
        std::string log;
        for (const std::string& line : server_->commandLog())
            log += line + "|";
        return log;
    }();
    EXPECT_EQ(loggedInAtLast, 1);
    EXPECT_EQ(filesBelow(local_.path()).size(), items.size());
}

// cancel(index) on one connection: a queued item ends at once, the running one stops (a cut
// download stays hidden, a cut upload leaves nothing), and the item between them still moves.
TEST_P(ParallelTest, CancelOneQueuedAndOneRunningItem) {
    startServer(GetParam().kind);
    const bool download = GetParam().direction == Direction::Download;
    const fs::path from = download ? server_->root() : local_.path();
    std::vector<BatchItem> items;
    const std::size_t sizes[] = {32 * 1024 * 1024, 64 * 1024, 64 * 1024};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string name = "f" + std::to_string(i) + ".bin";
        writeBytes(from / name, randomBytes(sizes[i], unsigned(i)));
        items.push_back({download ? BatchItem::Kind::Download : BatchItem::Kind::Upload, "/" + name,
                         local_.file(name), sizes[i], name});
    }
    // The first file is held on its way until the test has cancelled.
    std::atomic<bool> midway{false};
    std::atomic<bool> cancelled{false};
    TransferEngine::Callbacks callbacks = record_.callbacks();
    callbacks.progress = [&](std::size_t index, std::uint64_t done, std::uint64_t) {
        // A download's calls report 0 bytes until the file is whole: held at its first report.
        if (index == 0 && done < sizes[0] && !midway.exchange(true))
            waitUntil([&] { return cancelled.load(); });
    };
    TransferEngine engine(settings(1), callbacks);
    engine.add(items);
    ASSERT_TRUE(waitUntil([&] { return midway.load(); }));
    engine.cancel(2);
    EXPECT_EQ(engine.state(2), TransferEngine::State::Cancelled);
    EXPECT_EQ(engine.state(0), TransferEngine::State::Running);
    engine.cancel(0);
    cancelled = true;
    engine.wait();
    EXPECT_EQ(engine.state(0), TransferEngine::State::Cancelled);
    EXPECT_EQ(engine.state(1), TransferEngine::State::Done);
    EXPECT_EQ(engine.state(2), TransferEngine::State::Cancelled);
    EXPECT_TRUE(record_.failures.empty());
    EXPECT_LT(record_.position('c', 2), record_.position('s', 1));
    EXPECT_EQ(record_.position('s', 2), record_.events.size()) << "a cancelled item started";
    const fs::path to = download ? local_.path() : server_->root();
    EXPECT_FALSE(fs::exists(to / "f0.bin"));
    EXPECT_FALSE(fs::exists(to / "f2.bin"));
    EXPECT_EQ(readBytes(to / "f1.bin"), readBytes(from / "f1.bin"));
    if (!download) {
        // Nothing of the cut upload is left on the server, hidden or not.
        for (const auto& entry : fs::directory_iterator(server_->root()))
            EXPECT_TRUE(entry.path().filename() == "f1.bin" ||
                        entry.path().filename() == "readonly")
                << entry.path();
    }
}

}  // namespace
}  // namespace tarvix::test
