// Reads FileZilla's site manager file (sitemanager.xml) into sites and their passwords.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

#include "session/sites/Site.h"

namespace tarvix::ui {

class FileZillaImport {
public:
    struct Entry {
        Site site;
        std::optional<QString> password;  // a base64 or plain Pass, decoded
        bool passwordEncrypted = false;   // kept under FileZilla's master password: not read
    };
    struct Result {
        std::vector<Entry> entries;
        // Empty when the file was read; else why nothing was imported.
        QString error;
    };

    // ~/.config/filezilla/sitemanager.xml ($XDG_CONFIG_HOME when set).
    static QString defaultPath();
    static Result read(const QString& path);
    static Result parse(const QByteArray& xml);
    // FileZilla's encoded remote path ("1 0 4 home 4 user") as a server path ("/home/user").
    static QString decodeRemoteDir(const QString& encoded);
};

}  // namespace tarvix::ui
