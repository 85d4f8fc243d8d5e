// Runs a blocking internet call on a worker thread while the window keeps painting. After
// about half a second a modal progress dialog with Cancel appears; nothing else of the window
// takes input until the call has returned.
#pragma once

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class QWidget;

class LongCallRunner {
public:
    explicit LongCallRunner(QWidget* window);
    ~LongCallRunner();
    LongCallRunner(const LongCallRunner&) = delete;
    LongCallRunner& operator=(const LongCallRunner&) = delete;

    // Runs `call` and returns its result; the call's last error becomes the calling thread's
    // last error, so callers read it right after as they always have.
    std::uint32_t run(const QString& what, const std::function<std::uint32_t()>& call);

    // A batch's own words for the dialog, set from the running call's thread: `label` replaces
    // what run() was given, and the bytes count on from `bytesBefore` towards `totalBytes`, so
    // the dialog shows the whole batch while the layer reports one file at a time. Cleared when
    // run() returns.
    void setStatus(const QString& label, std::uint64_t bytesBefore, std::uint64_t totalBytes);

    // How long a call may run before the progress dialog shows (tests set 0 to see it).
    void setDialogDelayMs(int ms) { dialogDelayMs_ = ms; }
    // Tests: pressing Cancel as soon as the dialog shows.
    void setCancelOnShow(bool cancel) { cancelOnShow_ = cancel; }
    bool busy() const { return busy_; }
    // Asks the running call, if any, to stop as Cancel would.
    void cancel();
    // Counts the dialogs shown (tests and the benchmark read it).
    int dialogsShown() const { return dialogsShown_; }

private:
    class Worker;  // one long-lived thread: starting one per call costs more than a tiny file

    QWidget* window_;  // not owned
    std::unique_ptr<Worker> worker_;
    std::shared_ptr<std::atomic<bool>> cancelCurrent_;
    struct Status;
    std::shared_ptr<Status> status_;
    int dialogDelayMs_ = 500;
    bool cancelOnShow_ = false;
    bool busy_ = false;
    int dialogsShown_ = 0;
};
