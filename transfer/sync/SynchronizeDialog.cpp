// The Synchronize dialog: its controls, the comparison on a worker thread, and its table.
#include "transfer/sync/SynchronizeDialog.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <utility>

#include "transfer/sync/SyncChangesModel.h"

namespace tarvix::ui {

namespace {

// Object name and accessible name get the same words, so tests can find a control by name and
// screen readers speak it.
template <class Control>
Control* named(Control* control, const QString& name) {
    control->setObjectName(name);
    control->setAccessibleName(name);
    return control;
}

// Read-only, with the cursor put back at the start, so a long path shows its beginning rather than
// its end.
QLineEdit* pathBox(const QString& text, const QString& name) {
    auto* box = named(new QLineEdit(text), name);
    box->setReadOnly(true);
    box->setCursorPosition(0);
    return box;
}

}  // namespace

// The model is a child of the dialog and is deleted with it; createControls must run before
// updateControls, which reads every control.
SynchronizeDialog::SynchronizeDialog(const QString& localFolder, const QString& remoteFolder,
                                     Hooks hooks, QWidget* parent)
    : QDialog(parent), hooks_(std::move(hooks)), changes_(new SyncChangesModel(this)) {
    setWindowTitle(QStringLiteral("Tarvix FTP Synchronize"));
    setObjectName(QStringLiteral("SynchronizeDialog"));
    createControls(localFolder, remoteFolder);
    updateControls();
}

// A std::thread still joinable when destroyed ends the program, so a running comparison is
// cancelled and its thread joined first.
SynchronizeDialog::~SynchronizeDialog() {
    stopComparison();
}

void SynchronizeDialog::createControls(const QString& localFolder, const QString& remoteFolder) {
    auto* folders = new QFormLayout;
    localPath = pathBox(localFolder, QStringLiteral("Local folder"));
    remotePath = pathBox(remoteFolder, QStringLiteral("Server folder"));
    // The "&" marks the Alt shortcut letter; setBuddy sends the focus to the path box when it is
    // used.
    auto* localLabel = new QLabel(QStringLiteral("&Local folder:"));
    auto* remoteLabel = new QLabel(QStringLiteral("Se&rver folder:"));
    localLabel->setBuddy(localPath);
    remoteLabel->setBuddy(remotePath);
    folders->addRow(localLabel, localPath);
    folders->addRow(remoteLabel, remotePath);

    auto* direction =
        named(new QGroupBox(QStringLiteral("Direction")), QStringLiteral("Direction"));
    upload =
        named(new QRadioButton(QStringLiteral("Upload changes")), QStringLiteral("Upload changes"));
    download = named(new QRadioButton(QStringLiteral("Download changes")),
                     QStringLiteral("Download changes"));
    both = named(new QRadioButton(QStringLiteral("Both ways (newer wins)")),
                 QStringLiteral("Both ways (newer wins)"));
    // Upload and size-and-time are the starting choices, matching SyncOptions' defaults.
    upload->setChecked(true);
    auto* directionLayout = new QVBoxLayout(direction);
    for (QRadioButton* button : {upload, download, both})
        directionLayout->addWidget(button);

    auto* compareBy = named(new QGroupBox(QStringLiteral("Compare")), QStringLiteral("Compare by"));
    sizeAndTime = named(new QRadioButton(QStringLiteral("Compare by size and time")),
                        QStringLiteral("Compare by size and time"));
    sizeOnly = named(new QRadioButton(QStringLiteral("Compare by size only")),
                     QStringLiteral("Compare by size only"));
    sizeAndTime->setChecked(true);
    auto* compareLayout = new QVBoxLayout(compareBy);
    compareLayout->addWidget(sizeAndTime);
    compareLayout->addWidget(sizeOnly);
    deleteExtra = named(new QCheckBox(QStringLiteral("Delete files that are not in the source")),
                        QStringLiteral("Delete files that are not in the source"));
    compareLayout->addWidget(deleteExtra);

    auto* choices = new QHBoxLayout;
    choices->addWidget(direction);
    choices->addWidget(compareBy);

    compareButton = named(new QPushButton(QStringLiteral("Compare")), QStringLiteral("Compare"));
    summary = named(new QLabel(QStringLiteral("Press Compare to see what would be done.")),
                    QStringLiteral("Summary"));
    table = named(new QTableView, QStringLiteral("Changes"));
    table->setModel(changes_);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    table->setTabKeyNavigation(false);  // Tab leaves the table for the buttons
    summary->setBuddy(table);
    synchronizeButton =
        named(new QPushButton(QStringLiteral("Synchronize")), QStringLiteral("Synchronize"));
    closeButton = named(new QPushButton(QStringLiteral("Close")), QStringLiteral("Close"));
    // Enter presses Compare.
    compareButton->setDefault(true);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(compareButton);
    buttons->addStretch();
    buttons->addWidget(synchronizeButton);
    buttons->addWidget(closeButton);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(folders);
    layout->addLayout(choices);
    layout->addWidget(summary);
    layout->addWidget(table, 1);
    layout->addLayout(buttons);
    resize(760, 520);

    connect(compareButton, &QPushButton::clicked, this, &SynchronizeDialog::compareOrStop);
    connect(synchronizeButton, &QPushButton::clicked, this, &SynchronizeDialog::synchronize);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::reject);
    // A radio switch fires toggled twice, for the button turned off and the one turned on; the
    // second optionsChanged finds the table already cleared and only refreshes the controls.
    for (QAbstractButton* choice : std::initializer_list<QAbstractButton*>{
             upload, download, both, sizeAndTime, sizeOnly, deleteExtra})
        connect(choice, &QAbstractButton::toggled, this, &SynchronizeDialog::optionsChanged);
    // The label is replaced only while a plan is shown; after clear() it keeps what the caller
    // set, such as "Comparing..." or "The comparison failed.".
    connect(changes_, &SyncChangesModel::summaryChanged, this, [this] {
        if (changes_->hasPlan())
            summary->setText(changes_->summary());
        updateControls();
    });
}

SyncOptions SynchronizeDialog::options() const {
    SyncOptions options;
    // Download and Both are tested first; with neither checked the choice is Upload.
    options.direction = download->isChecked() ? SyncOptions::Direction::Download
                        : both->isChecked()   ? SyncOptions::Direction::Both
                                              : SyncOptions::Direction::Upload;
    options.sizeOnly = sizeOnly->isChecked();
    // Both ways has no source to be missing from.
    options.deleteExtra = deleteExtra->isChecked() && !both->isChecked();
    return options;
}

void SynchronizeDialog::updateControls() {
    // Idle means no worker thread and no synchronisation in progress; the choices can change only
    // then.
    const bool idle = !comparing() && !busy_;
    for (QWidget* choice :
         std::initializer_list<QWidget*>{upload, download, both, sizeAndTime, sizeOnly})
        choice->setEnabled(idle);
    deleteExtra->setEnabled(idle && !both->isChecked());
    compareButton->setText(comparing() ? QStringLiteral("Stop") : QStringLiteral("Compare"));
    compareButton->setAccessibleName(compareButton->text());
    // Disabled once Stop was pressed, so a second cancel is not sent while the first winds down,
    // and during synchronisation.
    compareButton->setEnabled(!busy_ && !(comparing() && stopping_));
    // At least one checked row is needed; refused rows never count, since checkedActions skips
    // them.
    synchronizeButton->setEnabled(idle && !changes_->checkedActions().empty());
    // The table is locked while the work runs so no check box changes under it.
    table->setEnabled(!busy_);
}

void SynchronizeDialog::optionsChanged() {
    // The choices are disabled while a comparison runs; the table it fills belongs to the options
    // stored in compared_.
    if (comparing())
        return;
    if (changes_->hasPlan()) {
        changes_->clear();
        summary->setText(QStringLiteral("Press Compare to see what would be done."));
    }
    updateControls();
}

void SynchronizeDialog::compareOrStop() {
    // As Stop: the cancel hook may be empty; the worker runs until run() returns and compared()
    // still comes, which then discards any plan.
    if (comparing()) {
        stopping_ = true;
        if (running_.cancel)
            running_.cancel();
        summary->setText(QStringLiteral("Stopping..."));
        updateControls();
        return;
    }
    if (!hooks_.compare)
        return;
    // Stored before the run so the table and a later Synchronize use what the comparison saw, even
    // if the controls change afterwards.
    compared_ = options();
    running_ = hooks_.compare(compared_);
    stopping_ = false;
    // Clears any earlier table; the summaryChanged lambda ignores this (no plan), so the
    // "Comparing..." text set next stays.
    changes_->clear();
    summary->setText(QStringLiteral("Comparing..."));
    // The thread hands its result back through the dialog's event queue: the table is filled
    // on the dialog's own thread, and not at all once the dialog has gone.
    worker_ = std::thread([this, run = running_.run] {
        // The plan is shared so the queued lambda can carry it to the dialog's thread without
        // copying the actions; the failure travels by value.
        auto plan = std::make_shared<SyncPlan>();
        // `run` is a copy taken when the thread started, so resetting running_ in compared() does
        // not touch the function being called here.
        std::optional<BatchFailure> failure = run(*plan);
        QMetaObject::invokeMethod(
            this, [this, plan, failure] { compared(plan, failure); }, Qt::QueuedConnection);
    });
    // worker_ is now joinable, so comparing() is true and the button reads "Stop".
    updateControls();
}

void SynchronizeDialog::compared(std::shared_ptr<SyncPlan> plan,
                                 std::optional<BatchFailure> failure) {
    // The worker posted this call as its last step, so the join waits only for the thread to
    // finish returning.
    if (worker_.joinable())
        worker_.join();
    // Drops the cancel hook; from here comparing() is false.
    running_ = {};
    // Reads and resets the stop flag in one step; a stopped run is discarded even when it produced
    // a whole plan.
    const bool stopped = std::exchange(stopping_, false);
    if (failure || stopped) {
        changes_->clear();
        summary->setText(stopped ? QStringLiteral("The comparison was stopped.")
                                 : QStringLiteral("The comparison failed."));
        updateControls();
        // Reported after the controls are settled, so a dialog the window may open finds the table
        // cleared; a stop the user asked for is not reported.
        if (failure && !stopped && hooks_.failed)
            hooks_.failed(*failure);
        return;
    }
    // Moves the plan into the model, every row checked; its summaryChanged updates the label and
    // buttons.
    changes_->setPlan(std::move(*plan));
    table->resizeColumnsToContents();
    updateControls();
}

void SynchronizeDialog::synchronize() {
    std::vector<SyncAction> actions = changes_->checkedActions();
    // Guards against a click landing with nothing checked or while a comparison or an earlier
    // synchronisation is under way.
    if (actions.empty() || comparing() || busy_ || !hooks_.synchronize)
        return;
    busy_ = true;
    summary->setText(QStringLiteral("Synchronizing..."));
    updateControls();
    // The work may wait in an event loop of its own, where the dialog could be closed.
    const QPointer<SynchronizeDialog> self(this);
    // The cleared rows go along as `kept`; the options are those the table was built with, not the
    // controls' current ones.
    hooks_.synchronize(compared_, actions, changes_->uncheckedActions());
    // If the dialog was deleted inside the hook, no member may be touched.
    if (!self)
        return;
    busy_ = false;
    // What was done is no longer to do: a new comparison tells what is left.
    changes_->clear();
    summary->setText(QStringLiteral("Done. Press Compare to check the folders again."));
    updateControls();
}

void SynchronizeDialog::stopComparison() {
    // With no worker thread there is nothing to cancel or wait for.
    if (!worker_.joinable())
        return;
    if (running_.cancel)
        running_.cancel();
    // Blocks until run() returns; the dialog is being destroyed, so the call to compared() the
    // worker posted is dropped with it.
    worker_.join();
}

}  // namespace tarvix::ui
