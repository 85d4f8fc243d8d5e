// The Transfers window's layout and its buttons, each a call on the model.
#include "transfer/TransfersWindow.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

#include "transfer/TransfersModel.h"

namespace tarvix::ui {

namespace {

// The accessible name always equals the visible text.
QPushButton* button(const QString& text, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setAccessibleName(text);
    return b;
}

}  // namespace

TransfersWindow::TransfersWindow(TransfersModel& model, QWidget* parent)
    : QWidget(parent, Qt::Window), model_(model) {
    setObjectName(QStringLiteral("transfersWindow"));
    setWindowTitle(QStringLiteral("Tarvix FTP Transfers"));
    setAccessibleName(QStringLiteral("Transfers"));
    resize(900, 380);

    table = new QTableView(this);
    table->setModel(&model_);
    table->setAccessibleName(QStringLiteral("Transfers"));
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->verticalHeader()->hide();
    // One line a row: a long queue shows many at once.
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
    table->horizontalHeader()->setStretchLastSection(true);
    table->setWordWrap(false);

    pauseButton = button(QStringLiteral("Pause"), this);
    cancelButton = button(QStringLiteral("Cancel"), this);
    cancelButton->setToolTip(
        QStringLiteral("Stops the selected rows; with none selected, every batch"));
    retryButton = button(QStringLiteral("Retry"), this);
    removeButton = button(QStringLiteral("Remove"), this);
    clearButton = button(QStringLiteral("Clear Finished"), this);

    auto* connectionsLabel = new QLabel(QStringLiteral("&Connections:"), this);
    connections = new QSpinBox(this);
    // 1 to 10, the range ConnectionBudget clamps its limit to.
    connections->setRange(1, 10);
    // Set before valueChanged is connected below, so this first value does not call
    // setConnections.
    connections->setValue(model_.connections());
    connections->setAccessibleName(QStringLiteral("Connections"));
    connectionsLabel->setBuddy(connections);

    background = new QCheckBox(
        QStringLiteral("Start batches from menus and drag and drop in the background"), this);
    background->setAccessibleName(background->text());
    // Unchecked when the key was never saved. It is set before toggled is connected, so opening
    // the window writes nothing back.
    background->setChecked(QSettings().value(QLatin1String(kBackgroundKey), false).toBool());

    // The first text; summaryChanged keeps it current from then on.
    summary = new QLabel(model_.summary(), this);
    summary->setAccessibleName(QStringLiteral("Summary"));

    auto* buttons = new QHBoxLayout;
    for (QWidget* w : {static_cast<QWidget*>(pauseButton), static_cast<QWidget*>(cancelButton),
                       static_cast<QWidget*>(retryButton), static_cast<QWidget*>(removeButton),
                       static_cast<QWidget*>(clearButton)})
        buttons->addWidget(w);
    buttons->addStretch();
    buttons->addWidget(connectionsLabel);
    buttons->addWidget(connections);
    // From top to bottom: the table, the summary, the row of buttons with the connection count,
    // and the check box.
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(table);
    layout->addWidget(summary);
    layout->addLayout(buttons);
    layout->addWidget(background);

    connect(pauseButton, &QPushButton::clicked, this, &TransfersWindow::togglePause);
    // Cancel, Retry and Remove hand the model the sorted numbers of the selected rows, which may
    // be empty; Clear Finished ignores the selection.
    connect(cancelButton, &QPushButton::clicked, this,
            [this] { model_.cancelRows(selectedRows()); });
    connect(retryButton, &QPushButton::clicked, this, [this] { model_.retryRows(selectedRows()); });
    connect(removeButton, &QPushButton::clicked, this,
            [this] { model_.removeRows(selectedRows()); });
    connect(clearButton, &QPushButton::clicked, this, [this] { model_.clearFinished(); });
    connect(connections, &QSpinBox::valueChanged, this,
            [this](int n) { model_.setConnections(n); });
    // The choice is saved on each toggle, while startInBackground reads the box itself.
    connect(background, &QCheckBox::toggled, this,
            [](bool on) { QSettings().setValue(QLatin1String(kBackgroundKey), on); });
    connect(&model_, &TransfersModel::summaryChanged, summary, &QLabel::setText);
}

bool TransfersWindow::startInBackground() const {
    return background->isChecked();
}

// With SelectRows there is one index per selected row. They are sorted ascending because the
// selection model keeps them in selection order.
std::vector<int> TransfersWindow::selectedRows() const {
    std::vector<int> rows;
    for (const QModelIndex& index : table->selectionModel()->selectedRows())
        rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

void TransfersWindow::togglePause() {
    // The branch follows the model's paused state, not the button text, and the label then names
    // the action the next click will take.
    if (model_.paused()) {
        model_.resumeAll();
        pauseButton->setText(QStringLiteral("Pause"));
    } else {
        model_.pauseAll();
        pauseButton->setText(QStringLiteral("Resume"));
    }
    // The accessible name is kept equal to the new label, as button() set it.
    pauseButton->setAccessibleName(pauseButton->text());
}

}  // namespace tarvix::ui
