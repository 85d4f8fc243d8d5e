// The transfer queue's SQLite file on its own: what survives a reopen, the private modes, a
// damaged file, and the queries.
#include "platform/ScratchFolder.h"
#include "transfer/queue/TransferQueue.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QFile>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tarvix::test {
namespace {

using tarvix::ui::BatchItem;
using tarvix::ui::TransferQueue;
using State = TransferQueue::State;
namespace fs = std::filesystem;

class QueueTest : public ::testing::Test {
protected:
    // The queue file lies two folders below folder_, so opening it also has to create
    // data/tarvix-ftp; FileAndFolderArePrivate checks that folder's mode.
    QString path() const {
        return QString::fromStdString(folder_.file("data/tarvix-ftp/queue.sqlite"));
    }

    // Every record has the user anna and takes its remote and local paths from name, so
    // /pub/<name> in a result identifies the record; id, batch and kind keep Record's defaults,
    // and the reopen test expects that default kind to be Download.
    static TransferQueue::Record record(const std::string& server, const std::string& name,
                                        State state) {
        TransferQueue::Record r;
        r.server = server;
        r.user = "anna";
        r.remotePath = "/pub/" + name;
        r.localPath = "/home/anna/" + name;
        // 5'000'000'000 exceeds 4'294'967'295, the largest 32-bit unsigned value, so a size column
        // or conversion narrower than 64 bits shows up as a wrong size after a reopen.
        r.size = 5'000'000'000;  // past 32 bits
        r.state = state;
        return r;
    }

    ScratchFolder folder_;
};

// Each state as a reopen finds it: what was queued or moving waits for the user, the rest stays.
TEST_F(QueueTest, ReopenTurnsQueuedAndTransferringIntoWaiting) {
    // A std::map iterates in key order, so records are built and later checked in the same order;
    // index i in records and in found then refer to the same state as long as all() returns rows
    // in the order they were added.
    const std::map<State, State> afterReopen{
        {State::Queued, State::Waiting},      {State::Transferring, State::Waiting},
        {State::Done, State::Done},           {State::Failed, State::Failed},
        {State::Cancelled, State::Cancelled}, {State::Waiting, State::Waiting}};
    std::vector<TransferQueue::Record> records;
    // Names as the disk and server spell them, not all UTF-8.
    const std::string odd = std::string("caf\xe9 ") + char(0x01) + "x";
    {
        // The inner scope destroys the first queue before the second one opens the same file,
        // which is what makes this a reopen.
        TransferQueue queue(path());
        ASSERT_TRUE(queue.isOpen()) << queue.error().toStdString();
        const std::int64_t batch = queue.newBatch();
        for (const auto& [before, after] : afterReopen) {
            records.push_back(
                record("ftp.example.org", odd + TransferQueue::stateName(before), before));
            records.back().batch = batch;
        }
        // add fills in each record's id, which setState below and the id checks after the reopen
        // depend on.
        ASSERT_TRUE(queue.add(records));
        // records[3] is whichever state sorts fourth in the map; it is given a failure reason so
        // the reason can be checked after the reopen.
        ASSERT_TRUE(queue.setState({records[3].id}, State::Failed, "12003 550 No such file."));
        // Batch numbers count up within one open queue: a second newBatch returns the first plus
        // one.
        EXPECT_EQ(queue.newBatch(), batch + 1);
    }
    TransferQueue queue(path());
    ASSERT_TRUE(queue.isOpen());
    const std::vector<TransferQueue::Record> found = queue.all();
    ASSERT_EQ(found.size(), records.size());
    std::size_t i = 0;
    for (const auto& [before, after] : afterReopen) {
        SCOPED_TRACE(TransferQueue::stateName(before));
        EXPECT_EQ(found[i].id, records[i].id);
        EXPECT_EQ(found[i].state, after);
        EXPECT_EQ(found[i].remotePath, records[i].remotePath);
        EXPECT_EQ(found[i].localPath, records[i].localPath);
        EXPECT_EQ(found[i].size, 5'000'000'000u);
        EXPECT_EQ(found[i].kind, BatchItem::Kind::Download);
        ++i;
    }
    // The failure text set before closing survives the reopen byte for byte.
    EXPECT_EQ(found[3].reason, "12003 550 No such file.");
}

// Only the waiting records of the same server text and user come back, oldest first.
TEST_F(QueueTest, UnfinishedBelongToOneServerAndUser) {
    {
        TransferQueue queue(path());
        std::vector<TransferQueue::Record> records{
            record("a.example", "1", State::Transferring), record("b.example", "2", State::Queued),
            record("a.example", "3", State::Done), record("a.example", "4", State::Queued)};
        records[1].user = "bob";
        ASSERT_TRUE(queue.add(records));
        // Right after adding, nothing is Waiting: the Transferring and Queued rows only turn
        // Waiting when the file is reopened, so unfinished() is empty in this run.
        EXPECT_TRUE(queue.unfinished("a.example", "anna").empty()) << "none left by a run before";
    }
    TransferQueue queue(path());
    std::vector<std::string> names;
    for (const auto& r : queue.unfinished("a.example", "anna"))
        names.push_back(r.remotePath);
    // After the reopen /pub/1 (was Transferring) and /pub/4 (was Queued) are Waiting for a.example
    // and anna, in that order; /pub/3 is Done and /pub/2 belongs to bob on b.example.
    EXPECT_EQ(names, (std::vector<std::string>{"/pub/1", "/pub/4"}));
    // The match needs both server and user: b.example under anna finds nothing, under bob it finds
    // the one record.
    EXPECT_TRUE(queue.unfinished("b.example", "anna").empty());
    EXPECT_EQ(queue.unfinished("b.example", "bob").size(), 1u);
}

TEST_F(QueueTest, RemoveAndClearFinished) {
    TransferQueue queue(path());
    std::vector<TransferQueue::Record> records{
        record("s", "1", State::Done), record("s", "2", State::Cancelled),
        record("s", "3", State::Failed), record("s", "4", State::Queued),
        record("s", "5", State::Waiting)};
    ASSERT_TRUE(queue.add(records));
    // Removing the Waiting record first leaves four rows, so the count below covers only what
    // clearFinished itself deletes.
    EXPECT_TRUE(queue.remove(records[4].id));
    // clearFinished deletes the Done and Cancelled rows, 2 in all, and keeps the Failed one, which
    // is why /pub/3 is still listed.
    EXPECT_EQ(queue.clearFinished(), 2);
    std::vector<std::string> left;
    for (const auto& r : queue.all())
        left.push_back(r.remotePath);
    EXPECT_EQ(left, (std::vector<std::string>{"/pub/3", "/pub/4"}));
    // find on a deleted id must yield a value that tests false.
    EXPECT_FALSE(queue.find(records[0].id));
}

// A walk's yield and the walk's end are one write.
TEST_F(QueueTest, YieldEndsTheWalk) {
    TransferQueue queue(path());
    std::vector<TransferQueue::Record> walk{record("s", "tree", State::Transferring)};
    walk[0].kind = BatchItem::Kind::FetchFolder;
    ASSERT_TRUE(queue.add(walk));
    std::vector<TransferQueue::Record> yield{record("s", "tree/a", State::Queued)};
    // addYield both adds the yield, filling in its ids, and sets the walk record to Done, so both
    // finds below see the outcome of that one call.
    ASSERT_TRUE(queue.addYield(walk[0].id, yield));
    EXPECT_EQ(queue.find(walk[0].id)->state, State::Done);
    EXPECT_EQ(queue.find(yield[0].id)->state, State::Queued);
}

// Only the user may read what they transfer, and where.
TEST_F(QueueTest, FileAndFolderArePrivate) {
    TransferQueue queue(path());
    ASSERT_TRUE(queue.isOpen());
    struct stat file {};
    struct stat folder {};
    ASSERT_EQ(::stat(path().toStdString().c_str(), &file), 0);
    ASSERT_EQ(::stat(folder_.file("data/tarvix-ftp").c_str(), &folder), 0);
    // Only permission bits are compared, masked with 0777: 0600 for the file and 0700 for its
    // folder.
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
}

// A file that is no queue (cut short, or something else) is kept aside, never dropped, and a
// new queue begins.
TEST_F(QueueTest, DamagedFileIsKeptAside) {
    // 4096 bytes of 'x' are not a database file, so opening cannot use them as they are.
    const std::string garbage(4096, 'x');
    fs::create_directories(folder_.file("data/tarvix-ftp"));
    writeBytes(path().toStdString(), garbage);
    TransferQueue queue(path());
    ASSERT_TRUE(queue.isOpen()) << queue.error().toStdString();
    // keptAside() names where the damaged file went; its bytes must equal what was written, so
    // nothing was lost.
    ASSERT_FALSE(queue.keptAside().isEmpty());
    EXPECT_EQ(readBytes(queue.keptAside().toStdString()), garbage);
    std::vector<TransferQueue::Record> records{record("s", "1", State::Queued)};
    // The new queue at the same path must accept and return records like any fresh one.
    EXPECT_TRUE(queue.add(records));
    EXPECT_EQ(queue.all().size(), 1u);
}

}  // namespace
}  // namespace tarvix::test
