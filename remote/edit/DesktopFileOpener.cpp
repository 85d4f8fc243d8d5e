// File launch through QDesktopServices (xdg-open and the desktop's portals underneath).
#include "remote/edit/DesktopFileOpener.h"

#include <QDesktopServices>
#include <QUrl>

namespace tarvix::ui {

bool DesktopFileOpener::open(const QString& localPath) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(localPath));
}

}  // namespace tarvix::ui
