// Drive list: the mounted volumes, "/" first.
#pragma once

#include <QComboBox>

namespace tarvix::ui {

class DriveListBox : public QComboBox {
    Q_OBJECT

public:
    explicit DriveListBox(QWidget* parent = nullptr);
    // The current drive: a volume's root folder, e.g. "/" or "/media/usb".
    QString drive() const;
    // Makes `drive` current (adding it to the list if it is not there); raises changed()
    // when the current drive changes, also when the window itself sets it.
    void setDrive(const QString& drive);
    // Reads the mounted volumes again.
    void refreshDrives();

    // The drive the window falls back to when a chosen one cannot be opened; "/" unless
    // changed (tests name a folder that cannot be opened to reach the no-second-fall-back case).
    QString fallbackDrive() const { return fallbackDrive_; }
    void setFallbackDrive(const QString& drive) { fallbackDrive_ = drive; }

    // Whether a volume mounted at `rootPath` with file system `fsType` is one a user would
    // pick: "/", /home, and the removable and extra disks under /media, /run/media and /mnt;
    // never kernel or memory file systems.
    static bool isUserVolume(const QString& rootPath, const QString& fsType);

signals:
    void changed();

private:
    QString fallbackDrive_ = QStringLiteral("/");
};

}  // namespace tarvix::ui
