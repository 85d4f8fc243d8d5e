// The longest time the window thread went without running its event loop: while it is
// stalled it cannot paint, so this is the longest the window stood frozen.
#pragma once

#include <time.h>

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <fstream>

namespace tarvix::bench {

class StallWatcher : public QObject {
public:
    // `detail`: also when the longest gap ended and what the thread did within it (two clock
    // reads and a /proc read a tick, so only where they are reported).
    explicit StallWatcher(bool detail = false) : detail_(detail) {
        tick_.setTimerType(Qt::PreciseTimer);
        tick_.setInterval(kTickMs);
        QObject::connect(&tick_, &QTimer::timeout, this, [this] { onTick(); });
    }

    void start() {
        longestNs_ = 0;
        longestAtNs_ = 0;
        longestBusyNs_ = 0;
        longestReadyNs_ = 0;
        if (detail_) {
            cpuAtTick_ = threadCpuNs();
            readyAtTick_ = threadReadyNs();
        }
        since_.start();
        clock_.start();
        tick_.start();
    }
    // Stops watching; the gap up to now counts too.
    void stop() {
        onTick();
        tick_.stop();
    }
    double longestMs() const { return static_cast<double>(longestNs_) / 1e6; }
    // With `detail`: when the longest gap ended, from start().
    double longestAtSeconds() const { return static_cast<double>(longestAtNs_) / 1e9; }
    // The window thread's own CPU time within the longest gap: near the gap, the window's code
    // ran; near zero, the thread waited for a core (the machine's other threads had them).
    double longestBusyMs() const { return static_cast<double>(longestBusyNs_) / 1e6; }
    // ... and how long of it the thread stood ready to run with no core free.
    double longestReadyMs() const { return static_cast<double>(longestReadyNs_) / 1e6; }

private:
    static constexpr int kTickMs = 5;

    static qint64 threadCpuNs() {
        timespec now{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<qint64>(now.tv_sec) * 1000000000 + now.tv_nsec;
    }
    // The scheduler's count of the time this thread waited on a run queue.
    static qint64 threadReadyNs() {
        std::ifstream stat("/proc/thread-self/schedstat");
        long long running = 0, waiting = 0;
        stat >> running >> waiting;
        return waiting;
    }

    void onTick() {
        const qint64 gap = clock_.nsecsElapsed();
        clock_.restart();
        const qint64 cpu = detail_ ? threadCpuNs() : 0;
        const qint64 ready = detail_ ? threadReadyNs() : 0;
        if (gap > longestNs_) {
            longestNs_ = gap;
            longestAtNs_ = since_.nsecsElapsed();
            longestBusyNs_ = cpu - cpuAtTick_;
            longestReadyNs_ = ready - readyAtTick_;
        }
        cpuAtTick_ = cpu;
        readyAtTick_ = ready;
    }

    const bool detail_;
    QTimer tick_;
    QElapsedTimer clock_, since_;
    qint64 longestNs_ = 0, longestAtNs_ = 0, longestBusyNs_ = 0, cpuAtTick_ = 0;
    qint64 longestReadyNs_ = 0, readyAtTick_ = 0;
};

}  // namespace tarvix::bench
