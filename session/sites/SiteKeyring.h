// Site passwords in the desktop's Secret Service, one entry per site, and nowhere else.
#pragma once

#include <QString>
#include <optional>

namespace tarvix::ui {

class SiteKeyring {
public:
    static constexpr const char* kService = "tarvix-ftp";

    struct Result {
        bool ok = false;
        QString error;  // why not, when !ok
    };
    // Each call waits for the keyring (it may ask the user to unlock it).
    Result store(const QString& siteName, const QString& password);
    // nullopt when there is no entry or no keyring; `error` says which (empty: no entry).
    std::optional<QString> read(const QString& siteName, QString* error = nullptr);
    Result remove(const QString& siteName);
};

}  // namespace tarvix::ui
