// The log's model, its feed from worker threads, and the window over them: the 10,000-line
// cap, failures in red, batches, copy, Save As... and Clear.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBrush>
#include <QClipboard>
#include <QColor>
#include <QFile>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <thread>
#include <vector>

#include "log/LogFeed.h"
#include "log/LogModel.h"
#include "log/LogWindow.h"
#include "ui/RecordingMessageBoxes.h"

using tarvix::net::LogKind;
using tarvix::net::LogLine;
using tarvix::ui::LogFeed;
using tarvix::ui::LogModel;
using tarvix::ui::LogWindow;

namespace {

// Each line gets the current time, a connection number and the text "line n"; by default it is a
// reply on connection 1.
LogLine lineOf(int n, LogKind kind = LogKind::Reply, std::uint64_t connection = 1) {
    return {std::chrono::system_clock::now(), connection, kind, "line " + std::to_string(n)};
}

QString textAt(const LogModel& model, int row) {
    return model.index(row, LogModel::TextColumn).data().toString();
}

TEST(LogModel, KeepsTheNewest10000LinesWhateverTheBatches) {
    LogModel model;
    std::vector<LogLine> batch;
    for (int n = 0; n < 9990; ++n)
        batch.push_back(lineOf(n));
    model.append(batch);
    ASSERT_EQ(model.rowCount(), 9990);
    batch.clear();
    for (int n = 9990; n < 10025; ++n)
        batch.push_back(lineOf(n));
    model.append(batch);
    EXPECT_EQ(model.rowCount(), 10000);
    EXPECT_EQ(textAt(model, 0), "line 25");
    EXPECT_EQ(textAt(model, 9999), "line 10024");

    // One batch larger than the cap keeps only its own newest lines.
    batch.clear();
    // 10003 lines numbered from 100000: all old rows and this batch's first three drop, so row 0
    // is 100000 + 3.
    for (int n = 0; n < 10003; ++n)
        batch.push_back(lineOf(100000 + n));
    model.append(batch);
    EXPECT_EQ(model.rowCount(), 10000);
    EXPECT_EQ(textAt(model, 0), "line 100003");
}

TEST(LogModel, ShowsTimeConnectionAndTextAndFailuresInRed) {
    LogModel model;
    model.append({lineOf(1, LogKind::Command, 7), lineOf(2, LogKind::Failure, 8)});
    EXPECT_EQ(model.index(0, LogModel::ConnectionColumn).data().toString(), "7");
    EXPECT_TRUE(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3}$")
                    .match(model.index(0, LogModel::TimeColumn).data().toString())
                    .hasMatch());
    // An ordinary line sets no foreground role, so the view's default colour applies.
    EXPECT_FALSE(model.index(0, LogModel::TextColumn).data(Qt::ForegroundRole).isValid());
    const auto red = model.index(1, LogModel::TextColumn).data(Qt::ForegroundRole);
    EXPECT_EQ(red.value<QBrush>().color(), QColor(Qt::red));
    // plainText writes one line per row: the time, two spaces, "#" and the connection, two spaces,
    // then the text and a newline.
    EXPECT_TRUE(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3}  #7  line 1\n"
                                   "\\d\\d:\\d\\d:\\d\\d\\.\\d{3}  #8  line 2\n$")
                    .match(model.plainText())
                    .hasMatch())
        << model.plainText().toStdString();
}

TEST(LogFeed, LinesFromWorkerThreadsArriveInOneBatchOnTheGuiThread) {
    LogFeed feed;
    QSignalSpy inserted(&feed.model(), &LogModel::rowsInserted);
    // One sink, taken once on this thread and shared by reference among the four workers.
    const auto sink = feed.sink();
    std::vector<std::thread> workers;
    // 4 threads × 250 lines gives 1000 lines in all.
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&sink, t] {
            for (int n = 0; n < 250; ++n)
                sink(lineOf(n, LogKind::Reply, std::uint64_t(t + 1)));
        });
    for (auto& worker : workers)
        worker.join();
    // Lines reach the model only through the GUI thread's event loop, which has not run yet at
    // this point.
    EXPECT_EQ(feed.model().rowCount(), 0);  // nothing is handed over off the GUI thread
    EXPECT_TRUE(QTest::qWaitFor([&] { return feed.model().rowCount() > 0; }));
    EXPECT_EQ(feed.model().rowCount(), 1000);
    // A single rowsInserted shows that all 1000 lines came in as one batch.
    EXPECT_EQ(inserted.count(), 1);
}

// Passes if calling the sink, and then running the event loop after its feed is gone, neither
// crashes nor fails.
TEST(LogFeed, ASinkThatOutlivesItsFeedDropsItsLines) {
    tarvix::net::LogSink sink;
    {
        LogFeed feed;
        sink = feed.sink();
    }
    sink(lineOf(1));
    QCoreApplication::processEvents();
}

class LogWindowTest : public ::testing::Test {
protected:
    // Rows 0 to 2 hold a command, a reply and a failure.
    void SetUp() override {
        model.append({lineOf(1, LogKind::Command), lineOf(2), lineOf(3, LogKind::Failure)});
    }
    // Finds a button by its exact text, or returns null.
    QPushButton* button(const QString& text) {
        for (auto* candidate : window.findChildren<QPushButton*>())
            if (candidate->text() == text)
                return candidate;
        return nullptr;
    }
    LogModel model;
    RecordingMessageBoxes boxes;
    // Members are built in declaration order, so model and boxes exist before the window that
    // takes them.
    LogWindow window{model, boxes};
};

TEST_F(LogWindowTest, IsItsOwnTopLevelWindow) {
    EXPECT_EQ(window.windowTitle(), "Tarvix FTP Log");
    EXPECT_TRUE(window.isWindow());
    EXPECT_NE(button("Save As..."), nullptr);
    EXPECT_NE(button("Clear"), nullptr);
}

TEST_F(LogWindowTest, SelectedRowsCopyAsPlainText) {
    window.show();
    window.activateWindow();
    // The window must be active for Ctrl+C to reach the view.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    auto* selection = window.view()->selectionModel();
    // Rows 2 and 0 are selected in that order, yet the text comes out in row order: 0, then 2.
    selection->select(model.index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    selection->select(model.index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_EQ(window.selectedText(), model.plainText({0, 2}));
    window.view()->setFocus();
    // Cleared first so that a clipboard already holding the text cannot pass the check.
    QApplication::clipboard()->clear();
    QTest::keyClick(window.view(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), model.plainText({0, 2}));
    EXPECT_TRUE(window.selectedText().contains("line 3"));
    // Row 1 was not selected, so its text is absent.
    EXPECT_FALSE(window.selectedText().contains("line 2"));
}

TEST_F(LogWindowTest, SaveAsWritesThePlainTextWhereTheUserSaid) {
    QTemporaryDir folder;
    const QString path = folder.filePath("log.txt");
    // The asker answers with this path, so no file dialog opens.
    window.setSavePathAsker([&](QWidget*) { return path; });
    button("Save As...")->click();
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(saved.readAll()), model.plainText());
    EXPECT_TRUE(boxes.shown.empty());

    // No answer saves nothing; a place that cannot be written is told.
    window.setSavePathAsker([](QWidget*) { return QString(); });
    button("Save As...")->click();
    EXPECT_TRUE(boxes.shown.empty());
    // A folder that does not exist makes saveTo return false and show exactly one box.
    EXPECT_FALSE(window.saveTo(folder.filePath("missing/log.txt")));
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_TRUE(boxes.shown.front().text.contains("could not be saved"));
}

TEST_F(LogWindowTest, ClearEmptiesTheLogAndNewLinesStillArrive) {
    // Clear empties the model itself, and a later append still adds a row.
    button("Clear")->click();
    EXPECT_EQ(model.rowCount(), 0);
    model.append({lineOf(4)});
    EXPECT_EQ(model.rowCount(), 1);
}

}  // namespace
