// Modal QInputDialog behind the text-question seam.
#include "main/QtInputDialogs.h"

#include "remote/PermissionsDialog.h"

#include <QInputDialog>
#include <QLineEdit>

namespace tarvix::ui {

// Returns the edited text only when the dialog is accepted. Cancel, Escape or closing the window
// give nullopt, so an empty string still means an accepted empty answer.
std::optional<QString> QtInputDialogs::getText(const QString& title, const QString& label,
                                               const QString& text) {
    // The dialog lives on the stack and exec() blocks in its own event loop, so its value is read
    // before the dialog is destroyed.
    QInputDialog dialog(parent_);
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    dialog.setTextValue(text);
    dialog.setAccessibleName(title);
    dialog.setAccessibleDescription(label);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.textValue();
}

std::optional<QString> QtInputDialogs::getPassword(const QString& title, const QString& label) {
    QInputDialog dialog(parent_);
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    // The password echo mode hides what is typed, and no starting text is set, so the field opens
    // empty.
    dialog.setTextEchoMode(QLineEdit::Password);
    dialog.setAccessibleName(title);
    dialog.setAccessibleDescription(label);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.textValue();
}

std::optional<InputDialogs::Permissions> QtInputDialogs::getPermissions(const QString& name,
                                                                        std::uint32_t mode,
                                                                        bool folder) {
    PermissionsDialog dialog(name, mode, folder, parent_);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    // Both values are read after exec() while the dialog still exists: the chosen mode, and
    // whether it also applies to what the folder holds.
    return Permissions{dialog.mode(), dialog.applyInside()};
}

}  // namespace tarvix::ui
