// For the tests of the Transfers window: waiting while the window's thread runs, and the rows
// of its model as the user reads them.
#pragma once

#include <QCoreApplication>
#include <QStringList>
#include <chrono>

#include "transfer/TransfersModel.h"

// Lets the window's thread run until `happened` holds; false if it never does (a generous limit:
// only a fault runs into it).
template <class Event>
bool waitFor(Event happened, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!happened()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Every row's State column, as of now.
inline QStringList stateTexts(tarvix::ui::TransfersModel& model) {
    model.refreshNow();
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row)
        out << model.index(row, tarvix::ui::TransfersModel::State).data().toString();
    return out;
}

// Whether no row is queued or moving any more, as of now.
inline bool allEnded(tarvix::ui::TransfersModel& model) {
    using State = tarvix::ui::TransfersModel::ItemState;
    model.refreshNow();
    for (int row = 0; row < model.rowCount(); ++row)
        if (model.stateOf(row) == State::Queued || model.stateOf(row) == State::Transferring)
            return false;
    return true;
}
