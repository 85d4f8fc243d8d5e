// RemoteTarget: "SITE:/path" and server URLs taken apart.
#include "main/cli/RemoteTarget.h"

#include <QByteArray>
#include <QRegularExpression>

#include "platform/core/RemotePath.h"
#include "platform/core/ServerAddress.h"

namespace tarvix::ui {

std::optional<RemoteTarget> RemoteTarget::parse(const QString& text, QString* error) {
    static const QRegularExpression url(QStringLiteral("^(ftp|ftps|ftpes|sftp)://([^/]*)(/.*)?$"),
                                        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression anyScheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    RemoteTarget target;
    const QRegularExpressionMatch match = url.match(text);
    if (!match.hasMatch()) {
        if (anyScheme.match(text).hasMatch()) {
            *error = QStringLiteral(
                         "'%1': the server must start with ftp://, ftps://, ftpes:// "
                         "or sftp://")
                         .arg(text);
            return std::nullopt;
        }
        // A site's name ends at its first ':' (a server path may hold more of them).
        const qsizetype colon = text.indexOf(QLatin1Char(':'));
        if (colon <= 0) {
            *error = QStringLiteral(
                         "'%1' is neither SITE:/path nor a URL such as "
                         "sftp://user@host/path")
                         .arg(text);
            return std::nullopt;
        }
        target.site = text.left(colon);
        target.path = text.mid(colon + 1).toStdString();
        return target;
    }
    QString authority = match.captured(2);
    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        const QString userInfo = authority.left(at);
        // A password in the URL would sit in the process list and the shell's history.
        if (userInfo.contains(QLatin1Char(':'))) {
            *error = QStringLiteral(
                "no password in the URL, please: give it in TARVIX_PASSWORD "
                "or at the prompt");
            return std::nullopt;
        }
        target.user = QByteArray::fromPercentEncoding(userInfo.toUtf8()).toStdString();
        authority = authority.mid(at + 1);
    }
    target.server = match.captured(1).toLower().toStdString() + "://" + authority.toStdString();
    if (!tarvix::net::ServerAddress::parseServerText(target.server, 21) ||
        tarvix::net::RemotePath::hasControlCharacter(target.user)) {
        *error = QStringLiteral("'%1': not a server address").arg(text);
        return std::nullopt;
    }
    // As curl and lftp read them: an FTP URL's path lies below the login folder unless it starts
    // with "%2F" (ftp://host/%2Fsrv is "/srv"); an SFTP URL's path is absolute, "~/" the home.
    // A server that logs its users in to their home then gets the home's folder.
    QString path = match.captured(3);
    const bool ftp = !match.captured(1).startsWith(QLatin1String("sftp"), Qt::CaseInsensitive);
    if (ftp)
        path = path.mid(1);
    else if (path == QLatin1String("/~") || path.startsWith(QLatin1String("/~/")))
        path = path.mid(3);
    target.path = QByteArray::fromPercentEncoding(path.toUtf8()).toStdString();
    return target;
}

}  // namespace tarvix::ui
