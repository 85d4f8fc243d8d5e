// LogFeed: a locked inbox shared with the sink; the first line of a batch schedules the drain.
#include "log/LogFeed.h"

#include <QMetaObject>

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
        // Under the lock: the feed cannot be destroyed meanwhile.
        QMetaObject::invokeMethod(inbox->feed, &LogFeed::flush, Qt::QueuedConnection);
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
