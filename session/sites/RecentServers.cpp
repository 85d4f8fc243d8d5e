// One server text a line, replaced whole on each change.
#include "session/sites/RecentServers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace tarvix::ui {

QString RecentServers::defaultPath() {
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/tarvix-ftp/recent");
}

QString RecentServers::withoutCredentials(const QString& server) {
    // "user:password@host" in a URL form: such a text is not kept at all.
    const QString text = server.trimmed();
    const qsizetype scheme = text.indexOf(QStringLiteral("://"));
    const QString rest = scheme >= 0 ? text.mid(scheme + 3) : text;
    if (rest.contains(QLatin1Char('@')) || text.contains(QLatin1Char('\n')))
        return QString();
    return text;
}

QStringList RecentServers::load() const {
    QFile file(path_);
    QStringList out;
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return out;
    while (!file.atEnd() && out.size() < kKept) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (!line.isEmpty() && !out.contains(line))
            out << line;
    }
    return out;
}

bool RecentServers::add(const QString& server) {
    const QString text = withoutCredentials(server);
    if (text.isEmpty())
        return true;
    QStringList list = load();
    list.removeAll(text);
    list.prepend(text);
    while (list.size() > kKept)
        list.removeLast();
    QDir().mkpath(QFileInfo(path_).absolutePath());
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(list.join(QLatin1Char('\n')).toUtf8() + '\n');
    return file.commit();
}

}  // namespace tarvix::ui
