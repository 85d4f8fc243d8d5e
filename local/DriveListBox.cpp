// Drive list: the mounted volumes a user would pick, "/" first.
#include "local/DriveListBox.h"

#include <QDir>
#include <QSignalBlocker>
#include <QStorageInfo>
#include <QStringList>

namespace tarvix::ui {

namespace {
QString cleanDrive(const QString& drive) {
    return drive.isEmpty() ? drive : QDir::cleanPath(drive);
}
}  // namespace

DriveListBox::DriveListBox(QWidget* parent) : QComboBox(parent) {
    // One signal per change, whether the user picks a drive or the window sets one.
    connect(this, &QComboBox::currentIndexChanged, this, [this] { emit changed(); });
    refreshDrives();
}

QString DriveListBox::drive() const {
    return currentText();
}

void DriveListBox::setDrive(const QString& drive) {
    const QString d = cleanDrive(drive);
    int index = findText(d);
    if (index < 0) {
        // Adding to a list that has no current item would make it current and raise
        // changed() early; keep the signal for the setCurrentIndex below.
        const QSignalBlocker blocker(this);
        addItem(d);
        index = count() - 1;
    }
    setCurrentIndex(index);
}

void DriveListBox::refreshDrives() {
    QStringList drives;
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        if (!volume.isValid() || !volume.isReady())
            continue;
        const QString root = volume.rootPath();
        if (root == QLatin1String("/"))
            continue;
        if (isUserVolume(root, QString::fromLatin1(volume.fileSystemType())))
            drives << root;
    }
    drives.sort();
    drives.removeDuplicates();
    drives.prepend(QStringLiteral("/"));

    const QString current = drive();
    const QSignalBlocker blocker(this);
    clear();
    addItems(drives);
    // The current drive stays current, even one the window added that is not mounted.
    if (!current.isEmpty() && findText(current) < 0)
        addItem(current);
    setCurrentIndex(current.isEmpty() ? 0 : findText(current));
}

bool DriveListBox::isUserVolume(const QString& rootPath, const QString& fsType) {
    static const QStringList kPseudo = {
        "proc",     "sysfs",  "cgroup",     "cgroup2", "tmpfs",      "devtmpfs",
        "devpts",   "mqueue", "debugfs",    "tracefs", "securityfs", "pstore",
        "bpf",      "autofs", "configfs",   "fusectl", "hugetlbfs",  "binfmt_misc",
        "efivarfs", "ramfs",  "rpc_pipefs", "nsfs"};
    if (rootPath == QLatin1String("/"))
        return true;
    if (kPseudo.contains(fsType))
        return false;
    const QStringList parts = rootPath.split(u'/', Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return false;
    const QString& top = parts.first();
    // /home as its own partition; /mnt/x; /media/x or /media/user/x; /run/media/user/x.
    if (top == QLatin1String("home"))
        return parts.size() == 1;
    if (top == QLatin1String("mnt"))
        return parts.size() == 2;
    if (top == QLatin1String("media"))
        return parts.size() == 2 || parts.size() == 3;
    if (top == QLatin1String("run"))
        return parts.size() == 4 && parts.at(1) == QLatin1String("media");
    return false;
}

}  // namespace tarvix::ui
