// SyncChangesModel: the rows of the Synchronize dialog's "Changes" table, one per action of a
// comparison's plan, each with a check box the user may clear. No widget.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <vector>

#include "transfer/sync/SyncAction.h"

namespace tarvix::ui {

class SyncChangesModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { Action, Path, LocalSize, RemoteSize, LocalTime, RemoteTime, ColumnCount };

    explicit SyncChangesModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // Shows the plan's actions, every one checked; an empty plan empties the table.
    void setPlan(SyncPlan plan);
    void clear();
    bool hasPlan() const { return hasPlan_; }
    const SyncAction& action(int row) const { return rows_[static_cast<std::size_t>(row)].action; }
    bool isChecked(int row) const { return rows_[static_cast<std::size_t>(row)].checked; }
    void setChecked(int row, bool checked);
    // The checked rows' actions, in the plan's order (refusals are never among them).
    std::vector<SyncAction> checkedActions() const;
    // The rows the user cleared, refusals not counted.
    std::vector<SyncAction> uncheckedActions() const;

    // "N to upload, M to download, K to delete" over the checked rows (", R refused" when the
    // plan refused some); for a plan with nothing in it, "Nothing to do: the folders are the
    // same."; empty before a comparison.
    QString summary() const;

    // The action's words as the table shows them: "Upload new"..., a refusal's reason.
    static QString words(const SyncAction& action);
    // The path below the pair as shown: a folder's with a trailing "/".
    static QString shownPath(const SyncAction& action);
    static bool isDeletion(const SyncAction& action);

signals:
    // A check box changed, or the plan: the counts line may read differently.
    void summaryChanged();

private:
    struct Row {
        SyncAction action;
        bool checked = true;
    };
    std::vector<Row> rows_;
    bool hasPlan_ = false;
};

}  // namespace tarvix::ui
