// Opens local files with the desktop's default application for their type.
#pragma once

#include "remote/edit/FileOpener.h"

namespace tarvix::ui {

class DesktopFileOpener : public FileOpener {
public:
    bool open(const QString& localPath) override;
};

}  // namespace tarvix::ui
