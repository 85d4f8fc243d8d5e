// Seam for opening a web address in the user's browser.
#pragma once

#include <QUrl>

namespace tarvix::ui {

class BrowserLauncher {
public:
    virtual ~BrowserLauncher() = default;
    // Opens the address in a normal window; the outcome is not reported.
    virtual void open(const QUrl& url) = 0;
};

}  // namespace tarvix::ui
