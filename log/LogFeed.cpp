// LogFeed: a locked inbox shared with the sink; the first line of a batch schedules the drain.
#include "log/LogFeed.h"

#include <QMetaObject>
#include <QTimer>

#include <mutex>
#include <vector>

namespace tarvix::ui {

struct LogFeed::Inbox {
    std::mutex mutex;
    LogFeed* feed = nullptr;  // null once the feed is gone
    std::vector<tarvix::net::LogLine> lines;
    bool drainQueued = false;
};

LogFeed::LogFeed(QObject* parent) : QObject(parent), inbox_(std::make_shared<Inbox>()) {
    inbox_->feed = this;
    sink_ = [inbox = inbox_](const tarvix::net::LogLine& line) {
        const std::lock_guard lock(inbox->mutex);
        if (!inbox->feed)
            return;
        inbox->lines.push_back(line);
        if (inbox->drainQueued)
            return;
        inbox->drainQueued = true;
        // Under the lock: the feed cannot be destroyed meanwhile. The GUI thread waits a
        // moment before it drains, so a busy transfer's lines reach the view a few times a
        // second in large batches rather than one by one.
        LogFeed* feed = inbox->feed;
        QMetaObject::invokeMethod(
            feed, [feed] { QTimer::singleShot(kBatchInterval, feed, &LogFeed::flush); },
            Qt::QueuedConnection);
    };
}

LogFeed::~LogFeed() {
    const std::lock_guard lock(inbox_->mutex);
    inbox_->feed = nullptr;
    inbox_->lines.clear();
}

void LogFeed::flush() {
    std::vector<tarvix::net::LogLine> batch;
    {
        const std::lock_guard lock(inbox_->mutex);
        batch.swap(inbox_->lines);
        inbox_->drainQueued = false;
    }
    model_.append(batch);
}

}  // namespace tarvix::ui
