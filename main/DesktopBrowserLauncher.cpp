// Default-browser launch through QDesktopServices.
#include "main/DesktopBrowserLauncher.h"

#include <QDesktopServices>

namespace tarvix::ui {

void DesktopBrowserLauncher::open(const QUrl& url) {
    // Only http(s) addresses leave the program; the outcome is deliberately not reported.
    if (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
        QDesktopServices::openUrl(url);
}

}  // namespace tarvix::ui
