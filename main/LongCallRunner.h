// Runs a blocking internet call on a worker thread while the window keeps painting. After
// about half a second a modal progress dialog with Cancel appears; nothing else of the window
// takes input until the call has returned.
#pragma once

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>

#include "platform/api/modWinInet.h"

class QWidget;

namespace tarvix::ui {

class LongCallRunner {
public:
    // Cancel stops every call under the handle `cancelTarget` gives at that moment (the
    // window's session); without one, the call stops at its next progress report.
    explicit LongCallRunner(QWidget* window,
                            std::function<tarvix::net::HINTERNET()> cancelTarget = {});
    ~LongCallRunner();
    LongCallRunner(const LongCallRunner&) = delete;
    LongCallRunner& operator=(const LongCallRunner&) = delete;

    // What a run refused because another is still waiting gets as its last error.
    static constexpr tarvix::net::DWORD kBusyError = 170;  // the platform's ERROR_BUSY

    // Runs `call` and returns its own result. The call's record (last error and the server's
    // reply) becomes the calling thread's, so callers read them right after as they always
    // have. A run started while another waits (from an event its loop delivered) does not
    // call at all: it returns a value-initialised result with kBusyError.
    template <class Call>
    std::invoke_result_t<Call&> run(const QString& what, Call&& call) {
        using Result = std::invoke_result_t<Call&>;
        if constexpr (std::is_void_v<Result>) {
            runOnWorker(what, [&call] { call(); });
        } else {
            static_assert(std::is_default_constructible_v<Result>, "a refused run needs a result");
            Result result{};
            runOnWorker(what, [&result, &call] { result = call(); });
            return result;
        }
    }

    // Answers the layer's trust questions (an unknown certificate...) on the window's thread
    // while the call waits on the worker; without one every question is answered No.
    using TrustAnswerer = std::function<bool(const tarvix::net::TrustQuestion&)>;
    void setTrustAnswerer(TrustAnswerer answerer) { trustAnswerer_ = std::move(answerer); }

    // A batch's own words for the dialog, set from the running call's thread: `label` replaces
    // what run() was given, and the bytes count on from `bytesBefore` towards `totalBytes`, so
    // the dialog shows the whole batch while the layer reports one file at a time. Cleared when
    // run() returns.
    void setStatus(const QString& label, std::uint64_t bytesBefore, std::uint64_t totalBytes);

    // For the next run only, a call that waits on work done elsewhere (the transfer engine):
    // Cancel also calls `cancel`, and the dialog gains a `Background` button that calls
    // `background` (which must make the call return). Both run on the window's thread.
    void setBatchControls(std::function<void()> cancel, std::function<void()> background) {
        batchCancel_ = std::move(cancel);
        batchBackground_ = std::move(background);
    }

    // How long a call may run before the progress dialog shows: 0 shows it at once.
    void setDialogDelayMs(int ms) { dialogDelayMs_ = ms; }
    bool busy() const { return busy_; }
    // Asks the running call, if any, to stop as Cancel would.
    void cancel();

private:
    class Worker;  // one long-lived thread: starting one per call costs more than a tiny file

    void runOnWorker(const QString& what, const std::function<void()>& call);

    QWidget* window_;  // not owned
    std::function<tarvix::net::HINTERNET()> cancelTarget_;
    std::unique_ptr<Worker> worker_;
    std::shared_ptr<std::atomic<bool>> cancelCurrent_;
    TrustAnswerer trustAnswerer_;
    struct Status;
    std::shared_ptr<Status> status_;
    std::function<void()> batchCancel_;
    std::function<void()> batchBackground_;
    int dialogDelayMs_ = 500;
    bool busy_ = false;
};

}  // namespace tarvix::ui
