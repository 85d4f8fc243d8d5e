// JobThread: runs jobs one after the other on a thread of its own, each caller waiting for its
// job. Qt SQL's connections serve the thread that made them, and the engines' threads come and go
// (a new one may even get a finished one's id): the queue's work goes through one of these.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tarvix::ui {

class JobThread {
public:
    JobThread() : thread_([this] { loop(); }) {}
    ~JobThread() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    JobThread(const JobThread&) = delete;
    JobThread& operator=(const JobThread&) = delete;

    void run(const std::function<void()>& job) {
        std::unique_lock lock(mutex_);
        const std::uint64_t mine = ++posted_;
        jobs_.push_back(&job);
        changed_.notify_all();
        changed_.wait(lock, [&] { return finished_ >= mine; });
    }

private:
    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty())
                return;
            const std::function<void()>* job = jobs_.front();
            jobs_.pop_front();
            lock.unlock();
            (*job)();
            lock.lock();
            ++finished_;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<const std::function<void()>*> jobs_;
    std::uint64_t posted_ = 0;
    std::uint64_t finished_ = 0;
    bool stopping_ = false;
    std::thread thread_;  // last: it starts once the members above are made
};

}  // namespace tarvix::ui
