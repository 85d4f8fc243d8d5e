// The Synchronize dialog's table of changes.
#include "transfer/sync/SyncChangesModel.h"

#include <QBrush>
#include <QColor>
#include <QDateTime>
#include <QLocale>

#include "remote/RemoteName.h"

namespace tarvix::ui {

namespace {

using Kind = SyncAction::Kind;

// Refused rows are shown with their reason but are never checkable, counted or handed out as work;
// every such test in this file goes through here.
bool refused(const SyncAction& action) {
    return action.kind == Kind::Refused;
}

// Folders and absent entries give an empty cell rather than "0"; a file's size is grouped by the
// user's locale, so 1234567 reads "1,234,567" in an English locale.
QString sizeText(const SyncSide& side) {
    if (!side.present || side.folder)
        return {};
    return QLocale().toString(static_cast<qulonglong>(side.size));
}

// A time of 0 means not known and leaves the cell blank; otherwise the UTC seconds are shown in
// the local time zone.
QString timeText(const SyncSide& side) {
    if (!side.present || side.modified == 0)
        return {};
    return QDateTime::fromSecsSinceEpoch(side.modified)
        .toLocalTime()
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

}  // namespace

SyncChangesModel::SyncChangesModel(QObject* parent) : QAbstractTableModel(parent) {}

int SyncChangesModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int SyncChangesModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

// Each kind but Refused returns fixed words; Refused breaks out of the switch so its reason,
// decoded through RemoteName for display, is appended, or "Refused" alone when the detail decodes
// to nothing.
QString SyncChangesModel::words(const SyncAction& action) {
    switch (action.kind) {
        case Kind::UploadNew:
            return QStringLiteral("Upload new");
        case Kind::UploadChanged:
            return QStringLiteral("Upload changed");
        case Kind::DownloadNew:
            return QStringLiteral("Download new");
        case Kind::DownloadChanged:
            return QStringLiteral("Download changed");
        case Kind::DeleteRemote:
            return QStringLiteral("Delete on server");
        case Kind::DeleteLocal:
            return QStringLiteral("Delete locally");
        case Kind::Refused:
            break;
    }
    const QString why = RemoteName::decode(action.refusal.detail);
    return why.isEmpty() ? QStringLiteral("Refused") : QStringLiteral("Refused: ") + why;
}

// The action keeps the path as raw bytes; it is decoded only for display, and a folder gets the
// trailing "/" that the stored path never carries.
QString SyncChangesModel::shownPath(const SyncAction& action) {
    const QString path = RemoteName::decode(action.path);
    return action.folder ? path + QLatin1Char('/') : path;
}

bool SyncChangesModel::isDeletion(const SyncAction& action) {
    return action.kind == Kind::DeleteRemote || action.kind == Kind::DeleteLocal;
}

QVariant SyncChangesModel::data(const QModelIndex& index, int role) const {
    // An index past the rows, as a view may still hold around a reset, yields an empty value.
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    const SyncAction& action = row.action;
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            switch (index.column()) {
                case Action:
                    return words(action);
                case Path:
                    return shownPath(action);
                case LocalSize:
                    return sizeText(action.local);
                case RemoteSize:
                    return sizeText(action.remote);
                case LocalTime:
                    return timeText(action.local);
                case RemoteTime:
                    return timeText(action.remote);
                default:
                    return {};
            }
        case Qt::CheckStateRole:
            // A refusal is reported, never done: nothing to tick.
            if (index.column() == Action && !refused(action))
                return row.checked ? Qt::Checked : Qt::Unchecked;
            return {};
        case Qt::ForegroundRole:
            // Deletions stand out: they are the rows that cannot be taken back by a transfer.
            if (isDeletion(action))
                return QBrush(QColor(Qt::red));
            return {};
        case Qt::TextAlignmentRole:
            // Sizes are right-aligned so numbers of different lengths line up by their last digit.
            if (index.column() == LocalSize || index.column() == RemoteSize)
                return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
            return {};
        default:
            return {};
    }
}

bool SyncChangesModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    // Only the check box in the Action column of a non-refused row can be set; anything else
    // returns false and the view keeps its value.
    if (role != Qt::CheckStateRole || !index.isValid() || index.column() != Action ||
        refused(action(index.row())))
        return false;
    // Goes through setChecked so signals fire only when the state really changes.
    setChecked(index.row(), value.value<Qt::CheckState>() == Qt::Checked);
    return true;
}

Qt::ItemFlags SyncChangesModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // The check box lives only in the Action column; the other cells of a checkable row stay plain
    // text.
    if (index.column() == Action && !refused(action(index.row())))
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

QVariant SyncChangesModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // The titles' order must follow the Column enum, since a section number indexes this array
    // directly.
    static const char* const kTitles[] = {"Action",      "Path",       "Local size",
                                          "Server size", "Local time", "Server time"};
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(kTitles[section])
                                                 : QVariant();
}

void SyncChangesModel::setPlan(SyncPlan plan) {
    // The reset brackets the whole swap so views drop their old indexes before rows_ changes; the
    // actions are moved out of the by-value plan, each row starting checked, refusals included.
    beginResetModel();
    rows_.clear();
    rows_.reserve(plan.actions.size());
    for (SyncAction& action : plan.actions)
        rows_.push_back({std::move(action), true});
    // Set even for a plan with no actions, which is what lets summary() tell "nothing to do" from
    // "not compared yet".
    hasPlan_ = true;
    endResetModel();
    // Emitted after the reset ends so a listener reading summary() sees the new rows.
    emit summaryChanged();
}

void SyncChangesModel::clear() {
    beginResetModel();
    rows_.clear();
    // Back to the state before any comparison: summary() returns an empty string again.
    hasPlan_ = false;
    endResetModel();
    emit summaryChanged();
}

void SyncChangesModel::setChecked(int row, bool checked) {
    Row& r = rows_[static_cast<std::size_t>(row)];
    // Refused rows and unchanged values return without signals, so listeners hear only real
    // toggles.
    if (refused(r.action) || r.checked == checked)
        return;
    r.checked = checked;
    const QModelIndex at = index(row, Action);
    // Only the Action cell's check state changed, so only that cell and role are announced.
    emit dataChanged(at, at, {Qt::CheckStateRole});
    emit summaryChanged();
}

std::vector<SyncAction> SyncChangesModel::checkedActions() const {
    std::vector<SyncAction> out;
    // Copies, not references: the result stays valid after the model is cleared or given a new
    // plan.
    for (const Row& row : rows_)
        if (row.checked && !refused(row.action))
            out.push_back(row.action);
    return out;
}

std::vector<SyncAction> SyncChangesModel::uncheckedActions() const {
    std::vector<SyncAction> out;
    for (const Row& row : rows_)
        if (!row.checked && !refused(row.action))
            out.push_back(row.action);
    return out;
}

QString SyncChangesModel::summary() const {
    if (!hasPlan_)
        return {};
    // A plan without a single action means both sides matched; a plan of refusals only still gets
    // the counts line, all zero.
    if (rows_.empty())
        return QStringLiteral("Nothing to do: the folders are the same.");
    int up = 0;
    int down = 0;
    int gone = 0;
    // Deletions on either side fall to the default branch. Example: three checked uploads, one
    // cleared download and one checked local deletion give "3 to upload, 0 to download, 1 to
    // delete".
    for (const Row& row : rows_) {
        // Refused rows are in the table with their reason; they are nothing to do.
        if (refused(row.action) || !row.checked)
            continue;
        switch (row.action.kind) {
            case Kind::UploadNew:
            case Kind::UploadChanged:
                ++up;
                break;
            case Kind::DownloadNew:
            case Kind::DownloadChanged:
                ++down;
                break;
            default:
                ++gone;
                break;
        }
    }
    return QStringLiteral("%1 to upload, %2 to download, %3 to delete").arg(up).arg(down).arg(gone);
}

}  // namespace tarvix::ui
