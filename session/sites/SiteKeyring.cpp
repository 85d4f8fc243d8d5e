// QtKeychain's jobs run to their end here; its plain-text fallback stays off on every job.
#include "session/sites/SiteKeyring.h"

#include <qt6keychain/keychain.h>
#include <QEventLoop>

namespace tarvix::ui {

namespace {

// Starts the job and waits for it; the job is owned by the caller.
void runToEnd(QKeychain::Job& job, const QString& siteName) {
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(siteName);
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace

SiteKeyring::Result SiteKeyring::store(const QString& siteName, const QString& password) {
    QKeychain::WritePasswordJob job(QString::fromLatin1(kService));
    job.setTextData(password);
    runToEnd(job, siteName);
    if (job.error() != QKeychain::NoError)
        return {false, job.errorString()};
    return {true, {}};
}

std::optional<QString> SiteKeyring::read(const QString& siteName, QString* error) {
    QKeychain::ReadPasswordJob job(QString::fromLatin1(kService));
    runToEnd(job, siteName);
    if (error)
        error->clear();
    if (job.error() == QKeychain::NoError)
        return job.textData();
    if (error && job.error() != QKeychain::EntryNotFound)
        *error = job.errorString();
    return std::nullopt;
}

SiteKeyring::Result SiteKeyring::remove(const QString& siteName) {
    QKeychain::DeletePasswordJob job(QString::fromLatin1(kService));
    runToEnd(job, siteName);
    if (job.error() != QKeychain::NoError && job.error() != QKeychain::EntryNotFound)
        return {false, job.errorString()};
    return {true, {}};
}

}  // namespace tarvix::ui
