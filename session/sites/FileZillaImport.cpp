// FileZilla's file: <FileZilla3><Servers> holding <Server> and nested <Folder> elements.
#include "session/sites/FileZillaImport.h"

#include <QDir>
#include <QFile>
#include <QXmlStreamReader>

namespace tarvix::ui {

namespace {

// FileZilla's protocol numbers as the server box writes them, with each one's default port.
struct Scheme {
    int protocol;
    const char* prefix;
    int defaultPort;
};
constexpr Scheme kSchemes[] = {
    {0, "", 21},          // FTP, TLS when the server offers it
    {1, "sftp://", 22},   // SFTP
    {3, "ftps://", 990},  // implicit FTPS
    {4, "ftpes://", 21},  // explicit FTPS
    {6, "ftp://", 21},    // plain FTP
};

QString serverText(const Scheme& scheme, QString host, int port) {
    if (host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('[')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    QString text = QString::fromLatin1(scheme.prefix) + host;
    if (port > 0 && port != scheme.defaultPort)
        text += QLatin1Char(':') + QString::number(port);
    return text;
}

class Reader {
public:
    explicit Reader(const QByteArray& xml) : xml_(xml) {}

    FileZillaImport::Result run() {
        FileZillaImport::Result result;
        if (!xml_.readNextStartElement() || xml_.name() != u"FileZilla3") {
            result.error = xml_.hasError() ? where() : QStringLiteral("not a FileZilla site file");
            return result;
        }
        while (xml_.readNextStartElement()) {
            if (xml_.name() == u"Servers")
                readContainer(QString(), result.entries);
            else
                xml_.skipCurrentElement();
        }
        if (!xml_.hasError() && !error_.isEmpty())
            result.error = error_;
        if (xml_.hasError())
            result.error = where();
        if (!result.error.isEmpty())
            result.entries.clear();
        return result;
    }

private:
    QString where() const {
        return QStringLiteral("line ") + QString::number(xml_.lineNumber()) + QStringLiteral(": ") +
               (xml_.hasError() ? xml_.errorString() : error_);
    }

    // The children of <Servers> or of a <Folder>; the reader stands on its start.
    void readContainer(const QString& prefix, std::vector<FileZillaImport::Entry>& out) {
        while (xml_.readNextStartElement()) {
            if (xml_.name() == u"Server")
                readServer(prefix, out);
            else if (xml_.name() == u"Folder")
                readFolder(prefix, out);
            else
                xml_.skipCurrentElement();
        }
    }

    void readFolder(const QString& prefix, std::vector<FileZillaImport::Entry>& out) {
        // The folder's name is its text before its first child element.
        QString name;
        while (!xml_.atEnd()) {
            const auto token = xml_.readNext();
            if (token == QXmlStreamReader::Characters) {
                name += xml_.text();
            } else if (token == QXmlStreamReader::StartElement) {
                const QString here = prefix + name.trimmed() + QLatin1Char('/');
                if (xml_.name() == u"Server")
                    readServer(here, out);
                else if (xml_.name() == u"Folder")
                    readFolder(here, out);
                else
                    xml_.skipCurrentElement();
                readContainer(here, out);
                return;
            } else if (token == QXmlStreamReader::EndElement) {
                return;
            }
        }
    }

    void readServer(const QString& prefix, std::vector<FileZillaImport::Entry>& out) {
        FileZillaImport::Entry entry;
        QString host, ownText, name, pass, passEncoding;
        int port = 0;
        int protocol = 0;
        bool hasPass = false;
        while (!xml_.atEnd()) {
            const auto token = xml_.readNext();
            if (token == QXmlStreamReader::EndElement)
                break;
            if (token == QXmlStreamReader::Characters) {
                ownText += xml_.text();
                continue;
            }
            if (token != QXmlStreamReader::StartElement)
                continue;
            const QString tag = xml_.name().toString();
            const QString encoding = xml_.attributes().value(QStringLiteral("encoding")).toString();
            const QString text = xml_.readElementText(QXmlStreamReader::SkipChildElements);
            if (tag == u"Host")
                host = text.trimmed();
            else if (tag == u"Port")
                port = text.trimmed().toInt();
            else if (tag == u"Protocol")
                protocol = text.trimmed().toInt();
            else if (tag == u"User")
                entry.site.user = text;
            else if (tag == u"Pass") {
                hasPass = true;
                pass = text;
                passEncoding = encoding;
            } else if (tag == u"Name")
                name = text.trimmed();
            else if (tag == u"RemoteDir")
                entry.site.remoteFolder = FileZillaImport::decodeRemoteDir(text);
            else if (tag == u"LocalDir")
                entry.site.localFolder = text;
            else if (tag == u"PasvMode")
                entry.site.passive = text.trimmed() != u"MODE_ACTIVE";
        }
        if (xml_.hasError())
            return;
        const Scheme* scheme = nullptr;
        for (const Scheme& s : kSchemes)
            if (s.protocol == protocol)
                scheme = &s;
        if (!scheme) {
            error_ = QStringLiteral("the server ") + host +
                     QStringLiteral(" uses a protocol this program does not speak (") +
                     QString::number(protocol) + QLatin1Char(')');
            return;
        }
        if (host.isEmpty()) {
            error_ = QStringLiteral("a server without a host");
            return;
        }
        entry.site.server = serverText(*scheme, host, port);
        // Very old files name the server by the element's own text.
        if (name.isEmpty())
            name = ownText.trimmed();
        entry.site.name = prefix + (name.isEmpty() ? host : name);
        if (hasPass && !pass.isEmpty()) {
            if (passEncoding == u"crypt")
                entry.passwordEncrypted = true;
            else if (passEncoding == u"base64")
                entry.password = QString::fromUtf8(QByteArray::fromBase64(pass.toLatin1()));
            else
                entry.password = pass;
        }
        out.push_back(std::move(entry));
    }

    QXmlStreamReader xml_;
    QString error_;
};

}  // namespace

QString FileZillaImport::defaultPath() {
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/filezilla/sitemanager.xml");
}

FileZillaImport::Result FileZillaImport::read(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {{}, path + QStringLiteral(": ") + file.errorString()};
    Result result = parse(file.readAll());
    if (!result.error.isEmpty())
        result.error = path + QStringLiteral(", ") + result.error;
    return result;
}

FileZillaImport::Result FileZillaImport::parse(const QByteArray& xml) {
    return Reader(xml).run();
}

QString FileZillaImport::decodeRemoteDir(const QString& encoded) {
    // "type prefixLength [prefix] then length and text per segment"; a segment may hold spaces,
    // so lengths decide, not the spaces.
    qsizetype pos = 0;
    const auto number = [&]() -> std::optional<qsizetype> {
        while (pos < encoded.size() && encoded[pos] == QLatin1Char(' '))
            ++pos;
        const qsizetype start = pos;
        while (pos < encoded.size() && encoded[pos].isDigit())
            ++pos;
        if (start == pos)
            return std::nullopt;
        return encoded.mid(start, pos - start).toLongLong();
    };
    const auto text = [&](qsizetype length) -> std::optional<QString> {
        if (pos >= encoded.size() || encoded[pos] != QLatin1Char(' ') ||
            pos + 1 + length > encoded.size())
            return std::nullopt;
        const QString out = encoded.mid(pos + 1, length);
        pos += 1 + length;
        return out;
    };
    if (!number())
        return QString();
    const auto prefixLength = number();
    if (!prefixLength)
        return QString();
    if (*prefixLength > 0 && !text(*prefixLength))
        return QString();
    QString path;
    while (const auto length = number()) {
        const auto segment = text(*length);
        if (!segment)
            return QString();
        path += QLatin1Char('/') + *segment;
    }
    return path.isEmpty() ? QStringLiteral("/") : path;
}

}  // namespace tarvix::ui
