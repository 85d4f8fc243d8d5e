// LogWindow: "Tarvix FTP Log", a separate top-level window over the log's model: select and
// copy, Save As... (plain text), Clear.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QPushButton;
class QTableView;

namespace tarvix::ui {

class LogModel;
class MessageBoxes;

class LogWindow : public QWidget {
    Q_OBJECT

public:
    // Asks where to save; an empty answer saves nothing.
    using SavePathAsker = std::function<QString(QWidget* parent)>;

    LogWindow(LogModel& model, MessageBoxes& messageBoxes, QWidget* parent = nullptr);

    // Tests answer the question of Save As... here; the default is the desktop's file dialog.
    void setSavePathAsker(SavePathAsker asker) { askSavePath_ = std::move(asker); }
    // The selected rows as plain text, also put on the clipboard by Ctrl+C.
    QString selectedText() const;
    // Writes the whole log as plain text; false (after telling the user) when it cannot.
    bool saveTo(const QString& path);

    QTableView* view() const { return view_; }

private:
    void createControls();
    void copySelection();
    void saveAs();
    void followNewRows();

    LogModel& model_;
    MessageBoxes& messageBoxes_;
    SavePathAsker askSavePath_;
    QTableView* view_ = nullptr;
    QPushButton* saveButton_ = nullptr;
    QPushButton* clearButton_ = nullptr;
    bool atBottom_ = true;
};

}  // namespace tarvix::ui
