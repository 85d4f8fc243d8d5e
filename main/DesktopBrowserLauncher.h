// Opens addresses with the desktop's default browser.
#pragma once

#include "main/BrowserLauncher.h"

namespace tarvix::ui {

class DesktopBrowserLauncher : public BrowserLauncher {
public:
    void open(const QUrl& url) override;
};

}  // namespace tarvix::ui
