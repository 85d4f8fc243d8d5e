// Modal QInputDialog behind the text-question seam.
#include "main/QtInputDialogs.h"

#include <QInputDialog>
#include <QLineEdit>

namespace tarvix::ui {

std::optional<QString> QtInputDialogs::getText(const QString& title, const QString& label,
                                               const QString& text) {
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
    dialog.setTextEchoMode(QLineEdit::Password);
    dialog.setAccessibleName(title);
    dialog.setAccessibleDescription(label);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.textValue();
}

}  // namespace tarvix::ui
