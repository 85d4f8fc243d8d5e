// The drive, folder and file lists on their own and linked through the window's handlers.
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>
#include <optional>

#include "local/DirListBox.h"
#include "local/DriveListBox.h"
#include "local/FileListBox.h"
#include "main/fmVelmor.h"
#include "support/CaseName.h"
#include "support/RunAsNobody.h"
#include "support/ScopedEnv.h"
#include "ui/QtPrinters.h"
#include "ui/RecordingBrowser.h"
#include "ui/RecordingMessageBoxes.h"

using namespace tarvix::ui;

namespace {
// Makes the files and folders named in `entries` (a trailing "/" marks a folder).
void populate(const QString& root, const QStringList& entries) {
    // Entries are made in list order, so a file inside a folder needs that folder from an earlier
    // entry; "folder/" before "folder/inside.txt" is what lets the later file open succeed.
    for (const QString& entry : entries) {
        if (entry.endsWith(u'/')) {
            // mkpath also makes every missing parent, so one entry such as "sub/inner/" yields
            // both folders.
            ASSERT_TRUE(QDir(root).mkpath(entry));
        } else {
            QFile file(root + u'/' + entry);
            // Opening for writing creates the file empty and nothing is written, so every file
            // made here has size zero.
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
    }
}

// Row texts in display order, so a whole list can be checked against one QStringList in a single
// assertion.
QStringList texts(const QListWidget& list) {
    QStringList out;
    for (int i = 0; i < list.count(); ++i)
        out << list.item(i)->text();
    return out;
}

// The row texts carry only a folder's own name, so this list of full paths from
// DirListBox::folderOf is what checks that each row leads to the right folder.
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
    // locked_ holds only when the folder exists and all its permission bits were cleared; && skips
    // the permission change when mkpath fails, and tests assert locked() before relying on the
    // folder.
    explicit LockedFolder(const QString& path) : path_(path) {
        locked_ = QDir().mkpath(path_) && QFile::setPermissions(path_, QFileDevice::Permissions());
    }
    // Runs whether or not the lock took, giving the owner read, write and search back so
    // QTemporaryDir's recursive removal can enter and delete the folder.
    ~LockedFolder() {
        QFile::setPermissions(
            path_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // Not copyable: a copy's destructor would restore the permissions while the original still
    // expects the folder to be locked.
    LockedFolder(const LockedFolder&) = delete;
    LockedFolder& operator=(const LockedFolder&) = delete;

    bool locked() const { return locked_; }

private:
    QString path_;
    bool locked_ = false;
};

// An entry the lists are pointed at, named by what it is.
struct EntryCase {
    const char* label;
    // A name joined under the test's temporary directory; populate and LockedFolder decide whether
    // it exists and what it is.
    const char* entry;
};

// Test output names the row, not its bytes.
void PrintTo(const EntryCase& c, std::ostream* os) {
    *os << c.label;
}

// A path inside the temporary directory that no test creates, so it names neither a file nor a
// folder.
QString missingPath(const QTemporaryDir& tmp) {
    return tmp.path() + "/no-such-volume";
}
}  // namespace

// One mount: where it is mounted, its file system type, and whether isUserVolume should accept it.
struct VolumeCase {
    const char* label;
    const char* root;
    const char* fsType;
    bool shown;
};

// Test output names the row, not its bytes.
void PrintTo(const VolumeCase& c, std::ostream* os) {
    *os << c.label;
}

class UserVolumeTest : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(UserVolumeTest, ShownOnlyForUserVolumes) {
    const VolumeCase& c = GetParam();
    EXPECT_EQ(DriveListBox::isUserVolume(QString::fromUtf8(c.root), QString::fromUtf8(c.fsType)),
              c.shown);
}

// Both inputs count: ext4 at /mnt/data is shown but tmpfs at /mnt/ram is not, and vfat is shown at
// /media/usb but not at /boot/efi. Depth counts as well, since /mnt/data sits one level under /mnt
// and is shown while /mnt/a/b/c is not. Root stays shown even on overlay, and a bind-mounted
// single file is hidden.
INSTANTIATE_TEST_SUITE_P(
    Mounts, UserVolumeTest,
    ::testing::Values(VolumeCase{"root", "/", "ext4", true},
                      VolumeCase{"root on overlay", "/", "overlay", true},
                      VolumeCase{"separate home", "/home", "ext4", true},
                      VolumeCase{"usb stick", "/media/usb", "vfat", true},
                      VolumeCase{"usb for a user", "/media/ann/STICK", "exfat", true},
                      VolumeCase{"udisks", "/run/media/ann/STICK", "vfat", true},
                      VolumeCase{"extra disk", "/mnt/data", "ext4", true},
                      VolumeCase{"network share", "/mnt/nas", "nfs4", true},
                      VolumeCase{"proc", "/proc", "proc", false},
                      VolumeCase{"cgroup", "/sys/fs/cgroup/cpu", "cgroup", false},
                      VolumeCase{"run tmpfs", "/run/user/1000", "tmpfs", false},
                      VolumeCase{"tmpfs under mnt", "/mnt/ram", "tmpfs", false},
                      VolumeCase{"deep under mnt", "/mnt/a/b/c", "ext4", false},
                      VolumeCase{"boot", "/boot/efi", "vfat", false},
                      VolumeCase{"snap", "/snap/core/1", "squashfs", false},
                      VolumeCase{"bind-mounted file", "/etc/hosts", "ext4", false}),
    tarvix::test::LabelName());

TEST(LocalListsTest, DriveChangedOncePerChange) {
    QTemporaryDir tmp;
    DriveListBox drives;
    // A new list starts with "/" as its first row and its current drive, which the later steps
    // take as the known starting point.
    ASSERT_EQ(drives.itemText(0), QStringLiteral("/"));
    ASSERT_EQ(drives.drive(), QStringLiteral("/"));
    QSignalSpy changed(&drives, &DriveListBox::changed);

    // Choosing the drive that is already current must not emit changed.
    drives.setDrive("/");
    ASSERT_EQ(changed.count(), 0);

    // A drive that is not listed is added and made current, with one signal.
    drives.setDrive(tmp.path());
    ASSERT_EQ(drives.drive(), tmp.path());
    ASSERT_EQ(changed.count(), 1);
    // The added row is the current one, so drive() and the combo box agree.
    ASSERT_EQ(drives.findText(tmp.path()), drives.currentIndex());

    // The user picking a drive (keyboard on the closed list) raises it once as well.
    drives.setDrive("/");
    // Moving back to "/" emitted a signal of its own; clearing leaves only the key press in the
    // count.
    changed.clear();
    // End on the closed box jumps to the last row; with "/" current at row 0 and the temporary
    // drive added, that is a real change.
    QTest::keyClick(&drives, Qt::Key_End);
    ASSERT_EQ(drives.currentIndex(), drives.count() - 1);
    ASSERT_EQ(changed.count(), 1);
}

TEST(LocalListsTest, RefreshKeepsDriveQuietly) {
    QTemporaryDir tmp;
    DriveListBox drives;
    drives.setDrive(tmp.path());
    QSignalSpy changed(&drives, &DriveListBox::changed);
    // Rebuilding the list must keep the added temporary drive current and "/" first, and emit
    // nothing, since the chosen drive did not change.
    drives.refreshDrives();
    ASSERT_EQ(drives.drive(), tmp.path());
    ASSERT_EQ(drives.itemText(0), QStringLiteral("/"));
    ASSERT_EQ(changed.count(), 0);
}

TEST(LocalListsTest, FolderListShowsAncestorsThenSubFolders) {
    QTemporaryDir tmp;
    // The hidden folder, the plain file and the nested b/deeper must all be absent from the list.
    populate(tmp.path(), {"b/", "A/", "c/", ".hidden/", "file.txt", "b/deeper/"});
    DirListBox dirs;
    QSignalSpy changed(&dirs, &DirListBox::changed);
    // A trailing slash is accepted; path() reports the folder without it, and this first setPath
    // counts as one change.
    ASSERT_TRUE(dirs.setPath(tmp.path() + "/"));
    ASSERT_EQ(dirs.path(), tmp.path());
    ASSERT_EQ(changed.count(), 1);

    QStringList expected{"/"};
    QStringList expectedFolders{"/"};
    QString folder;
    // Expected rows are "/" and then one row per component of the temporary path, each standing
    // for the path built so far; for /tmp/x the rows are "/", "tmp", "x" with folders "/", "/tmp",
    // "/tmp/x".
    for (const QString& name : tmp.path().split(u'/', Qt::SkipEmptyParts)) {
        folder += u'/' + name;
        expected << name;
        expectedFolders << folder;
    }
    // Index of the opened folder's own row, which the list must make current and selected.
    const int here = expected.size() - 1;
    expected << "A"
             << "b"
             << "c";
    expectedFolders << tmp.path() + "/A" << tmp.path() + "/b" << tmp.path() + "/c";
    ASSERT_EQ(texts(dirs), expected);
    ASSERT_EQ(folders(dirs), expectedFolders);
    ASSERT_EQ(dirs.currentRow(), here);
    ASSERT_TRUE(dirs.currentItem()->isSelected());

    // The same folder again lists again but is no change.
    ASSERT_TRUE(dirs.setPath(tmp.path()));
    ASSERT_EQ(changed.count(), 1);
}

class FolderRefusalTest : public ::testing::TestWithParam<EntryCase> {};

INSTANTIATE_TEST_SUITE_P(Entries, FolderRefusalTest,
                         ::testing::Values(EntryCase{"missing", "missing"},
                                           EntryCase{"a file", "file.txt"},
                                           EntryCase{"no permission", "locked"}),
                         tarvix::test::LabelName());

TEST_P(FolderRefusalTest, RefusedAndNothingChanges) {
    const QString entry = QString::fromUtf8(GetParam().entry);
    if (entry == QLatin1String("locked") && tarvix::test::runsAsRoot()) {
        // Root opens any folder, whatever its permissions: the row runs as another user.
        EXPECT_EQ(tarvix::test::rerunCurrentTestAsNobody(), 0);
        return;
    }
    QTemporaryDir tmp;
    populate(tmp.path(), {"file.txt"});
    // Made for every row, not only the locked one, so each row has the same setup and the
    // destructor restores the folder whichever row fails.
    const LockedFolder locked(tmp.path() + "/locked");
    ASSERT_TRUE(locked.locked());

    DirListBox dirs;
    // Opening the parent first gives a known path and list to compare against after the refused
    // call.
    ASSERT_TRUE(dirs.setPath(tmp.path()));
    const QStringList before = texts(dirs);
    QSignalSpy changed(&dirs, &DirListBox::changed);
    // A refused path returns false and leaves the path, the rows and the signal count as they
    // were.
    ASSERT_TRUE(!dirs.setPath(tmp.path() + u'/' + entry));
    ASSERT_EQ(dirs.path(), tmp.path());
    ASSERT_EQ(texts(dirs), before);
    ASSERT_EQ(changed.count(), 0);
}

TEST(LocalListsTest, FolderDoubleClickAndEnterGoIn) {
    QTemporaryDir tmp;
    populate(tmp.path(), {"sub/inner/"});
    DirListBox dirs;
    // Shown and exposed so items have real geometry and mouse events reach the viewport.
    dirs.resize(300, 400);
    dirs.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dirs));
    ASSERT_TRUE(dirs.setPath(tmp.path()));
    QSignalSpy changed(&dirs, &DirListBox::changed);

    QListWidgetItem* sub = dirs.findItems("sub", Qt::MatchExactly).value(0);
    ASSERT_TRUE(sub);
    // A real double click: a first click, then the double-click event on the same entry.
    const QPoint at = dirs.visualItemRect(sub).center();
    // A single click only selects; it must not enter the folder.
    QTest::mouseClick(dirs.viewport(), Qt::LeftButton, {}, at);
    ASSERT_EQ(changed.count(), 0);
    QTest::mouseDClick(dirs.viewport(), Qt::LeftButton, {}, at);
    ASSERT_EQ(dirs.path(), tmp.path() + "/sub");
    ASSERT_EQ(changed.count(), 1);

    // Enter on an ancestor goes back up.
    dirs.setCurrentItem(
        dirs.findItems(QFileInfo(tmp.path()).fileName(), Qt::MatchExactly).value(0));
    // Return on the current row enters it as a double click does, taking the list back up with a
    // second signal.
    QTest::keyClick(&dirs, Qt::Key_Return);
    ASSERT_EQ(dirs.path(), tmp.path());
    ASSERT_EQ(changed.count(), 2);
}

TEST(LocalListsTest, FileListFilesOnlyAndRefresh) {
    QTemporaryDir tmp;
    populate(tmp.path(), {"b.txt", "A.bin", ".profile", "folder/", "folder/inside.txt"});
    FileListBox files;
    files.setPath(tmp.path());
    ASSERT_EQ(texts(files), (QStringList{".profile", "A.bin", "b.txt"}));
    // Nothing is current after setPath, so fileName() is empty.
    ASSERT_EQ(files.fileName(), QString());

    files.setCurrentRow(2);
    populate(tmp.path(), {"a2.txt"});
    // After refresh a2.txt sorts ahead of b.txt and pushes it to row 3; the selection follows the
    // name, not the row number.
    files.refresh();
    ASSERT_EQ(texts(files), (QStringList{".profile", "A.bin", "a2.txt", "b.txt"}));
    ASSERT_EQ(files.fileName(), QStringLiteral("b.txt"));

    // A selected file that went away leaves nothing selected.
    ASSERT_TRUE(QFile::remove(tmp.path() + "/b.txt"));
    // b.txt is gone from the new list, so the selection is dropped rather than moved to a
    // neighbouring file.
    files.refresh();
    ASSERT_EQ(files.fileName(), QString());

    files.setCurrentRow(0);
    // Changing folder clears the selection made at row 0, even though the new list has a row 0
    // too.
    files.setPath(tmp.path() + "/folder");
    ASSERT_EQ(texts(files), QStringList{"inside.txt"});
    ASSERT_EQ(files.fileName(), QString());
}

TEST(LocalListsTest, StartsInHome) {
    QTemporaryDir home;
    populate(home.path(), {"notes.txt", "Documents/"});
    // The window looks at HOME only while it starts.
    std::optional<tarvix::test::ScopedEnv> homeEnv(std::in_place, "HOME",
                                                   QFile::encodeName(home.path()).toStdString());
    RecordingMessageBoxes boxes;
    RecordingBrowser browser;
    fmVelmor w(boxes, browser);
    homeEnv.reset();

    // A home on no known volume (in a chroot, say) starts on the fall-back drive.
    const QString volume = QStorageInfo(home.path()).rootPath();
    ASSERT_EQ(w.Drive1->drive(), volume.isEmpty() ? w.Drive1->fallbackDrive() : volume);
    ASSERT_EQ(w.Dir1->path(), home.path());
    ASSERT_EQ(w.File1->path(), home.path());
    // Only the plain file is listed; Documents belongs to the folder list.
    ASSERT_EQ(texts(*w.File1), QStringList{"notes.txt"});
}

TEST(LocalListsTest, DriveFolderFilesChain) {
    QTemporaryDir volume;
    populate(volume.path(), {"top.txt", "pub/", "pub/readme.txt"});
    RecordingMessageBoxes boxes;
    RecordingBrowser browser;
    fmVelmor w(boxes, browser);

    // Setting the drive carries both the folder list and the file list to it through the window's
    // handlers.
    w.Drive1->setDrive(volume.path());
    ASSERT_EQ(w.Dir1->path(), volume.path());
    ASSERT_EQ(w.File1->path(), volume.path());
    ASSERT_EQ(texts(*w.File1), QStringList{"top.txt"});

    // Going into a folder moves the files along and leaves the drive alone.
    ASSERT_TRUE(w.Dir1->setPath(volume.path() + "/pub"));
    ASSERT_EQ(w.File1->path(), volume.path() + "/pub");
    ASSERT_EQ(texts(*w.File1), QStringList{"readme.txt"});
    ASSERT_EQ(w.Drive1->drive(), volume.path());
    ASSERT_TRUE(boxes.shown.empty());
}

class DriveFallbackTest : public ::testing::TestWithParam<EntryCase> {};

INSTANTIATE_TEST_SUITE_P(Entries, DriveFallbackTest,
                         ::testing::Values(EntryCase{"missing", "no-such-volume"},
                                           EntryCase{"a file", "file.txt"},
                                           EntryCase{"no permission", "locked"}),
                         tarvix::test::LabelName());

TEST_P(DriveFallbackTest, FallsBackSilently) {
    const QString entry = QString::fromUtf8(GetParam().entry);
    if (entry == QLatin1String("locked") && tarvix::test::runsAsRoot()) {
        // Root opens any folder, whatever its permissions: the row runs as another user.
        EXPECT_EQ(tarvix::test::rerunCurrentTestAsNobody(), 0);
        return;
    }
    QTemporaryDir tmp;
    populate(tmp.path(), {"file.txt"});
    const LockedFolder locked(tmp.path() + "/locked");
    ASSERT_TRUE(locked.locked());
    RecordingMessageBoxes boxes;
    RecordingBrowser browser;
    fmVelmor w(boxes, browser);
    ASSERT_TRUE(w.Dir1->setPath(tmp.path()));
    QSignalSpy driveChanged(w.Drive1, &DriveListBox::changed);

    // Each bad drive is refused and the window moves the drive, the folders and the files to "/".
    w.Drive1->setDrive(tmp.path() + u'/' + entry);
    ASSERT_EQ(w.Drive1->drive(), QStringLiteral("/"));
    ASSERT_EQ(w.Dir1->path(), QStringLiteral("/"));
    ASSERT_EQ(w.File1->path(), QStringLiteral("/"));
    ASSERT_EQ(driveChanged.count(), 2);  // the bad drive, then the fall-back
    // The fall-back happens without any message box.
    ASSERT_TRUE(boxes.shown.empty());
}

TEST(LocalListsTest, FailingFallbackStops) {
    QTemporaryDir tmp;
    RecordingMessageBoxes boxes;
    RecordingBrowser browser;
    fmVelmor w(boxes, browser);
    ASSERT_TRUE(w.Dir1->setPath(tmp.path()));
    // The fall-back is a path that does not exist either, so the fall-back itself fails.
    w.Drive1->setFallbackDrive(missingPath(tmp) + "-fallback");
    QSignalSpy driveChanged(w.Drive1, &DriveListBox::changed);

    // Returning at all is the point: a handler that retried the fall-back would never end.
    w.Drive1->setDrive(missingPath(tmp));
    // The list ends on the fall-back path after two signals, while folders and files stay on the
    // temporary folder opened before.
    ASSERT_EQ(w.Drive1->drive(), w.Drive1->fallbackDrive());
    ASSERT_EQ(driveChanged.count(), 2);
    ASSERT_EQ(w.Dir1->path(), tmp.path());
    ASSERT_EQ(w.File1->path(), tmp.path());
    ASSERT_TRUE(boxes.shown.empty());
}
