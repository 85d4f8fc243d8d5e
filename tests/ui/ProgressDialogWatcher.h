// Watches the long-call progress dialog as a person would see it: counts the times it shows and,
// when asked, presses its Cancel button the moment it appears.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <optional>

class ProgressDialogWatcher : public QObject {
public:
    ProgressDialogWatcher() { QApplication::instance()->installEventFilter(this); }
    ~ProgressDialogWatcher() override { QApplication::instance()->removeEventFilter(this); }
    ProgressDialogWatcher(const ProgressDialogWatcher&) = delete;
    ProgressDialogWatcher& operator=(const ProgressDialogWatcher&) = delete;

    // Cancel every dialog that shows, or only those whose text starts with `onlyFor` (so a
    // quick folder change before it is left alone); nullopt stops cancelling.
    void cancelOnShow(std::optional<QString> onlyFor) { cancelFor_ = std::move(onlyFor); }
    int shown() const { return shown_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show || event->spontaneous() ||
            watched->objectName() != QStringLiteral("progressDialog"))
            return false;
        auto* dialog = qobject_cast<QDialog*>(watched);
        if (!dialog)
            return false;
        ++shown_;
        const auto* label = dialog->findChild<QLabel*>();
        auto* cancel = dialog->findChild<QPushButton*>();
        if (cancelFor_ && label && cancel && label->text().startsWith(*cancelFor_))
            cancel->click();
        return false;
    }

private:
    std::optional<QString> cancelFor_;
    int shown_ = 0;
};
