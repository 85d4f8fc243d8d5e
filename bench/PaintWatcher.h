// Notes when a widget has been painted, so a benchmark can wait until a change is on screen.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QWidget>

namespace tarvix::bench {

class PaintWatcher : public QObject {
public:
    explicit PaintWatcher(QWidget* widget) : widget_(widget) { widget_->installEventFilter(this); }
    ~PaintWatcher() override { widget_->removeEventFilter(this); }

    void clear() { painted_ = false; }
    bool painted() const { return painted_; }

    // Processes events until the widget has been painted since clear(); false on time-out.
    bool waitForPaint(int timeoutMs) {
        QElapsedTimer clock;
        clock.start();
        while (!painted_ && clock.elapsed() < timeoutMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        return painted_;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The paint event is delivered synchronously within the same flush, so once
        // processEvents() returns with this set, the pixels have been drawn.
        if (watched == widget_ && event->type() == QEvent::Paint)
            painted_ = true;
        return false;
    }

private:
    QWidget* widget_;
    bool painted_ = false;
};

}  // namespace tarvix::bench
