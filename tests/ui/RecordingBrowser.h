// Test double of the browser seam: records the addresses it was asked to open.
#pragma once

#include <QList>
#include <QUrl>

#include "main/BrowserLauncher.h"

using namespace tarvix::ui;

class RecordingBrowser : public BrowserLauncher {
public:
    void open(const QUrl& url) override { opened.append(url); }
    QList<QUrl> opened;
};
