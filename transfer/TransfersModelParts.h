// What the Transfers model keeps of every item and batch, shared by the files that implement it.
// Not for anyone else: the model's own header names these only as private types.
#pragma once

#include <QLocale>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "transfer/TransfersModel.h"

namespace tarvix::ui {

namespace transfers {

using Clock = std::chrono::steady_clock;

// The table redraws at most this often.
inline constexpr int kTickMs = 100;

// A row an earlier run left: it belongs to no batch of this model.
inline constexpr std::size_t kNoBatch = static_cast<std::size_t>(-1);

// A record the table shows: a transfer, or a folder still to walk.
inline bool shown(BatchItem::Kind kind) {
    return kind == BatchItem::Kind::Download || kind == BatchItem::Kind::Upload ||
           kind == BatchItem::Kind::FetchFolder || kind == BatchItem::Kind::SendFolder;
}

inline bool downloads(BatchItem::Kind kind) {
    return kind == BatchItem::Kind::Download || kind == BatchItem::Kind::LocalFolder ||
           kind == BatchItem::Kind::FetchFolder;
}

// The error number and the server's words: the reply's code line where the server gave one, else
// what the layer knows of it.
inline QString reasonOf(const BatchFailure& failure) {
    QString words = QString::fromUtf8(failure.detail).trimmed();
    const qsizetype lastBreak = words.lastIndexOf(QLatin1Char('\n'));
    if (lastBreak >= 0)
        words = words.mid(lastBreak + 1).trimmed();
    if (words.isEmpty())
        words = QString::fromLatin1(failure.call);
    return QString::number(static_cast<std::int32_t>(failure.error)) + QLatin1Char(' ') + words;
}

inline QString sizeText(std::uint64_t bytes) {
    return QLocale().formattedDataSize(static_cast<qint64>(bytes));
}

}  // namespace transfers

struct TransfersModel::Item {
    BatchItem item;
    bool download = true;
    ItemState state = ItemState::Queued;
    std::uint64_t done = 0;
    BatchFailure failure;
    transfers::Clock::time_point started;
    transfers::Clock::time_point ended;
    std::size_t batch = 0;    // kNoBatch: left by an earlier run
    std::int64_t record = 0;  // in the queue; 0: none
    std::string server;       // the server text and user it belongs to
    std::string user;
    std::size_t index = 0;  // the engine's, in its batch
};

struct TransfersModel::Batch {
    std::size_t id = 0;
    TransferEngine::Settings settings;
    bool download = true;
    std::vector<std::shared_ptr<Item>> items;  // by the engine's index, folder steps included
    // Items planning refused: reported once the rest has ended, as a walk that reaches them
    // last would have; handed to no engine.
    std::vector<std::shared_ptr<Item>> refused;
    // What the engine's walks refused or could not list (too deep, too many, a name not plain,
    // a folder the server refused): asked about once the rest has ended too, so a "No" never
    // keeps back what lies above it.
    std::vector<std::shared_ptr<Item>> refusedByWalks;
    Foreground foreground;
    std::condition_variable changed;  // with the model's lock
    bool background = false;
    bool ended = false;
    bool stopping = false;  // the session closes: what stops now waits for a connection
    std::vector<std::shared_ptr<Item>> failures;
    std::size_t transfers = 0;
    std::size_t startedCount = 0;
    QString label;                // the item most recently started
    std::uint64_t bytesDone = 0;  // the sum of the items' `done`, kept as they report
    std::uint64_t totalBytes = 0;
    std::unique_ptr<TransferEngine> engine;  // last: its threads go before the members above
};

}  // namespace tarvix::ui
