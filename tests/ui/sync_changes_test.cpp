// The Synchronize dialog's table and controls on plans made by hand: each action's words and
// path, red deletions, refusals without a check box, the counts line; the dialog's choices and
// what Compare, Stop and Synchronize hand over.
#include <gtest/gtest.h>

#include <QBrush>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTest>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "transfer/sync/SyncChangesModel.h"
#include "transfer/sync/SynchronizeDialog.h"
#include "ui/TransfersRows.h"

using namespace tarvix::ui;
using Kind = SyncAction::Kind;

namespace {

// Builds an action with made-up sides: local has the file for the upload kinds, for Download
// changed and for Delete locally, and remote has it for the download kinds, for Upload changed and
// for Delete on server. A file present locally gets size 1234 and time 1700000000, and a file
// present remotely gets size 99 and time 0. Folders and missing sides get zeros, and a refused
// action gets neither side.
SyncAction act(Kind kind, std::string path, bool folder = false) {
    SyncAction a;
    a.kind = kind;
    a.path = std::move(path);
    a.folder = folder;
    const bool localHas = kind == Kind::UploadNew || kind == Kind::UploadChanged ||
                          kind == Kind::DownloadChanged || kind == Kind::DeleteLocal;
    const bool remoteHas = kind == Kind::DownloadNew || kind == Kind::DownloadChanged ||
                           kind == Kind::UploadChanged || kind == Kind::DeleteRemote;
    a.local = {localHas, folder, localHas && !folder ? 1234u : 0u,
               localHas && !folder ? 1700000000 : 0};
    a.remote = {remoteHas, folder, remoteHas && !folder ? 99u : 0u, 0};
    return a;
}

// The plan has one row of each kind, plus a file inside the new folder, and ends with a refused
// name.
SyncPlan samplePlan() {
    SyncPlan plan;
    plan.actions = {act(Kind::UploadNew, "docs", true),  act(Kind::UploadNew, "docs/a.txt"),
                    act(Kind::UploadChanged, "b.bin"),   act(Kind::DownloadNew, "c.txt"),
                    act(Kind::DownloadChanged, "d.txt"), act(Kind::DeleteRemote, "old", true),
                    act(Kind::DeleteLocal, "stale.txt"), act(Kind::Refused, "bad\x01name")};
    // The table shows this detail after "Refused: " in the Action column.
    plan.actions.back().refusal.detail = "not a plain name";
    return plan;
}

QString cell(const SyncChangesModel& model, int row, int column, int role = Qt::DisplayRole) {
    return model.index(row, column).data(role).toString();
}

TEST(SyncChangesModel, RowsShowWordsPathsSizesTimesAndRedDeletions) {
    SyncChangesModel model;
    EXPECT_EQ(model.summary(), "");  // nothing compared yet
    model.setPlan(samplePlan());
    ASSERT_EQ(model.rowCount(), 8);
    struct Expected {
        const char* words;
        const char* path;
        bool red;
        bool checkable;
    };
    // Folder paths get a trailing slash, only deletions are red, and only the refused row has no
    // check box.
    const Expected expected[] = {
        {"Upload new", "docs/", false, true},
        {"Upload new", "docs/a.txt", false, true},
        {"Upload changed", "b.bin", false, true},
        {"Download new", "c.txt", false, true},
        {"Download changed", "d.txt", false, true},
        {"Delete on server", "old/", true, true},
        {"Delete locally", "stale.txt", true, true},
        {"Refused: not a plain name", "bad\\x01name", false, false},
    };
    for (int row = 0; row < 8; ++row) {
        const Expected& e = expected[row];
        SCOPED_TRACE(e.words);
        EXPECT_EQ(cell(model, row, SyncChangesModel::Action), e.words);
        // The refused row's path is checked more loosely after the loop, because how its byte is
        // shown is not fixed here.
        if (row != 7) {
            EXPECT_EQ(cell(model, row, SyncChangesModel::Path), e.path);
        }
        const QVariant colour = model.index(row, SyncChangesModel::Action).data(Qt::ForegroundRole);
        // A row that is not red may have no foreground colour at all, so the value is checked for
        // validity first.
        EXPECT_EQ(colour.isValid() && colour.value<QBrush>().color() == Qt::red, e.red);
        const QVariant check = model.index(row, SyncChangesModel::Action).data(Qt::CheckStateRole);
        EXPECT_EQ(check.isValid(), e.checkable);
        // The flags must agree with the check-state data, so the view offers no box where the
        // model has none.
        EXPECT_EQ(bool(model.flags(model.index(row, 0)) & Qt::ItemIsUserCheckable), e.checkable);
        if (e.checkable) {
            EXPECT_EQ(check.value<Qt::CheckState>(), Qt::Checked);  // all go unless cleared
        }
    }
    // A name that is not text shows its odd byte rather than vanishing from the path.
    EXPECT_TRUE(cell(model, 7, SyncChangesModel::Path).startsWith("bad"));
    // Sizes and times of the sides that have the file; a folder and an absent side show none.
    EXPECT_EQ(cell(model, 2, SyncChangesModel::LocalSize), QLocale().toString(1234));
    EXPECT_EQ(cell(model, 2, SyncChangesModel::RemoteSize), "99");
    EXPECT_EQ(cell(model, 3, SyncChangesModel::LocalSize), "");
    EXPECT_EQ(cell(model, 0, SyncChangesModel::LocalSize), "");
    EXPECT_EQ(cell(model, 2, SyncChangesModel::LocalTime),
              QDateTime::fromSecsSinceEpoch(1700000000).toString("yyyy-MM-dd HH:mm:ss"));
    // A remote time of 0 shows nothing at all rather than the start of the epoch.
    EXPECT_EQ(cell(model, 2, SyncChangesModel::RemoteTime), "");  // time not known
    QStringList headers;
    for (int c = 0; c < model.columnCount(); ++c)
        headers << model.headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(headers, (QStringList{"Action", "Path", "Local size", "Server size", "Local time",
                                    "Server time"}));
}

TEST(SyncChangesModel, CountsLineFollowsTheCheckBoxesAndARefusalIsNeverDone) {
    SyncChangesModel model;
    model.setPlan(samplePlan());
    // Counting from the plan gives docs, docs/a.txt and b.bin to upload, c.txt and d.txt to
    // download, and old and stale.txt to delete. The refused row counts nowhere, which is why
    // seven rows are checked.
    EXPECT_EQ(model.summary(), "3 to upload, 2 to download, 2 to delete");
    EXPECT_EQ(model.checkedActions().size(), 7u);
    // Clearing row 2, b.bin, and row 6, stale.txt, makes the counts 2, 2 and 1.
    EXPECT_TRUE(model.setData(model.index(2, 0), Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_TRUE(model.setData(model.index(6, 0), Qt::Unchecked, Qt::CheckStateRole));
    // The refused row takes no check state, and setData says so by returning false.
    EXPECT_FALSE(model.setData(model.index(7, 0), Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(model.summary(), "2 to upload, 2 to download, 1 to delete");
    std::vector<std::string> kept;
    for (const SyncAction& a : model.checkedActions())
        kept.push_back(a.path);
    EXPECT_EQ(kept, (std::vector<std::string>{"docs", "docs/a.txt", "c.txt", "d.txt", "old"}));
    // The unchecked list keeps row order and leaves out the refused row, so it holds b.bin and
    // then stale.txt.
    ASSERT_EQ(model.uncheckedActions().size(), 2u);
    EXPECT_EQ(model.uncheckedActions()[1].path, "stale.txt");

    // An empty plan from a finished comparison is reported as nothing to do, while clear goes back
    // to the blank line of a dialog that has not compared yet.
    model.setPlan(SyncPlan{});
    EXPECT_EQ(model.summary(), "Nothing to do: the folders are the same.");
    model.clear();
    EXPECT_EQ(model.summary(), "");
}

// A comparison the test releases when it likes, so Stop can be pressed while it runs.
struct HeldComparison {
    std::mutex mutex;
    std::condition_variable wake;
    bool released = false;
    bool cancelled = false;
    std::atomic<int> runs{0};
    SyncOptions seen;
    SyncPlan plan = samplePlan();
    std::optional<BatchFailure> failure;  // what a comparison that ends returns

    // Records the options it was given and returns a run function and a cancel function that share
    // this object's lock and flags.
    SynchronizeDialog::Comparison start(const SyncOptions& options) {
        seen = options;
        // The run blocks until release or cancel is called. Cancel is checked first, so it wins if
        // both have happened, and it returns a failure instead of the plan.
        return {[this](SyncPlan& out) -> std::optional<BatchFailure> {
                    ++runs;
                    std::unique_lock lock(mutex);
                    wake.wait(lock, [this] { return released || cancelled; });
                    if (cancelled)
                        return BatchFailure{1223, "FtpFindFirstFile", "cancelled"};
                    out = plan;
                    // An empty optional here means the comparison succeeded.
                    return failure;
                },
                [this] {
                    std::lock_guard lock(mutex);
                    cancelled = true;
                    wake.notify_all();
                }};
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        wake.notify_all();
    }
};

TEST(SynchronizeDialog, ChoicesCompareStopAndSynchronizeHandOverWhatTheTableShows) {
    HeldComparison held;
    std::vector<BatchFailure> failures;
    std::vector<std::string> done;
    std::vector<std::string> keptBack;
    SynchronizeDialog::Hooks hooks;
    hooks.compare = [&](const SyncOptions& o) { return held.start(o); };
    hooks.failed = [&](const BatchFailure& f) { failures.push_back(f); };
    hooks.synchronize = [&](const SyncOptions&, const std::vector<SyncAction>& actions,
                            const std::vector<SyncAction>& kept) {
        for (const SyncAction& a : actions)
            done.push_back(a.path);
        for (const SyncAction& a : kept)
            keptBack.push_back(a.path);
    };
    SynchronizeDialog dialog("/home/me/site", "/pub/site", hooks);
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "Tarvix FTP Synchronize");
    EXPECT_EQ(dialog.localPath->text(), "/home/me/site");
    EXPECT_EQ(dialog.remotePath->text(), "/pub/site");
    EXPECT_EQ(dialog.table->accessibleName(), "Changes");
    // Every visible control that can take focus must have an accessible name.
    for (QWidget* control : dialog.findChildren<QWidget*>()) {
        if (control->focusPolicy() != Qt::NoFocus && control->isVisible()) {
            EXPECT_FALSE(control->accessibleName().isEmpty()) << control->metaObject()->className();
        }
    }
    // A label ending in a colon must have a buddy, the control it names.
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        if (label->text().endsWith(':')) {
            EXPECT_TRUE(label->buddy()) << label->text().toStdString();
        }
    }

    // The defaults, and the delete box that Both ways has no use for.
    EXPECT_TRUE(dialog.upload->isChecked());
    EXPECT_TRUE(dialog.sizeAndTime->isChecked());
    EXPECT_FALSE(dialog.deleteExtra->isChecked());
    EXPECT_FALSE(dialog.synchronizeButton->isEnabled());
    // The delete box is checked before Both ways is chosen, so the test proves the dialog then
    // ignores it rather than unchecking it.
    dialog.deleteExtra->setChecked(true);
    dialog.both->setChecked(true);
    EXPECT_FALSE(dialog.deleteExtra->isEnabled());
    EXPECT_FALSE(dialog.options().deleteExtra);
    // Going back to one direction enables the box again, still checked, and the options below show
    // it as on.
    dialog.download->setChecked(true);
    dialog.sizeOnly->setChecked(true);
    EXPECT_TRUE(dialog.deleteExtra->isEnabled());

    // Stop while comparing: no table, no failure box.
    QTest::mouseClick(dialog.compareButton, Qt::LeftButton);
    EXPECT_EQ(held.seen.direction, SyncOptions::Direction::Download);
    EXPECT_TRUE(held.seen.sizeOnly && held.seen.deleteExtra);
    EXPECT_EQ(dialog.compareButton->text(), "Stop");
    EXPECT_FALSE(dialog.upload->isEnabled());
    // The second click is Stop: it calls the cancel function, and the failure that the run then
    // returns is not passed to the failed hook.
    QTest::mouseClick(dialog.compareButton, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !dialog.comparing(); }));
    EXPECT_EQ(dialog.compareButton->text(), "Compare");
    EXPECT_EQ(dialog.summary->text(), "The comparison was stopped.");
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(dialog.changes().rowCount(), 0);

    // A comparison that ends fills the table; a cleared row stays undone.
    {
        // The flag is reset under the lock that the run reads it under, or the next run would end
        // at once as cancelled.
        std::lock_guard lock(held.mutex);
        held.cancelled = false;
    }
    // The release comes before the click and stays set, so this run and all later ones return at
    // once.
    held.release();
    QTest::mouseClick(dialog.compareButton, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !dialog.comparing(); }));
    EXPECT_EQ(dialog.changes().rowCount(), 8);
    EXPECT_EQ(dialog.summary->text(), "3 to upload, 2 to download, 2 to delete");
    // The keyboard clears a row's box: Space on the selected row.
    dialog.table->setFocus();
    dialog.table->setCurrentIndex(dialog.changes().index(6, 0));
    // Space toggles the box of the current row, which is stale.txt.
    QTest::keyClick(dialog.table, Qt::Key_Space);
    EXPECT_FALSE(dialog.changes().isChecked(6));
    EXPECT_EQ(dialog.summary->text(), "3 to upload, 2 to download, 1 to delete");
    // Synchronize hands over the checked rows in table order and the cleared rows as kept, and the
    // refused row goes in neither list.
    QTest::mouseClick(dialog.synchronizeButton, Qt::LeftButton);
    EXPECT_EQ(done,
              (std::vector<std::string>{"docs", "docs/a.txt", "b.bin", "c.txt", "d.txt", "old"}));
    EXPECT_EQ(keptBack, std::vector<std::string>{"stale.txt"});
    EXPECT_EQ(dialog.changes().rowCount(), 0);  // a new comparison tells what is left

    // Changed choices make a table shown from other ones go.
    QTest::mouseClick(dialog.compareButton, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !dialog.comparing(); }));
    EXPECT_EQ(dialog.changes().rowCount(), 8);
    // Changing the direction back to Upload drops a table that was made for Download.
    dialog.upload->setChecked(true);
    EXPECT_EQ(dialog.changes().rowCount(), 0);
    EXPECT_FALSE(dialog.synchronizeButton->isEnabled());

    // A failure goes to the window, and leaves no table that could be half the truth.
    held.failure = BatchFailure{12003, "FtpFindFirstFile", "550 No access."};
    QTest::mouseClick(dialog.compareButton, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !dialog.comparing(); }));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].detail, "550 No access.");
    EXPECT_EQ(dialog.changes().rowCount(), 0);
    EXPECT_EQ(dialog.summary->text(), "The comparison failed.");
    // There were four runs: the stopped one, the one that filled the table, the repeat, and the
    // failed one.
    EXPECT_EQ(held.runs, 4);
}

TEST(SynchronizeDialog, ClosingWhileComparingStopsTheComparison) {
    HeldComparison held;
    SynchronizeDialog::Hooks hooks;
    hooks.compare = [&](const SyncOptions& o) { return held.start(o); };
    {
        // The comparison is never released, so only the dialog's destructor can end the blocked
        // run.
        SynchronizeDialog dialog("/a", "/b", hooks);
        QTest::mouseClick(dialog.compareButton, Qt::LeftButton);
        ASSERT_TRUE(dialog.comparing());
    }
    // The held object outlives the dialog, so its flag can still be read after the dialog is
    // destroyed.
    EXPECT_TRUE(held.cancelled);
}

}  // namespace
