// The sites file: JSON, readable only by its owner, replaced whole; a damaged file is left alone.
#pragma once

#include <QString>
#include <vector>

#include "session/sites/Site.h"

namespace tarvix::ui {

class SiteStore {
public:
    // `path` is the file itself; defaultPath() is where the program keeps it.
    explicit SiteStore(QString path) : path_(std::move(path)) {}

    // $XDG_CONFIG_HOME/tarvix-ftp/sites.json (~/.config when unset).
    static QString defaultPath();

    struct Loaded {
        std::vector<Site> sites;
        // Empty when the file was read (or does not exist yet); else why, with its line.
        QString error;
    };
    // After a failed load, save() refuses: the damaged file is the user's only copy.
    Loaded load();
    // Replaces the file at once (write aside, then rename) with mode 0600; false with `error`.
    bool save(const std::vector<Site>& sites, QString* error = nullptr);

    const QString& path() const { return path_; }
    bool damaged() const { return damaged_; }

private:
    QString path_;
    bool damaged_ = false;
};

}  // namespace tarvix::ui
