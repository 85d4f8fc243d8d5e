// The drive, folder and file lists on their own and linked through the window's handlers.
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtTest>

#include "local/DirListBox.h"
#include "local/DriveListBox.h"
#include "local/FileListBox.h"
#include "main/fmVelmor.h"
#include "ui/RecordingBrowser.h"
#include "ui/RecordingMessageBoxes.h"

namespace {
// Makes the files and folders named in `entries` (a trailing "/" marks a folder).
void populate(const QString& root, const QStringList& entries) {
    for (const QString& entry : entries) {
        if (entry.endsWith(u'/')) {
            QVERIFY(QDir(root).mkpath(entry));
        } else {
            QFile file(root + u'/' + entry);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
    }
}

QStringList texts(const QListWidget& list) {
    QStringList out;
    for (int i = 0; i < list.count(); ++i)
        out << list.item(i)->text();
    return out;
}

QStringList folders(const QListWidget& list) {
    QStringList out;
    for (int i = 0; i < list.count(); ++i)
        out << DirListBox::folderOf(list.item(i));
    return out;
}

// A folder with every permission taken away; the owner's come back when it goes, even after a
// failed check, so the temporary directory around it can still be deleted.
class LockedFolder {
public:
    explicit LockedFolder(const QString& path) : path_(path) {
        locked_ = QDir().mkpath(path_) && QFile::setPermissions(path_, QFileDevice::Permissions());
    }
    ~LockedFolder() {
        QFile::setPermissions(
            path_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    LockedFolder(const LockedFolder&) = delete;
    LockedFolder& operator=(const LockedFolder&) = delete;

    bool locked() const { return locked_; }

private:
    QString path_;
    bool locked_ = false;
};

QString missingPath(const QTemporaryDir& tmp) {
    return tmp.path() + "/no-such-volume";
}
}  // namespace

class LocalListsTest : public QObject {
    Q_OBJECT

private slots:
    void userVolumes_data();
    void userVolumes();
    void driveChangedOncePerChange();
    void refreshKeepsDriveQuietly();

    void folderListShowsAncestorsThenSubFolders();
    void folderRefusesWhatItCannotOpen_data();
    void folderRefusesWhatItCannotOpen();
    void folderDoubleClickAndEnterGoIn();

    void fileListFilesOnlyAndRefresh();

    void startsInHome();
    void driveFolderFilesChain();
    void unopenableDriveFallsBackSilently_data();
    void unopenableDriveFallsBackSilently();
    void failingFallbackStops();
};

void LocalListsTest::userVolumes_data() {
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("fsType");
    QTest::addColumn<bool>("shown");
    QTest::newRow("root") << "/"
                          << "ext4" << true;
    QTest::newRow("root on overlay") << "/"
                                     << "overlay" << true;
    QTest::newRow("separate home") << "/home"
                                   << "ext4" << true;
    QTest::newRow("usb stick") << "/media/usb"
                               << "vfat" << true;
    QTest::newRow("usb for a user") << "/media/ann/STICK"
                                    << "exfat" << true;
    QTest::newRow("udisks") << "/run/media/ann/STICK"
                            << "vfat" << true;
    QTest::newRow("extra disk") << "/mnt/data"
                                << "ext4" << true;
    QTest::newRow("network share") << "/mnt/nas"
                                   << "nfs4" << true;
    QTest::newRow("proc") << "/proc"
                          << "proc" << false;
    QTest::newRow("cgroup") << "/sys/fs/cgroup/cpu"
                            << "cgroup" << false;
    QTest::newRow("run tmpfs") << "/run/user/1000"
                               << "tmpfs" << false;
    QTest::newRow("tmpfs under mnt") << "/mnt/ram"
                                     << "tmpfs" << false;
    QTest::newRow("deep under mnt") << "/mnt/a/b/c"
                                    << "ext4" << false;
    QTest::newRow("boot") << "/boot/efi"
                          << "vfat" << false;
    QTest::newRow("snap") << "/snap/core/1"
                          << "squashfs" << false;
    QTest::newRow("bind-mounted file") << "/etc/hosts"
                                       << "ext4" << false;
}

void LocalListsTest::userVolumes() {
    QFETCH(QString, root);
    QFETCH(QString, fsType);
    QFETCH(bool, shown);
    QCOMPARE(DriveListBox::isUserVolume(root, fsType), shown);
}

void LocalListsTest::driveChangedOncePerChange() {
    QTemporaryDir tmp;
    DriveListBox drives;
    QCOMPARE(drives.itemText(0), QStringLiteral("/"));
    QCOMPARE(drives.drive(), QStringLiteral("/"));
    QSignalSpy changed(&drives, &DriveListBox::changed);

    drives.setDrive("/");
    QCOMPARE(changed.count(), 0);

    // A drive that is not listed is added and made current, with one signal.
    drives.setDrive(tmp.path());
    QCOMPARE(drives.drive(), tmp.path());
    QCOMPARE(changed.count(), 1);
    QCOMPARE(drives.findText(tmp.path()), drives.currentIndex());

    // The user picking a drive (keyboard on the closed list) raises it once as well.
    drives.setDrive("/");
    changed.clear();
    QTest::keyClick(&drives, Qt::Key_End);
    QCOMPARE(drives.currentIndex(), drives.count() - 1);
    QCOMPARE(changed.count(), 1);
}

void LocalListsTest::refreshKeepsDriveQuietly() {
    QTemporaryDir tmp;
    DriveListBox drives;
    drives.setDrive(tmp.path());
    QSignalSpy changed(&drives, &DriveListBox::changed);
    drives.refreshDrives();
    QCOMPARE(drives.drive(), tmp.path());
    QCOMPARE(drives.itemText(0), QStringLiteral("/"));
    QCOMPARE(changed.count(), 0);
}

void LocalListsTest::folderListShowsAncestorsThenSubFolders() {
    QTemporaryDir tmp;
    populate(tmp.path(), {"b/", "A/", "c/", ".hidden/", "file.txt", "b/deeper/"});
    DirListBox dirs;
    QSignalSpy changed(&dirs, &DirListBox::changed);
    QVERIFY(dirs.setPath(tmp.path() + "/"));
    QCOMPARE(dirs.path(), tmp.path());
    QCOMPARE(changed.count(), 1);

    QStringList expected{"/"};
    QStringList expectedFolders{"/"};
    QString folder;
    for (const QString& name : tmp.path().split(u'/', Qt::SkipEmptyParts)) {
        folder += u'/' + name;
        expected << name;
        expectedFolders << folder;
    }
    const int here = expected.size() - 1;
    expected << "A"
             << "b"
             << "c";
    expectedFolders << tmp.path() + "/A" << tmp.path() + "/b" << tmp.path() + "/c";
    QCOMPARE(texts(dirs), expected);
    QCOMPARE(folders(dirs), expectedFolders);
    QCOMPARE(dirs.currentRow(), here);
    QVERIFY(dirs.currentItem()->isSelected());

    // The same folder again lists again but is no change.
    QVERIFY(dirs.setPath(tmp.path()));
    QCOMPARE(changed.count(), 1);
}

void LocalListsTest::folderRefusesWhatItCannotOpen_data() {
    QTest::addColumn<QString>("entry");
    QTest::newRow("missing") << "missing";
    QTest::newRow("a file") << "file.txt";
    QTest::newRow("no permission") << "locked";
}

void LocalListsTest::folderRefusesWhatItCannotOpen() {
    QFETCH(QString, entry);
    if (entry == QLatin1String("locked") && ::geteuid() == 0)
        QSKIP("root opens any folder, whatever its permissions");
    QTemporaryDir tmp;
    populate(tmp.path(), {"file.txt"});
    const LockedFolder locked(tmp.path() + "/locked");
    QVERIFY(locked.locked());

    DirListBox dirs;
    QVERIFY(dirs.setPath(tmp.path()));
    const QStringList before = texts(dirs);
    QSignalSpy changed(&dirs, &DirListBox::changed);
    QVERIFY(!dirs.setPath(tmp.path() + u'/' + entry));
    QCOMPARE(dirs.path(), tmp.path());
    QCOMPARE(texts(dirs), before);
    QCOMPARE(changed.count(), 0);
}

void LocalListsTest::folderDoubleClickAndEnterGoIn() {
    QTemporaryDir tmp;
    populate(tmp.path(), {"sub/inner/"});
    DirListBox dirs;
    dirs.resize(300, 400);
    dirs.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dirs));
    QVERIFY(dirs.setPath(tmp.path()));
    QSignalSpy changed(&dirs, &DirListBox::changed);

    QListWidgetItem* sub = dirs.findItems("sub", Qt::MatchExactly).value(0);
    QVERIFY(sub);
    // A real double click: a first click, then the double-click event on the same entry.
    const QPoint at = dirs.visualItemRect(sub).center();
    QTest::mouseClick(dirs.viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(changed.count(), 0);
    QTest::mouseDClick(dirs.viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(dirs.path(), tmp.path() + "/sub");
    QCOMPARE(changed.count(), 1);

    // Enter on an ancestor goes back up.
    dirs.setCurrentItem(
        dirs.findItems(QFileInfo(tmp.path()).fileName(), Qt::MatchExactly).value(0));
    QTest::keyClick(&dirs, Qt::Key_Return);
    QCOMPARE(dirs.path(), tmp.path());
    QCOMPARE(changed.count(), 2);
}

void LocalListsTest::fileListFilesOnlyAndRefresh() {
    QTemporaryDir tmp;
    populate(tmp.path(), {"b.txt", "A.bin", ".profile", "folder/", "folder/inside.txt"});
    FileListBox files;
    files.setPath(tmp.path());
    QCOMPARE(texts(files), (QStringList{".profile", "A.bin", "b.txt"}));
    QCOMPARE(files.fileName(), QString());

    files.setCurrentRow(2);
    populate(tmp.path(), {"a2.txt"});
    files.refresh();
    QCOMPARE(texts(files), (QStringList{".profile", "A.bin", "a2.txt", "b.txt"}));
    QCOMPARE(files.fileName(), QStringLiteral("b.txt"));

    // A selected file that went away leaves nothing selected.
    QVERIFY(QFile::remove(tmp.path() + "/b.txt"));
    files.refresh();
    QCOMPARE(files.fileName(), QString());

    files.setCurrentRow(0);
    files.setPath(tmp.path() + "/folder");
    QCOMPARE(texts(files), QStringList{"inside.txt"});
    QCOMPARE(files.fileName(), QString());
}

void LocalListsTest::startsInHome() {
    QTemporaryDir home;
    populate(home.path(), {"notes.txt", "Documents/"});
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    RecordingMessageBoxes boxes;
    RecordingBrowser browser;
    fmVelmor w(boxes, browser);
    qputenv("HOME", oldHome);

    // A home on no known volume (in a chroot, say) starts on the fall-back drive.
    const QString volume = QStorageInfo(home.path()).rootPath();
    QCOMPARE(w.Drive1->drive(), volume.isEmpty() ? w.Drive1->fallbackDrive() : volume);
    QCOMPARE(w.Dir1->path(), home.path());
    QCOMPARE(w.File1->path(), home.path());
    QCOMPARE(texts(*w.File1), QStringList{"notes.txt"});
}

void LocalListsTest::driveFolderFilesChain() {
    QTemporaryDir volume;
    populate(volume.path(), {"top.txt", "pub/", "pub/readme.txt"});
    RecordingMessageBoxes boxes;
    RecordingBrowser browser;
    fmVelmor w(boxes, browser);

    w.Drive1->setDrive(volume.path());
    QCOMPARE(w.Dir1->path(), volume.path());
    QCOMPARE(w.File1->path(), volume.path());
    QCOMPARE(texts(*w.File1), QStringList{"top.txt"});

    // Going into a folder moves the files along and leaves the drive alone.
    QVERIFY(w.Dir1->setPath(volume.path() + "/pub"));
    QCOMPARE(w.File1->path(), volume.path() + "/pub");
    QCOMPARE(texts(*w.File1), QStringList{"readme.txt"});
    QCOMPARE(w.Drive1->drive(), volume.path());
    QVERIFY(boxes.shown.empty());
}

void LocalListsTest::unopenableDriveFallsBackSilently_data() {
    QTest::addColumn<QString>("entry");
    QTest::newRow("missing") << "no-such-volume";
    QTest::newRow("a file") << "file.txt";
    QTest::newRow("no permission") << "locked";
}

void LocalListsTest::unopenableDriveFallsBackSilently() {
    QFETCH(QString, entry);
    if (entry == QLatin1String("locked") && ::geteuid() == 0)
        QSKIP("root opens any folder, whatever its permissions");
    QTemporaryDir tmp;
    populate(tmp.path(), {"file.txt"});
    const LockedFolder locked(tmp.path() + "/locked");
    QVERIFY(locked.locked());
    RecordingMessageBoxes boxes;
    RecordingBrowser browser;
    fmVelmor w(boxes, browser);
    QVERIFY(w.Dir1->setPath(tmp.path()));
    QSignalSpy driveChanged(w.Drive1, &DriveListBox::changed);

    w.Drive1->setDrive(tmp.path() + u'/' + entry);
    QCOMPARE(w.Drive1->drive(), QStringLiteral("/"));
    QCOMPARE(w.Dir1->path(), QStringLiteral("/"));
    QCOMPARE(w.File1->path(), QStringLiteral("/"));
    QCOMPARE(driveChanged.count(), 2);  // the bad drive, then the fall-back
    QVERIFY(boxes.shown.empty());
}

void LocalListsTest::failingFallbackStops() {
    QTemporaryDir tmp;
    RecordingMessageBoxes boxes;
    RecordingBrowser browser;
    fmVelmor w(boxes, browser);
    QVERIFY(w.Dir1->setPath(tmp.path()));
    w.Drive1->setFallbackDrive(missingPath(tmp) + "-fallback");
    QSignalSpy driveChanged(w.Drive1, &DriveListBox::changed);

    // Returning at all is the point: a handler that retried the fall-back would never end.
    w.Drive1->setDrive(missingPath(tmp));
    QCOMPARE(w.Drive1->drive(), w.Drive1->fallbackDrive());
    QCOMPARE(driveChanged.count(), 2);
    QCOMPARE(w.Dir1->path(), tmp.path());
    QCOMPARE(w.File1->path(), tmp.path());
    QVERIFY(boxes.shown.empty());
}

QTEST_MAIN(LocalListsTest)
#include "LocalListsTest.moc"
