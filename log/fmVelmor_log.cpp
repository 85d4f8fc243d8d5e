// The window's log: the feed every session logs into, and Ctrl+L to open its window.
#include "log/LogFeed.h"
#include "log/LogWindow.h"
#include "main/fmVelmor.h"

#include <QShortcut>
#include <QTableView>

namespace tarvix::ui {

void fmVelmor::createLogActions() {
    logFeed_ = std::make_unique<LogFeed>();
    auto* showLog = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_L), this);
    connect(showLog, &QShortcut::activated, this, &fmVelmor::ShowLog);
}

const tarvix::net::LogSink& fmVelmor::logSink() const {
    return logFeed_->sink();
}

void fmVelmor::ShowLog() {
    if (!logWindow_)
        logWindow_ = new LogWindow(logFeed_->model(), messageBoxes_, this);
    logFeed_->flush();
    logWindow_->show();
    logWindow_->raise();
    logWindow_->activateWindow();
    logWindow_->view()->scrollToBottom();
}

}  // namespace tarvix::ui
