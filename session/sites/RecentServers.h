// The last server texts connected to successfully, newest first; never a user or a password.
#pragma once

#include <QString>
#include <QStringList>

namespace tarvix::ui {

class RecentServers {
public:
    static constexpr int kKept = 20;

    explicit RecentServers(QString path) : path_(std::move(path)) {}
    // $XDG_STATE_HOME/tarvix-ftp/recent (~/.local/state when unset).
    static QString defaultPath();

    QStringList load() const;
    // Moves `server` to the front and keeps kKept; a text with a user or password in it is not
    // kept. False when the file could not be written.
    bool add(const QString& server);

    // The server text without anything that could be a secret; empty when it holds one.
    static QString withoutCredentials(const QString& server);

private:
    QString path_;
};

}  // namespace tarvix::ui
