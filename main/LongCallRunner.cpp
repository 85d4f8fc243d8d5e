// Worker thread plus a local event loop: the window repaints while a call blocks its handler.
#include "main/LongCallRunner.h"

#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/api/modWinInet.h"

namespace tarvix::ui {

namespace {

struct CallState {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool released = false;  // the worker no longer touches the caller's event loop
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<std::uint64_t> total{0};
    tarvix::net::CallRecord record;  // the call's, carried to the waiting thread
};

// Calls that end this quickly return without touching the event loop at all.
constexpr int kFastPathMs = 30;

QString progressText(const QString& what, std::uint64_t bytes, std::uint64_t total,
                     qint64 elapsedMs) {
    const QLocale locale;
    QString text = what + QLatin1Char('\n') + locale.formattedDataSize(static_cast<qint64>(bytes));
    if (total > 0)
        text += QStringLiteral(" of ") + locale.formattedDataSize(static_cast<qint64>(total));
    if (elapsedMs > 0) {
        const auto rate = static_cast<qint64>(static_cast<double>(bytes) * 1000.0 /
                                              static_cast<double>(elapsedMs));
        text += QStringLiteral(" at ") + locale.formattedDataSize(rate) + QStringLiteral("/s");
        if (rate > 0 && total > bytes) {
            const qint64 secondsLeft = static_cast<qint64>((total - bytes) / std::uint64_t(rate));
            text += QStringLiteral(", ") + QString::number(secondsLeft / 60) + QStringLiteral(":") +
                    QStringLiteral("%1").arg(secondsLeft % 60, 2, 10, QLatin1Char('0')) +
                    QStringLiteral(" left");
        }
    }
    return text;
}

// Progress and Cancel. Unlike QProgressDialog it never hides by itself: it stays (and keeps
// the window blocked) until the call has really returned.
class CallProgressDialog : public QDialog {
public:
    CallProgressDialog(QWidget* parent, std::function<void()> onCancel,
                       std::function<void()> onBackground)
        : QDialog(parent), onCancel_(std::move(onCancel)) {
        setObjectName(QStringLiteral("progressDialog"));
        setWindowTitle(QStringLiteral("Tarvix FTP"));
        setWindowModality(Qt::ApplicationModal);
        setAccessibleName(QStringLiteral("Progress"));
        auto* layout = new QVBoxLayout(this);
        label_ = new QLabel(this);
        label_->setMinimumWidth(320);
        bar_ = new QProgressBar(this);
        bar_->setRange(0, 0);
        bar_->setAccessibleName(QStringLiteral("Transferred"));
        cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
        cancel_->setAccessibleName(QStringLiteral("Cancel"));
        // Space or Enter presses it as soon as the dialog shows.
        cancel_->setDefault(true);
        cancel_->setFocus();
        layout->addWidget(label_);
        layout->addWidget(bar_);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch();
        if (onBackground) {
            // The batch goes on in the Transfers window and the main window is free.
            auto* background = new QPushButton(QStringLiteral("Background"), this);
            background->setObjectName(QStringLiteral("background"));
            background->setAccessibleName(QStringLiteral("Background"));
            background->setAutoDefault(false);
            connect(background, &QPushButton::clicked, this, [this, onBackground] {
                label_->setText(QStringLiteral("Moving to the background..."));
                onBackground();
            });
            buttons->addWidget(background);
        }
        buttons->addWidget(cancel_);
        layout->addLayout(buttons);
        connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
    }
    void setText(const QString& text) { label_->setText(text); }
    void setFraction(double fraction) {
        // A server that announced too little makes the fraction run past 1.
        if (!(fraction >= 0.0))
            fraction = 0.0;
        bar_->setRange(0, 1000);
        bar_->setValue(static_cast<int>(1000.0 * std::min(fraction, 1.0)));
    }
    // Escape, the close button and Cancel all ask the call to stop.
    void reject() override {
        cancel_->setEnabled(false);
        label_->setText(QStringLiteral("Cancelling..."));
        onCancel_();
    }

private:
    std::function<void()> onCancel_;
    QLabel* label_;
    QProgressBar* bar_;
    QPushButton* cancel_;
};

// While a call runs, user input reaches only the progress dialog: no other handler of the
// window may start before the waiting one has its result.
class InputBlocker : public QObject {
public:
    void allow(QWidget* widget) { allowed_ = widget; }
    // While the call waits for the user's answer to a question, the question's box takes input.
    void suspend(bool suspended) { suspended_ = suspended; }

private:
    bool allowedReceiver(QObject* watched) const {
        if (!allowed_)
            return false;
        if (auto* widget = qobject_cast<QWidget*>(watched))
            return widget == allowed_ || allowed_->isAncestorOf(widget);
        // Qt hands input to the dialog's own QWindow first, which passes it on to the widget
        // under the mouse or with the focus.
        if (auto* window = qobject_cast<QWindow*>(watched))
            return window == allowed_->windowHandle();
        return false;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (suspended_)
            return false;
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::Wheel:
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::Shortcut:
            case QEvent::ShortcutOverride:
            case QEvent::TouchBegin:
            case QEvent::ContextMenu:
                return !allowedReceiver(watched);
            default:
                return false;
        }
    }

private:
    QWidget* allowed_ = nullptr;
    bool suspended_ = false;
};

}  // namespace

struct LongCallRunner::Status {
    std::mutex mutex;
    bool set = false;
    QString label;
    std::uint64_t bytesBefore = 0;
    std::uint64_t totalBytes = 0;
};

class LongCallRunner::Worker {
public:
    Worker() : thread_([this] { loop(); }) {}
    ~Worker() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    // Runs `job` on the worker thread; one job at a time.
    void post(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            job_ = std::move(job);
        }
        wake_.notify_one();
    }

private:
    void loop() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || job_; });
                if (!job_)
                    return;
                job = std::move(job_);
                job_ = nullptr;
            }
            job();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::function<void()> job_;
    bool stopping_ = false;
    std::thread thread_;  // last: starts once the members above exist
};

LongCallRunner::LongCallRunner(QWidget* window,
                               std::function<tarvix::net::HINTERNET()> cancelTarget)
    : window_(window),
      cancelTarget_(std::move(cancelTarget)),
      worker_(std::make_unique<Worker>()),
      status_(std::make_shared<Status>()) {}

void LongCallRunner::setStatus(const QString& label, std::uint64_t bytesBefore,
                               std::uint64_t totalBytes) {
    std::lock_guard lock(status_->mutex);
    status_->set = true;
    status_->label = label;
    status_->bytesBefore = bytesBefore;
    status_->totalBytes = totalBytes;
}

LongCallRunner::~LongCallRunner() = default;

void LongCallRunner::runOnWorker(const QString& what, const std::function<void()>& call) {
    const std::function<void()> batchCancel = std::exchange(batchCancel_, {});
    const std::function<void()> batchBackground = std::exchange(batchBackground_, {});
    if (busy_) {
        // Only one handler may wait at a time; this one gets nothing done and says why.
        tarvix::net::SetThreadCallRecord({kBusyError, 0, {}});
        return;
    }
    busy_ = true;
    auto state = std::make_shared<CallState>();
    cancelCurrent_ = state->cancel;
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    InputBlocker blocker;
    // Lives on this thread: the worker's trust questions run here, inside the loops below.
    QObject windowThread;

    worker_->post([state, &call, &loop, &blocker, &windowThread, answerer = trustAnswerer_] {
        tarvix::net::SetThreadTrustCallback([&](const tarvix::net::TrustQuestion& question) {
            bool yes = false;
            if (answerer) {
                QMetaObject::invokeMethod(
                    &windowThread,
                    [&] {
                        blocker.suspend(true);
                        yes = answerer(question);
                        blocker.suspend(false);
                    },
                    Qt::BlockingQueuedConnection);
            }
            return yes;
        });
        tarvix::net::SetThreadProgressCallback([state](std::uint64_t done, std::uint64_t total) {
            state->bytes = done;
            state->total = total;
            return !state->cancel->load();
        });
        // Whatever an earlier call left on this thread is no part of this one's record.
        tarvix::net::SetThreadCallRecord({});
        call();
        tarvix::net::CallRecord record = tarvix::net::GetThreadCallRecord();
        tarvix::net::SetThreadProgressCallback({});
        tarvix::net::SetThreadTrustCallback({});
        {
            std::lock_guard lock(state->mutex);
            state->record = std::move(record);
            state->done = true;
        }
        state->finished.notify_all();
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        {
            std::lock_guard lock(state->mutex);
            state->released = true;
        }
        state->finished.notify_all();
    });

    const auto isDone = [&state] {
        std::lock_guard lock(state->mutex);
        return state->done;
    };
    {
        std::unique_lock lock(state->mutex);
        state->finished.wait_for(lock, std::chrono::milliseconds(kFastPathMs),
                                 [&state] { return state->done; });
    }
    if (!isDone()) {
        QCoreApplication::instance()->installEventFilter(&blocker);
        // First the window only repaints.
        QTimer delay;
        delay.setSingleShot(true);
        QObject::connect(&delay, &QTimer::timeout, &loop, &QEventLoop::quit);
        delay.start(std::max(0, dialogDelayMs_ - kFastPathMs));
        loop.exec();
        delay.stop();
    }
    if (!isDone()) {
        // Then a modal progress dialog: it alone takes input, so Cancel is the one way in.
        CallProgressDialog dialog(
            window_,
            [this, &batchCancel] {
                cancel();
                if (batchCancel)
                    batchCancel();
            },
            batchBackground);
        blocker.allow(&dialog);
        const auto refresh = [&] {
            if (*state->cancel)
                return;
            std::uint64_t bytes = state->bytes;
            std::uint64_t total = state->total;
            QString label = what;
            {
                std::lock_guard lock(status_->mutex);
                if (status_->set) {
                    label = status_->label;
                    bytes += status_->bytesBefore;
                    total = status_->totalBytes;
                }
            }
            if (total > 0)
                dialog.setFraction(static_cast<double>(bytes) / static_cast<double>(total));
            dialog.setText(progressText(label, bytes, total, clock.elapsed()));
        };
        refresh();
        QTimer update;
        QObject::connect(&update, &QTimer::timeout, &dialog, refresh);
        update.start(100);
        dialog.show();
        while (!isDone())
            loop.exec();
        update.stop();
        dialog.hide();
    }
    QCoreApplication::instance()->removeEventFilter(&blocker);
    {
        // `loop` must outlive the worker's last use of it.
        std::unique_lock lock(state->mutex);
        state->finished.wait(lock, [&state] { return state->released; });
    }
    tarvix::net::SetThreadCallRecord(std::move(state->record));
    {
        std::lock_guard lock(status_->mutex);
        status_->set = false;
    }
    cancelCurrent_.reset();
    busy_ = false;
}

void LongCallRunner::cancel() {
    if (!cancelCurrent_)
        return;
    *cancelCurrent_ = true;
    // The flag alone waits for the call's next progress report, which a stalled server may
    // hold up for a second; the layer wakes the call at once.
    if (cancelTarget_) {
        if (const tarvix::net::HINTERNET target = cancelTarget_())
            tarvix::net::InternetCancelRequests(target);
    }
}

}  // namespace tarvix::ui
