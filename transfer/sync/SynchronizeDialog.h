// SynchronizeDialog: "Tarvix FTP Synchronize", a local folder paired with a server folder: the
// choices of a comparison, Compare (run off the window's thread, with Stop), the table of what
// would be done and Synchronize for the rows left checked. The comparison and the work itself
// are the window's, handed in as hooks.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "transfer/TransferBatch.h"
#include "transfer/sync/SyncAction.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTableView;

namespace tarvix::ui {

class SyncChangesModel;

class SynchronizeDialog : public QDialog {
    Q_OBJECT

public:
    // One comparison: `run` goes on a worker thread of the dialog's, `cancel` comes from the
    // dialog's thread while it runs.
    struct Comparison {
        std::function<std::optional<BatchFailure>(SyncPlan& plan)> run;
        std::function<void()> cancel;
    };
    struct Hooks {
        std::function<Comparison(const SyncOptions& options)> compare;
        // A comparison failed (not one the user stopped): the window reports it.
        std::function<void(const BatchFailure& failure)> failed;
        // Carries out the checked rows (`kept`: the rows the user cleared, which must stay as they
        // are); on the dialog's thread, and it may wait there.
        std::function<void(const SyncOptions& options, const std::vector<SyncAction>& actions,
                           const std::vector<SyncAction>& kept)>
            synchronize;
    };

    SynchronizeDialog(const QString& localFolder, const QString& remoteFolder, Hooks hooks,
                      QWidget* parent = nullptr);
    // Stops a comparison still running and waits for its thread.
    ~SynchronizeDialog() override;

    // The options as the controls have them now.
    SyncOptions options() const;
    bool comparing() const { return worker_.joinable(); }
    SyncChangesModel& changes() { return *changes_; }

    QLineEdit* localPath = nullptr;
    QLineEdit* remotePath = nullptr;
    QRadioButton* upload = nullptr;
    QRadioButton* download = nullptr;
    QRadioButton* both = nullptr;
    QRadioButton* sizeAndTime = nullptr;
    QRadioButton* sizeOnly = nullptr;
    QCheckBox* deleteExtra = nullptr;
    QPushButton* compareButton = nullptr;
    QLabel* summary = nullptr;
    QTableView* table = nullptr;
    QPushButton* synchronizeButton = nullptr;
    QPushButton* closeButton = nullptr;

private:
    void createControls(const QString& localFolder, const QString& remoteFolder);
    void compareOrStop();
    void compared(std::shared_ptr<SyncPlan> plan, std::optional<BatchFailure> failure);
    void synchronize();
    // The choices changed: a table made with other ones no longer says what would be done.
    void optionsChanged();
    void updateControls();
    void stopComparison();

    Hooks hooks_;
    SyncChangesModel* changes_ = nullptr;  // a child of the dialog
    Comparison running_;
    std::thread worker_;
    bool stopping_ = false;
    bool busy_ = false;     // Synchronize is being carried out
    SyncOptions compared_;  // the options the table was made with
};

}  // namespace tarvix::ui
