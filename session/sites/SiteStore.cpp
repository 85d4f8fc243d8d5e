// Reads and writes the sites file.
#include "session/sites/SiteStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <algorithm>

namespace tarvix::ui {

namespace {

constexpr int kFormat = 1;

QString configHome() {
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    // The XDG rule: a relative value is ignored.
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return xdg;
    return QDir::homePath() + QStringLiteral("/.config");
}

int lineOf(const QByteArray& bytes, int offset) {
    return 1 + static_cast<int>(std::count(
                   bytes.begin(), bytes.begin() + std::min<qsizetype>(offset, bytes.size()), '\n'));
}

QJsonObject toJson(const Site& s) {
    return QJsonObject{{QStringLiteral("name"), s.name},
                       {QStringLiteral("server"), s.server},
                       {QStringLiteral("user"), s.user},
                       {QStringLiteral("remoteFolder"), s.remoteFolder},
                       {QStringLiteral("localFolder"), s.localFolder},
                       {QStringLiteral("passive"), s.passive},
                       {QStringLiteral("binary"), s.binary},
                       {QStringLiteral("connections"), s.connections}};
}

Site fromJson(const QJsonObject& o) {
    Site s;
    s.name = o.value(QStringLiteral("name")).toString();
    s.server = o.value(QStringLiteral("server")).toString();
    s.user = o.value(QStringLiteral("user")).toString();
    s.remoteFolder = o.value(QStringLiteral("remoteFolder")).toString();
    s.localFolder = o.value(QStringLiteral("localFolder")).toString();
    s.passive = o.value(QStringLiteral("passive")).toBool(true);
    s.binary = o.value(QStringLiteral("binary")).toBool(true);
    s.connections = std::clamp(o.value(QStringLiteral("connections")).toInt(Site{}.connections),
                               Site::kMinConnections, Site::kMaxConnections);
    return s;
}

}  // namespace

QString SiteStore::defaultPath() {
    return configHome() + QStringLiteral("/tarvix-ftp/sites.json");
}

SiteStore::Loaded SiteStore::load() {
    damaged_ = false;
    Loaded out;
    QFile file(path_);
    if (!file.exists())
        return out;
    if (!file.open(QIODevice::ReadOnly)) {
        damaged_ = true;
        out.error = path_ + QStringLiteral(": ") + file.errorString();
        return out;
    }
    const QByteArray bytes = file.readAll();
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        damaged_ = true;
        out.error = path_ + QStringLiteral(", line ") +
                    QString::number(lineOf(bytes, parseError.offset)) + QStringLiteral(": ") +
                    parseError.errorString();
        return out;
    }
    const QJsonValue list = doc.object().value(QStringLiteral("sites"));
    if (!doc.isObject() || !list.isArray()) {
        damaged_ = true;
        out.error = path_ + QStringLiteral(", line 1: no list of sites");
        return out;
    }
    for (const QJsonValue& v : list.toArray())
        if (v.isObject())
            out.sites.push_back(fromJson(v.toObject()));
    return out;
}

bool SiteStore::save(const std::vector<Site>& sites, QString* error) {
    const auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    if (damaged_)
        return fail(path_ + QStringLiteral(" is damaged and was left as it is"));
    QJsonArray list;
    for (const Site& s : sites)
        list.append(toJson(s));
    const QJsonObject root{{QStringLiteral("format"), kFormat}, {QStringLiteral("sites"), list}};
    QDir().mkpath(QFileInfo(path_).absolutePath());
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly))
        return fail(path_ + QStringLiteral(": ") + file.errorString());
    // Owner only, set before any byte is written: the file names servers and users.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(root).toJson(QJsonDocument::Indented));
    if (!file.commit())
        return fail(path_ + QStringLiteral(": ") + file.errorString());
    return true;
}

}  // namespace tarvix::ui
