// Modal QMessageBox behind the message seam.
#include "main/QtMessageBoxes.h"

#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <vector>

namespace tarvix::ui {

MsgAnswer QtMessageBoxes::show(const QString& text, const QString& title, MsgButtons buttons,
                               MsgIcon icon) {
    return showWithDefault(text, title, buttons, icon, MsgDefault::First);
}

MsgAnswer QtMessageBoxes::showWithDefault(const QString& text, const QString& title,
                                          MsgButtons buttons, MsgIcon icon,
                                          MsgDefault defaultButton) {
    if (quitting_)
        return buttons == MsgButtons::YesNo ? MsgAnswer::No : MsgAnswer::Ok;
    // Line breaks arrive as "\r\n"; a plain-text label wants "\n" alone.
    QString whole = text;
    whole.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // A server's reply may be any length; the box must still fit the screen with its buttons.
    const Fitted fitted = fit(whole);
    QMessageBox box(
        icon == MsgIcon::Exclamation ? QMessageBox::Warning : QMessageBox::NoIcon, title,
        fitted.shown,
        buttons == MsgButtons::YesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok,
        parent_);
    box.setAccessibleName(title);
    box.setTextFormat(Qt::PlainText);  // server replies are shown, never interpreted
    box.setAccessibleDescription(fitted.shown);
    if (!fitted.details.isEmpty())
        box.setDetailedText(fitted.details);  // behind "Show Details..."
    if (buttons == MsgButtons::YesNo) {
        box.setDefaultButton(defaultButton == MsgDefault::Second ? QMessageBox::No
                                                                 : QMessageBox::Yes);
        return box.exec() == QMessageBox::Yes ? MsgAnswer::Yes : MsgAnswer::No;
    }
    box.exec();
    return MsgAnswer::Ok;
}

int QtMessageBoxes::choose(const QString& text, const QString& title, const QStringList& buttons,
                           const QString& checkBox, bool& checked) {
    checked = false;
    if (quitting_)
        return -1;
    QMessageBox box(QMessageBox::Question, title, fit(text).shown, QMessageBox::NoButton, parent_);
    box.setAccessibleName(title);
    box.setTextFormat(Qt::PlainText);  // names come from the server and the disk
    box.setAccessibleDescription(box.text());
    std::vector<QPushButton*> pushed;
    for (const QString& label : buttons) {
        QPushButton* button = box.addButton(label, QMessageBox::AcceptRole);
        button->setAccessibleName(label);
        pushed.push_back(button);
    }
    // Escape and the close button answer none of them.
    box.addButton(QMessageBox::Cancel)->hide();
    if (!checkBox.isEmpty()) {
        auto* tick = new QCheckBox(checkBox, &box);
        tick->setAccessibleName(checkBox);
        box.setCheckBox(tick);
    }
    box.exec();
    checked = box.checkBox() && box.checkBox()->isChecked();
    for (std::size_t i = 0; i < pushed.size(); ++i)
        if (box.clickedButton() == pushed[i])
            return static_cast<int>(i);
    return -1;
}

}  // namespace tarvix::ui
