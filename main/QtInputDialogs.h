// Text questions as modal QInputDialog dialogs over the main window.
#pragma once

#include "main/InputDialogs.h"

class QWidget;

namespace tarvix::ui {

class QtInputDialogs : public InputDialogs {
public:
    explicit QtInputDialogs(QWidget* parent = nullptr) : parent_(parent) {}
    std::optional<QString> getText(const QString& title, const QString& label,
                                   const QString& text) override;
    std::optional<QString> getPassword(const QString& title, const QString& label) override;
    std::optional<Permissions> getPermissions(const QString& name, std::uint32_t mode,
                                              bool folder) override;

private:
    QWidget* parent_ = nullptr;  // not owned
};

}  // namespace tarvix::ui
