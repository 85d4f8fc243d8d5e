// File list: the files of one folder; several may be selected, and dragged out as file URLs.
#pragma once

#include <QListWidget>

namespace tarvix::ui {

class FileListBox : public QListWidget {
    Q_OBJECT

public:
    explicit FileListBox(QWidget* parent = nullptr);
    QString path() const;
    void setPath(const QString& path);
    // The selected file's name without folder part; empty when none is selected. With several
    // selected, the current one (else the first).
    QString fileName() const;
    // Every selected file's name, in list order.
    QStringList selectedFileNames() const;
    // Lists the folder again, so a file written meanwhile shows.
    void refresh();

protected:
    QMimeData* mimeData(const QList<QListWidgetItem*>& items) const override;
    QStringList mimeTypes() const override;

private:
    // Lists path_ and selects again those of `selected` still there, `current` current.
    void list(const QString& current, const QStringList& selected);

    QString path_;
};

}  // namespace tarvix::ui
