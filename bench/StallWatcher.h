// The longest time the window thread went without running its event loop: while it is
// stalled it cannot paint, so this is the longest the window stood frozen.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

namespace tarvix::bench {

class StallWatcher : public QObject {
public:
    StallWatcher() {
        tick_.setTimerType(Qt::PreciseTimer);
        tick_.setInterval(kTickMs);
        QObject::connect(&tick_, &QTimer::timeout, this, [this] { onTick(); });
    }

    void start() {
        longestNs_ = 0;
        clock_.start();
        tick_.start();
    }
    // Stops watching; the gap up to now counts too.
    void stop() {
        onTick();
        tick_.stop();
    }
    double longestMs() const { return static_cast<double>(longestNs_) / 1e6; }

private:
    static constexpr int kTickMs = 5;

    void onTick() {
        const qint64 gap = clock_.nsecsElapsed();
        clock_.restart();
        if (gap > longestNs_)
            longestNs_ = gap;
    }

    QTimer tick_;
    QElapsedTimer clock_;
    qint64 longestNs_ = 0;
};

}  // namespace tarvix::bench
