// Message boxes as modal QMessageBox dialogs over the main window.
#pragma once

#include "main/MessageBoxes.h"

class QWidget;

namespace tarvix::ui {

class QtMessageBoxes : public MessageBoxes {
public:
    void setParentWidget(QWidget* parent) { parent_ = parent; }
    // While the program is being stopped nobody is there to answer: questions get No.
    void setQuitting(bool quitting) { quitting_ = quitting; }
    MsgAnswer show(const QString& text, const QString& title, MsgButtons buttons,
                   MsgIcon icon) override;
    MsgAnswer showWithDefault(const QString& text, const QString& title, MsgButtons buttons,
                              MsgIcon icon, MsgDefault defaultButton) override;
    int choose(const QString& text, const QString& title, const QStringList& buttons,
               const QString& checkBox, bool& checked) override;

private:
    QWidget* parent_ = nullptr;  // not owned
    bool quitting_ = false;
};

}  // namespace tarvix::ui
