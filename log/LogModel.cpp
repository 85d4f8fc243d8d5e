// LogModel: rows kept in a bounded deque; whole batches go in with one insert notification.
#include "log/LogModel.h"

#include <QBrush>
#include <QColor>
#include <QDateTime>

#include <algorithm>
#include <chrono>

namespace tarvix::ui {

using tarvix::net::LogKind;

// The capacity is at least 1, so append always keeps the batch's newest line and its overflow
// arithmetic never subtracts past zero.
LogModel::LogModel(std::size_t capacity, QObject* parent)
    : QAbstractTableModel(parent), capacity_(std::max<std::size_t>(capacity, 1)) {}

// A flat table: only the invisible root has rows.
int LogModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

int LogModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant LogModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(rows_.size()))
        return {};
    const Row& row = rows_[std::size_t(index.row())];
    // Failure lines are red in every column; other lines keep the view's colour.
    if (role == Qt::ForegroundRole)
        return row.kind == LogKind::Failure ? QVariant(QBrush(QColor(Qt::red))) : QVariant();
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
        case TimeColumn:
            return timeText(row);
        case ConnectionColumn:
            return QString::number(row.connection);
        case TextColumn:
            return row.text;
        default:
            return {};
    }
}

QVariant LogModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
        case TimeColumn:
            return tr("Time");
        case ConnectionColumn:
            return tr("Connection");
        case TextColumn:
            return tr("Text");
        default:
            return {};
    }
}

void LogModel::append(const std::vector<tarvix::net::LogLine>& lines) {
    if (lines.empty())
        return;
    // Only the newest `capacity_` of the batch can stay.
    const std::size_t incoming = std::min(lines.size(), capacity_);
    const std::size_t overflow =
        rows_.size() + incoming > capacity_ ? rows_.size() + incoming - capacity_ : 0;
    if (overflow > 0) {
        beginRemoveRows({}, 0, int(overflow) - 1);
        rows_.erase(rows_.begin(), rows_.begin() + std::ptrdiff_t(overflow));
        endRemoveRows();
    }
    const int first = int(rows_.size());
    beginInsertRows({}, first, first + int(incoming) - 1);
    // Takes the newest `incoming` lines of the batch in their order; the time is truncated to
    // whole milliseconds.
    for (auto it = lines.end() - std::ptrdiff_t(incoming); it != lines.end(); ++it) {
        const auto msecs =
            std::chrono::duration_cast<std::chrono::milliseconds>(it->time.time_since_epoch())
                .count();
        rows_.push_back({msecs, it->connection, it->kind, QString::fromStdString(it->text)});
    }
    endInsertRows();
}

// A reset, not row removals: the view drops all rows at once.
void LogModel::clear() {
    beginResetModel();
    rows_.clear();
    endResetModel();
}

bool LogModel::isFailure(int row) const {
    return row >= 0 && row < int(rows_.size()) && rows_[std::size_t(row)].kind == LogKind::Failure;
}

// Shown in local time with milliseconds, for example 09:05:01.042.
QString LogModel::timeText(const Row& row) const {
    return QDateTime::fromMSecsSinceEpoch(row.msecs).toString(QStringLiteral("HH:mm:ss.zzz"));
}

QString LogModel::lineOf(const Row& row) const {
    return timeText(row) + QStringLiteral("  #") + QString::number(row.connection) +
           QStringLiteral("  ") + row.text + QLatin1Char('\n');
}

// Rows are written in the order given; out-of-range rows are skipped and repeated rows appear
// twice.
QString LogModel::plainText(const std::vector<int>& rows) const {
    QString text;
    for (int row : rows)
        if (row >= 0 && row < int(rows_.size()))
            text += lineOf(rows_[std::size_t(row)]);
    return text;
}

QString LogModel::plainText() const {
    QString text;
    for (const Row& row : rows_)
        text += lineOf(row);
    return text;
}

}  // namespace tarvix::ui
