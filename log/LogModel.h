// LogModel: the last lines the connections logged, as rows of time, connection and text, for
// the log window's view. Widget-free; filled in batches on the GUI thread.
#pragma once

#include "platform/core/ConnectionLog.h"

#include <QAbstractTableModel>
#include <QString>

#include <cstdint>
#include <deque>
#include <vector>

namespace tarvix::ui {

class LogModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { TimeColumn, ConnectionColumn, TextColumn, ColumnCount };
    static constexpr std::size_t kDefaultCapacity = 10000;

    explicit LogModel(std::size_t capacity = kDefaultCapacity, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // Adds the lines at the end; the oldest go once there are more than the capacity.
    void append(const std::vector<tarvix::net::LogLine>& lines);
    void clear();

    bool isFailure(int row) const;
    // The rows as plain text, one line each: "time  #connection  text".
    QString plainText(const std::vector<int>& rows) const;
    QString plainText() const;

private:
    struct Row {
        std::int64_t msecs;  // since the epoch, local time shown
        std::uint64_t connection;
        tarvix::net::LogKind kind;
        QString text;
    };
    QString timeText(const Row& row) const;
    QString lineOf(const Row& row) const;

    std::size_t capacity_;
    std::deque<Row> rows_;
};

}  // namespace tarvix::ui
