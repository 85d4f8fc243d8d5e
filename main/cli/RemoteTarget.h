// RemoteTarget: a server place named on the command line, "SITE:/path" (a saved site) or a URL
// "ftp://user@host:port/path" (ftps://, ftpes://, sftp:// alike), split into what a connection
// needs. No password is ever taken from the text.
#pragma once

#include <QString>
#include <optional>
#include <string>

namespace tarvix::ui {

struct RemoteTarget {
    // Set for "SITE:/path": the site's name as the user wrote it; server and user then come
    // from the saved site.
    QString site;
    std::string server;  // "scheme://host:port" as the server box takes it
    std::string user;    // empty: none given
    // As written (percent escapes of a URL decoded); empty: the login folder. A relative path
    // is taken from the login folder: an FTP URL's path ("ftp://host/a" is "a", "%2F" makes it
    // absolute), an SFTP URL's after "/~/".
    std::string path;

    // nullopt with `error` set when the text is neither a URL of a known scheme nor "NAME:path".
    static std::optional<RemoteTarget> parse(const QString& text, QString* error);
};

}  // namespace tarvix::ui
