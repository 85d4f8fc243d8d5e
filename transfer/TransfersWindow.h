// TransfersWindow: "Tarvix FTP Transfers", the table of every transfer handed to the engine with
// the buttons that steer the queue.
#pragma once

#include <QWidget>
#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTableView;

namespace tarvix::ui {

class TransfersModel;

class TransfersWindow : public QWidget {
    Q_OBJECT

public:
    // The QSettings key of the check box.
    static constexpr const char* kBackgroundKey = "transfers/startInBackground";

    explicit TransfersWindow(TransfersModel& model, QWidget* parent = nullptr);

    // Whether batches from menus and drag and drop start in the background.
    bool startInBackground() const;

    QTableView* table = nullptr;
    QPushButton* pauseButton = nullptr;
    QPushButton* cancelButton = nullptr;
    QPushButton* retryButton = nullptr;
    QPushButton* removeButton = nullptr;
    QPushButton* clearButton = nullptr;
    QSpinBox* connections = nullptr;
    QCheckBox* background = nullptr;
    QLabel* summary = nullptr;

private:
    std::vector<int> selectedRows() const;
    void togglePause();

    TransfersModel& model_;
};

}  // namespace tarvix::ui
