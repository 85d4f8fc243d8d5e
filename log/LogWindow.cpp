// LogWindow: a table view of the log model, buttons below it.
#include "log/LogWindow.h"

#include "log/LogModel.h"
#include "main/MessageBoxes.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace tarvix::ui {

// Qt::Window makes this a top-level window while it stays a child of its parent for ownership. The
// model and message boxes are held by reference and must outlive the window.
LogWindow::LogWindow(LogModel& model, MessageBoxes& messageBoxes, QWidget* parent)
    : QWidget(parent, Qt::Window),
      model_(model),
      messageBoxes_(messageBoxes),
      askSavePath_([](QWidget* owner) {
          return QFileDialog::getSaveFileName(owner, tr("Save Log As"), QString(),
                                              tr("Text files (*.txt);;All files (*)"));
      }) {
    setObjectName(QStringLiteral("LogWindow"));
    setWindowTitle(QStringLiteral("Tarvix FTP Log"));
    createControls();
    resize(720, 420);
}

void LogWindow::createControls() {
    view_ = new QTableView(this);
    view_->setObjectName(QStringLiteral("LogView"));
    view_->setAccessibleName(tr("Log"));
    view_->setModel(&model_);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setWordWrap(false);
    view_->verticalHeader()->hide();
    // Uniform rows: the view never measures 10,000 of them.
    view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // A fixed row height of the font's height plus 4 pixels.
    view_->verticalHeader()->setDefaultSectionSize(view_->fontMetrics().height() + 4);
    view_->horizontalHeader()->setStretchLastSection(true);
    view_->setColumnWidth(LogModel::TimeColumn, 100);
    view_->setColumnWidth(LogModel::ConnectionColumn, 80);
    // Right-clicking the view lists its actions, here only Copy.
    view_->setContextMenuPolicy(Qt::ActionsContextMenu);

    auto* copy = new QAction(tr("&Copy"), view_);
    copy->setShortcut(QKeySequence::Copy);
    // Ctrl+C copies only while focus is in the view, so it does not take the shortcut from other
    // widgets.
    copy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(copy, &QAction::triggered, this, &LogWindow::copySelection);
    view_->addAction(copy);

    saveButton_ = new QPushButton(tr("Save As..."), this);
    clearButton_ = new QPushButton(tr("Clear"), this);
    connect(saveButton_, &QPushButton::clicked, this, &LogWindow::saveAs);
    // Clearing goes straight to the model, whose reset empties the view.
    connect(clearButton_, &QPushButton::clicked, &model_, &LogModel::clear);

    // New lines scroll into view only while the user is not reading further up.
    connect(view_->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this](int value) { atBottom_ = value == view_->verticalScrollBar()->maximum(); });
    // Inserting rows raises the scroll bar's maximum without changing its value, so atBottom_
    // keeps its last state until scrollToBottom moves the value to the new end. A hidden window
    // does not scroll; ShowLog scrolls to the bottom when it opens the window.
    connect(&model_, &LogModel::rowsInserted, this, &LogWindow::followNewRows);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(saveButton_);
    buttons->addWidget(clearButton_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(view_);
    layout->addLayout(buttons);
}

void LogWindow::followNewRows() {
    if (atBottom_ && isVisible())
        view_->scrollToBottom();
}

// With whole-row selection every selected row is listed; sorting puts the text in log order rather
// than the order rows were clicked.
QString LogWindow::selectedText() const {
    std::vector<int> rows;
    for (const QModelIndex& index : view_->selectionModel()->selectedRows())
        rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return model_.plainText(rows);
}

// An empty selection leaves the clipboard as it was.
void LogWindow::copySelection() {
    const QString text = selectedText();
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

void LogWindow::saveAs() {
    const QString path = askSavePath_(this);
    if (!path.isEmpty())
        saveTo(path);
}

// QSaveFile replaces the target only on commit, so a failed save leaves any existing file as it
// was. Text mode writes the platform's line endings. The message names the path and the device's
// error text.
bool LogWindow::saveTo(const QString& path) {
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Text) &&
        file.write(model_.plainText().toUtf8()) >= 0 && file.commit())
        return true;
    messageBoxes_.show(tr("The log could not be saved to %1: %2").arg(path, file.errorString()),
                       windowTitle(), MsgButtons::Ok, MsgIcon::Exclamation);
    return false;
}

}  // namespace tarvix::ui
