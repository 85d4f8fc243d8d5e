// The window's handlers that link the drive, folder and file lists.
#include <QDir>
#include <QStorageInfo>

#include "local/DirListBox.h"
#include "local/DriveListBox.h"
#include "local/FileListBox.h"
#include "main/fmVelmor.h"

namespace tarvix::ui {

void fmVelmor::startLocalLists() {
    const QString home = QDir::homePath();
    const QString volume = QStorageInfo(home).rootPath();
    // Selecting the volume lists its root; the home folder is then shown inside it.
    Drive1->setDrive(volume.isEmpty() ? Drive1->fallbackDrive() : volume);
    if (!Dir1->setPath(home))
        Drive1_Change();
}

void fmVelmor::Drive1_Change() {
    if (Dir1->setPath(Drive1->drive()))
        return;
    // A drive that cannot be opened: go back to the fall-back drive without a word. When the
    // fall-back itself cannot be opened there is nowhere left to go, so stop here rather than
    // recurse.
    if (Drive1->drive() == Drive1->fallbackDrive())
        return;
    Drive1->setDrive(Drive1->fallbackDrive());  // re-enters this handler once, for the fall-back
    Dir1->setPath(Drive1->drive());
}

void fmVelmor::Dir1_Change() {
    File1->setPath(Dir1->path());
}

}  // namespace tarvix::ui
