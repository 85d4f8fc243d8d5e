// Opens addresses with the desktop's default browser.
#pragma once

#include "main/BrowserLauncher.h"

class DesktopBrowserLauncher : public BrowserLauncher {
public:
    void open(const QUrl& url) override;
};
