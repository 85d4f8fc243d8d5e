// Seam for opening a local file with the desktop's application for its type.
#pragma once

#include <QString>

namespace tarvix::ui {

class FileOpener {
public:
    virtual ~FileOpener() = default;
    // Hands the file to the desktop; false when no application would take it.
    virtual bool open(const QString& localPath) = 0;
};

}  // namespace tarvix::ui
