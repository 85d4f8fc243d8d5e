// One remembered server: what the main window's boxes need to connect, without its password.
#pragma once

#include <QString>

namespace tarvix::ui {

struct Site {
    QString name;
    QString server;  // as the server box takes it: host, ftp://, ftpes://, ftps://, sftp://
    QString user;
    QString remoteFolder;
    QString localFolder;
    bool passive = true;
    bool binary = true;
    int connections = 4;  // for the transfer engine, 1 to 10 (its own default)

    static constexpr int kMinConnections = 1;
    static constexpr int kMaxConnections = 10;

    bool operator==(const Site&) const = default;
};

}  // namespace tarvix::ui
