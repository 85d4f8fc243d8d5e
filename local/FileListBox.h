// File list: the files of one folder, one selection.
#pragma once

#include <QListWidget>

class FileListBox : public QListWidget {
    Q_OBJECT

public:
    explicit FileListBox(QWidget* parent = nullptr);
    QString path() const;
    void setPath(const QString& path);
    // The selected file's name without folder part; empty when none is selected.
    QString fileName() const;
    // Lists the folder again, so a file written meanwhile shows.
    void refresh();

private:
    // Lists path_ and selects `keepSelected` again if it is still there.
    void list(const QString& keepSelected);

    QString path_;
};
