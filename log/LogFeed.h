// LogFeed: takes the connections' log lines on any thread and hands them to its model on the
// GUI thread in batches: one drain, a moment later, however many lines arrive meanwhile.
#pragma once

#include "log/LogModel.h"
#include "platform/core/ConnectionLog.h"

#include <QObject>

#include <chrono>
#include <memory>

namespace tarvix::ui {

class LogFeed : public QObject {
    Q_OBJECT

public:
    // How long lines wait for the next drain at most.
    static constexpr std::chrono::milliseconds kBatchInterval{100};

    explicit LogFeed(QObject* parent = nullptr);
    // Lines that arrive later are dropped; sinks handed out stay safe to call.
    ~LogFeed() override;

    // The sink for sessions (InternetSetOptionA) and the transfer engine. It outlives the feed
    // safely: lines then go nowhere.
    const tarvix::net::LogSink& sink() const { return sink_; }
    LogModel& model() { return model_; }

    // Moves what has arrived into the model now (the drain does it otherwise).
    void flush();

private:
    struct Inbox;

    LogModel model_;
    std::shared_ptr<Inbox> inbox_;
    tarvix::net::LogSink sink_;
};

}  // namespace tarvix::ui
