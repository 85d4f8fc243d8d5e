// PermissionsDialog: read/write/execute boxes for owner, group and others and the same mode as a
// number (e.g. 644), kept in step both ways; for a folder, whether everything inside changes too.
#pragma once

#include <QDialog>
#include <array>
#include <cstdint>

class QCheckBox;
class QLineEdit;

namespace tarvix::ui {

class PermissionsDialog : public QDialog {
    Q_OBJECT

public:
    PermissionsDialog(const QString& name, std::uint32_t mode, bool folder,
                      QWidget* parent = nullptr);

    // The mode the boxes and the number show (07777 at most: set-id and sticky bits the number
    // names are kept).
    std::uint32_t mode() const { return mode_; }
    bool applyInside() const;
    void setMode(std::uint32_t mode);

    QLineEdit* numberBox() const { return number_; }
    // Box of `who` (0 owner, 1 group, 2 others) and `what` (0 read, 1 write, 2 execute).
    QCheckBox* box(int who, int what) const { return boxes_[std::size_t(who * 3 + what)]; }
    QCheckBox* insideBox() const { return inside_; }

private:
    void boxToggled();
    void numberEdited(const QString& text);
    void showMode(bool number);

    std::array<QCheckBox*, 9> boxes_{};
    QLineEdit* number_ = nullptr;
    QCheckBox* inside_ = nullptr;  // null for a file
    std::uint32_t mode_ = 0;
    bool updating_ = false;
};

}  // namespace tarvix::ui
