// The transfer engine's worker threads, its queue of ready items and its back-off.
#include "transfer/engine/TransferEngine.h"

#include "platform/core/RemotePath.h"
#include "transfer/engine/EngineLogin.h"
#include "transfer/engine/OwnedHandle.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace tarvix::ui {

using namespace tarvix::net;

namespace {

bool needsConnection(BatchItem::Kind kind) {
    return kind == BatchItem::Kind::RemoteFolder || kind == BatchItem::Kind::Download ||
           kind == BatchItem::Kind::Upload || kind == BatchItem::Kind::FetchFolder;
}

// The path by which an item lies inside a folder item: local for what is written locally,
// remote for what is made on the server; empty for an item that lies in none.
std::string_view placeOf(const BatchItem& item) {
    switch (item.kind) {
        case BatchItem::Kind::LocalFolder:
        case BatchItem::Kind::Download:
            return item.localPath;
        case BatchItem::Kind::RemoteFolder:
        case BatchItem::Kind::Upload:
            return item.remotePath;
        case BatchItem::Kind::Refused:
        case BatchItem::Kind::FetchFolder:
        case BatchItem::Kind::SendFolder:
            // A walk lies in no folder item: listing needs none made.
            break;
    }
    return {};
}

std::string_view parentOf(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

bool isFolder(BatchItem::Kind kind) {
    return kind == BatchItem::Kind::LocalFolder || kind == BatchItem::Kind::RemoteFolder;
}

}  // namespace

TransferEngine::TransferEngine(Settings settings, Callbacks callbacks)
    : settings_(std::move(settings)),
      callbacks_(std::move(callbacks)),
      budget_(settings_.budget ? settings_.budget
                               : std::make_shared<ConnectionBudget>(settings_.connections)),
      mutex_(budget_->mutex()),
      changed_(budget_->changed()),
      sessions_(ConnectionBudget::kMost, 0),
      running_(ConnectionBudget::kMost) {}

TransferEngine::~TransferEngine() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        updateStarvingLocked();
        for (const HINTERNET session : sessions_)
            if (session != 0)
                InternetCancelRequests(session);
    }
    changed_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
}

std::size_t TransferEngine::add(std::vector<BatchItem> items) {
    std::size_t batch = 0;
    bool empty = false;
    {
        std::lock_guard lock(mutex_);
        batch = batches_.size();
        batches_.push_back({});
        batches_.back().start = items_.size();
        for (const std::size_t index : appendLocked(batch, std::move(items), 0))
            ready_.push_back(index);
        empty = batches_.back().count == 0;
        addWorkersLocked();
        updateStarvingLocked();
    }
    changed_.notify_all();
    if (empty && callbacks_.batchFinished)
        callbacks_.batchFinished(batch);
    return batch;
}

std::vector<std::size_t> TransferEngine::appendLocked(std::size_t batch,
                                                      std::vector<BatchItem> items,
                                                      std::size_t depth) {
    Batch& owner = batches_[batch];
    owner.count += items.size();
    owner.left += items.size();
    unfinished_ += items.size();
    std::vector<std::size_t> now;
    // Walks and planners put a folder item before everything in it.
    for (BatchItem& item : items) {
        const std::size_t index = items_.size();
        items_.push_back({std::move(item), batch, State::Queued, {}, false, depth});
        const BatchItem& added = items_.back().item;
        const auto folder = owner.folders.find(std::string(parentOf(placeOf(added))));
        if (folder != owner.folders.end() && !items_[folder->second].released)
            items_[folder->second].waiting.push_back(index);
        else
            now.push_back(index);
        if (isFolder(added.kind))
            owner.folders[std::string(placeOf(added))] = index;
    }
    return now;
}

bool TransferEngine::walk(HINTERNET connection, std::size_t index, std::uint64_t generation,
                          BatchFailure& failure) {
    std::unique_lock lock(mutex_);
    const Item& entry = items_[index];
    const bool download = entry.item.kind == BatchItem::Kind::FetchFolder;
    const std::size_t batch = entry.batch;
    const TransferBatch::WalkFolder folder{entry.item.remotePath, entry.item.localPath,
                                           entry.depth};
    if (auto refusal = TransferBatch::pastBounds(folder, batches_[batch].count - 1, download)) {
        failure = refusal->refusal;
        return false;
    }
    lock.unlock();

    const TransferBatch::FirstVisit firstVisit = [this, batch](const std::string& where) {
        std::lock_guard visitLock(mutex_);
        return batches_[batch].walked.insert(where).second;
    };
    std::vector<BatchItem> yielded;
    std::vector<TransferBatch::WalkFolder> subfolders;
    if (download) {
        if (auto listing =
                TransferBatch::downloadStep(connection, folder, firstVisit, yielded, subfolders)) {
            failure = std::move(*listing);
            return false;
        }
    } else {
        TransferBatch::uploadStep(folder, firstVisit, yielded, subfolders);
    }
    const std::size_t ownItems = yielded.size();
    for (const TransferBatch::WalkFolder& subfolder : subfolders) {
        const std::string& path = download ? subfolder.remote : subfolder.local;
        yielded.push_back({download ? BatchItem::Kind::FetchFolder : BatchItem::Kind::SendFolder,
                           subfolder.remote, subfolder.local, 0,
                           RemotePath::splitFolder(path).second});
    }

    lock.lock();
    if (cancelledLocked(index, generation)) {
        failure = {ERROR_INTERNET_OPERATION_CANCELLED, download ? "FtpGetFile" : "FtpPutFile", {}};
        return false;
    }
    const std::size_t first = items_.size();
    const std::vector<std::size_t> own = appendLocked(
        batch, std::vector<BatchItem>(yielded.begin(), yielded.begin() + long(ownItems)),
        folder.depth);
    const std::vector<std::size_t> walks =
        appendLocked(batch, std::vector<BatchItem>(yielded.begin() + long(ownItems), yielded.end()),
                     folder.depth + 1);
    for (std::size_t i = first; i < first + yielded.size(); ++i)
        items_[i].announced = false;
    lock.unlock();
    // Heard of before any of them starts.
    if (callbacks_.planned)
        callbacks_.planned(index, first, yielded);
    lock.lock();
    // The folder's own items (its folder made first) go ahead of the walks still queued, so its
    // files move while the other folders wait to be listed: a folder that holds only folders
    // would otherwise have every one of them listed before the first byte moves. Items a folder
    // released while the window had not heard of them yet go first of all.
    std::vector<std::size_t> ahead;
    for (std::size_t i = first; i < first + yielded.size(); ++i) {
        items_[i].announced = true;
        if (items_[i].releasedEarly && items_[i].state == State::Queued)
            ahead.push_back(i);
    }
    for (const std::size_t ready : own)
        if (items_[ready].state == State::Queued)
            ahead.push_back(ready);
    ready_.insert(ready_.begin(), ahead.begin(), ahead.end());
    for (const std::size_t ready : walks)
        if (items_[ready].state == State::Queued)
            ready_.push_back(ready);
    lock.unlock();
    changed_.notify_all();
    return true;
}

std::size_t TransferEngine::firstIndex(std::size_t batch) const {
    std::lock_guard lock(mutex_);
    return batches_.at(batch).start;
}

void TransferEngine::pause() {
    std::lock_guard lock(mutex_);
    paused_ = true;
    updateStarvingLocked();
}

void TransferEngine::resume() {
    {
        std::lock_guard lock(mutex_);
        paused_ = false;
        updateStarvingLocked();
    }
    changed_.notify_all();
}

void TransferEngine::cancel() {
    std::vector<Ending> endings;
    {
        std::lock_guard lock(mutex_);
        ++cancelGeneration_;
        for (const HINTERNET session : sessions_)
            if (session != 0)
                InternetCancelRequests(session);
        ready_.clear();
        updateStarvingLocked();
        for (std::size_t index = 0; index < items_.size(); ++index)
            if (items_[index].state == State::Queued)
                endings.push_back(finishLocked(index, State::Cancelled));
    }
    tell(endings);
    {
        std::lock_guard lock(mutex_);
        for (const Ending& ending : endings)
            releaseLocked(ending.index);
    }
    changed_.notify_all();
}

void TransferEngine::cancel(std::size_t index) {
    std::vector<Ending> endings;
    {
        std::lock_guard lock(mutex_);
        Item& entry = items_.at(index);
        if (entry.state == State::Queued) {
            // Its place in the ready queue is skipped when a worker comes to it.
            endings.push_back(finishLocked(index, State::Cancelled));
        } else if (entry.state == State::Running) {
            entry.cancelled = true;
            // Only while its worker still runs it: a later item's call must not stop.
            for (std::size_t slot = 0; slot < running_.size(); ++slot)
                if (running_[slot] == index && sessions_[slot] != 0)
                    InternetCancelRequests(sessions_[slot]);
        }
        updateStarvingLocked();
    }
    tell(endings);
    {
        std::lock_guard lock(mutex_);
        for (const Ending& ending : endings)
            releaseLocked(ending.index);
    }
    changed_.notify_all();
}

void TransferEngine::wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return unfinished_ == 0; });
}

TransferEngine::State TransferEngine::state(std::size_t index) const {
    std::lock_guard lock(mutex_);
    return items_.at(index).state;
}

BatchItem TransferEngine::item(std::size_t index) const {
    std::lock_guard lock(mutex_);
    return items_.at(index).item;
}

std::size_t TransferEngine::connectionLimit() const {
    std::lock_guard lock(mutex_);
    return budget_->limitLocked();
}

std::size_t TransferEngine::backOffs() const {
    std::lock_guard lock(mutex_);
    return backOffs_;
}

TransferEngine::Ending TransferEngine::finishLocked(std::size_t index, State state,
                                                    BatchFailure failure) {
    Item& entry = items_[index];
    entry.state = state;
    const bool batchEnded = --batches_[entry.batch].left == 0;
    return {index, entry.batch, state, std::move(failure), batchEnded};
}

void TransferEngine::releaseLocked(std::size_t index) {
    // What lay inside a folder may go now, whether or not the folder was made: each item then
    // fails with its own reason. Cancel has ended those that are no longer queued.
    // They go first: the files of a folder move before further folders are walked, so the first
    // file starts while later folders still wait to be listed.
    Item& entry = items_[index];
    --unfinished_;
    entry.released = true;
    std::vector<std::size_t> inside;
    for (const std::size_t waiting : entry.waiting) {
        if (items_[waiting].state != State::Queued)
            continue;
        if (items_[waiting].announced)
            inside.push_back(waiting);
        else
            items_[waiting].releasedEarly = true;
    }
    ready_.insert(ready_.begin(), inside.begin(), inside.end());
    entry.waiting.clear();
}

void TransferEngine::tell(const std::vector<Ending>& endings) const {
    for (const Ending& ending : endings) {
        switch (ending.state) {
            case State::Done:
                if (callbacks_.done)
                    callbacks_.done(ending.index);
                break;
            case State::Failed:
                if (callbacks_.failed)
                    callbacks_.failed(ending.index, ending.failure);
                break;
            case State::Cancelled:
                if (callbacks_.cancelled)
                    callbacks_.cancelled(ending.index);
                break;
            case State::Queued:
            case State::Running:
                break;
        }
        if (ending.batchEnded && callbacks_.batchFinished)
            callbacks_.batchFinished(ending.batch);
    }
}

void TransferEngine::limitRate(HINTERNET connection, std::size_t connections) const {
    // An even share of the engine's limit for each connection it may use.
    const auto share = [&](std::uint64_t kiB) {
        const std::uint64_t bytes = kiB * 1024 / std::max<std::size_t>(1, connections);
        return DWORD(std::clamp<std::uint64_t>(bytes, kiB > 0 ? 1 : 0, 0xFFFFFFFFu));
    };
    const DWORD down = share(settings_.downloadLimitKiB);
    const DWORD up = share(settings_.uploadLimitKiB);
    InternetSetOptionA(connection, INTERNET_OPTION_TARVIX_DOWNLOAD_LIMIT, &down, sizeof down);
    InternetSetOptionA(connection, INTERNET_OPTION_TARVIX_UPLOAD_LIMIT, &up, sizeof up);
}

bool TransferEngine::cancelledLocked(std::size_t index, std::uint64_t generation) const {
    return generation != cancelGeneration_ || stopping_ || items_[index].cancelled;
}

void TransferEngine::updateStarvingLocked() {
    while (!ready_.empty() && items_[ready_.front()].state != State::Queued)
        ready_.pop_front();
    const bool starving = !stopping_ && !paused_ && slots_ == 0 && !ready_.empty();
    if (starving == starving_)
        return;
    starving_ = starving;
    budget_->starvingLocked(starving ? 1 : -1);
    // Other engines' workers give a connection up for it after their current item.
    if (starving)
        changed_.notify_all();
}

void TransferEngine::addWorkersLocked() {
    // One for each unfinished item, up to as many as a budget may ever allow: a raised limit
    // then finds them waiting. Each connects only when it first takes an item that needs the
    // server and gets a slot, so a small batch logs in once.
    const std::size_t wanted = std::min(ConnectionBudget::kMost, unfinished_);
    while (!stopping_ && threads_.size() < wanted)
        threads_.emplace_back(&TransferEngine::work, this, threads_.size());
}

std::optional<std::size_t> TransferEngine::pickLocked(bool& holding) {
    if (paused_)
        return std::nullopt;
    while (!ready_.empty() && items_[ready_.front()].state != State::Queued)
        ready_.pop_front();
    if (ready_.empty())
        return std::nullopt;
    const std::size_t index = ready_.front();
    if (!holding) {
        // Every item runs on a slot, local ones too: the engine never runs more items at once
        // than its limit. No slot free: the item stays queued until one is.
        if (!budget_->takeLocked(slots_ == 0))
            return std::nullopt;
        holding = true;
        ++slots_;
        updateStarvingLocked();
    }
    ready_.pop_front();
    return index;
}

void TransferEngine::work(std::size_t slot) {
    // No trust callback on this thread: a certificate or host key the user accepted and that is
    // remembered connects silently, anything else is answered No (12045). The user is asked on
    // the main connection only, never a second time here.
    SetThreadTrustCallback({});
    OwnedHandle session;
    OwnedHandle connection;
    bool holding = false;  // a slot of the budget
    // Closes the connection, then gives its slot back: the server never sees more at once.
    const auto giveBack = [&](std::unique_lock<std::mutex>& lock, bool leaving) {
        holding = false;
        --slots_;
        lock.unlock();
        connection.reset();
        lock.lock();
        budget_->giveLocked(leaving);
        updateStarvingLocked();
        changed_.notify_all();
    };
    std::unique_lock lock(mutex_);
    for (;;) {
        updateStarvingLocked();
        if (stopping_)
            break;
        addWorkersLocked();
        // Between items: a connection beyond a lowered limit, or one an engine without any
        // waits for, goes now.
        if (holding && budget_->yieldLocked(slots_ == 1)) {
            giveBack(lock, true);
            continue;
        }
        const std::optional<std::size_t> picked = pickLocked(holding);
        if (!picked) {
            changed_.wait(lock);
            continue;
        }
        const std::size_t index = *picked;
        Item& entry = items_[index];
        entry.state = State::Running;
        running_[slot] = index;
        const std::uint64_t generation = cancelGeneration_;
        const BatchItem item = entry.item;
        lock.unlock();
        if (callbacks_.started)
            callbacks_.started(index);

        BatchFailure failure;
        if (needsConnection(item.kind) && connection.get() == 0) {
            if (session.get() == 0) {
                session = EngineLogin::openSession(settings_);
                lock.lock();
                sessions_[slot] = session.get();
                lock.unlock();
            }
            DWORD replyCode = 0;
            if (session.get() == 0)
                failure = TransferBatch::layerFailure("InternetOpen", &replyCode);
            else
                connection = EngineLogin::connect(session.get(), settings_, failure, replyCode);
            lock.lock();
            if (connection.get() != 0) {
                limitRate(connection.get(), budget_->limitLocked());
            } else if (!cancelledLocked(index, generation) &&
                       EngineLogin::refusedForLoad(failure, replyCode) &&
                       budget_->inUseLocked() > 1) {
                // Others of ours to this server are in: it wants fewer. The item goes back to
                // the front of the queue and this worker waits for a slot again.
                budget_->backOffLocked();
                ++backOffs_;
                entry.state = State::Queued;
                running_[slot].reset();
                ready_.push_front(index);
                giveBack(lock, false);
                continue;
            }
            lock.unlock();
        }

        bool succeeded = false;
        if (!needsConnection(item.kind) || connection.get() != 0) {
            SetThreadProgressCallback(
                [this, index, generation](std::uint64_t done, std::uint64_t total) {
                    {
                        std::lock_guard progressLock(mutex_);
                        if (cancelledLocked(index, generation))
                            return false;
                    }
                    if (callbacks_.progress)
                        callbacks_.progress(index, done, total);
                    return true;
                });
            succeeded = item.isWalk()
                            ? walk(connection.get(), index, generation, failure)
                            : TransferBatch::run(connection.get(), item, settings_.type, failure);
            SetThreadProgressCallback({});
            // A cancelled upload has removed what reached the server itself (safe replace):
            // removing the real name here would take the file it was to replace.
            if (!succeeded && (failure.error == ERROR_INTERNET_CONNECTION_ABORTED ||
                               failure.error == ERROR_INTERNET_CONNECTION_RESET)) {
                // The next item logs in afresh, on the same slot.
                connection.reset();
            }
        }

        lock.lock();
        running_[slot].reset();
        State ending = State::Done;
        if (!succeeded)
            ending = cancelledLocked(index, generation) ||
                             failure.error == ERROR_INTERNET_OPERATION_CANCELLED
                         ? State::Cancelled
                         : State::Failed;
        const std::vector<Ending> endings{finishLocked(index, ending, std::move(failure))};
        lock.unlock();
        // Told before anything inside the folder starts.
        tell(endings);
        lock.lock();
        releaseLocked(index);
        changed_.notify_all();
    }
    // Stopping: the handles close with this thread, outside the lock.
    sessions_[slot] = 0;
    if (holding)
        giveBack(lock, false);
    lock.unlock();
    session.reset();
}

}  // namespace tarvix::ui
