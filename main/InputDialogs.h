// The seam every text question of the program goes through, so tests can read and answer them.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace tarvix::ui {

class InputDialogs {
public:
    virtual ~InputDialogs() = default;
    // Shows one modal question with a line of text to edit, starting as `text`; nullopt when
    // the user cancels.
    virtual std::optional<QString> getText(const QString& title, const QString& label,
                                           const QString& text) = 0;
    // The same with the typed text hidden (a password); nullopt when the user cancels.
    virtual std::optional<QString> getPassword(const QString& title, const QString& label) = 0;

    // The permissions of the server's `name`, starting as `mode` (07777 at most); for a folder
    // also whether everything inside changes too. nullopt when the user cancels.
    struct Permissions {
        std::uint32_t mode = 0;
        bool applyInside = false;
    };
    virtual std::optional<Permissions> getPermissions(const QString& /*name*/,
                                                      std::uint32_t /*mode*/, bool /*folder*/) {
        return std::nullopt;
    }
};

}  // namespace tarvix::ui
