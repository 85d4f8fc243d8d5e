// PermissionsDialog: the boxes and the number as two views of one mode.
#include "remote/PermissionsDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace tarvix::ui {

namespace {

const char* const kWho[] = {"Owner", "Group", "Others"};
const char* const kWhat[] = {"Read", "Write", "Execute"};

// The bit order matches box(): bitOf(0, 0) is owner read 0400, and bitOf(2, 2) is others execute
// 01.
std::uint32_t bitOf(int who, int what) {
    return 0400u >> (who * 3 + what);
}

}  // namespace

PermissionsDialog::PermissionsDialog(const QString& name, std::uint32_t mode, bool folder,
                                     QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Permissions of ") + name);
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    for (int what = 0; what < 3; ++what)
        grid->addWidget(new QLabel(QString::fromLatin1(kWhat[what])), 0, what + 1);
    for (int who = 0; who < 3; ++who) {
        grid->addWidget(new QLabel(QString::fromLatin1(kWho[who])), who + 1, 0);
        for (int what = 0; what < 3; ++what) {
            auto* check = new QCheckBox;
            check->setAccessibleName(QString::fromLatin1(kWho[who]) + QLatin1Char(' ') +
                                     QString::fromLatin1(kWhat[what]).toLower());
            connect(check, &QCheckBox::toggled, this, &PermissionsDialog::boxToggled);
            boxes_[std::size_t(who * 3 + what)] = check;
            grid->addWidget(check, who + 1, what + 1, Qt::AlignCenter);
        }
    }
    layout->addLayout(grid);
    auto* numberRow = new QHBoxLayout;
    auto* numberLabel = new QLabel(QStringLiteral("&Number:"));
    number_ = new QLineEdit;
    number_->setAccessibleName(QStringLiteral("Number"));
    // Three octal digits, or four with the set-id and sticky bits in front.
    number_->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-7]{0,4}")), number_));
    numberLabel->setBuddy(number_);
    // textEdited fires only on the user's typing, not on the setText in showMode, so rewriting the
    // number does not come back here.
    connect(number_, &QLineEdit::textEdited, this, &PermissionsDialog::numberEdited);
    numberRow->addWidget(numberLabel);
    numberRow->addWidget(number_);
    layout->addLayout(numberRow);
    if (folder) {
        inside_ = new QCheckBox(QStringLiteral("&Apply to everything inside"));
        inside_->setAccessibleName(QStringLiteral("Apply to everything inside"));
        layout->addWidget(inside_);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // This comes last, once every box and the number exist, because showMode touches all of them.
    setMode(mode);
}

bool PermissionsDialog::applyInside() const {
    // A file's dialog has no such box, so for a file this is false.
    return inside_ && inside_->isChecked();
}

void PermissionsDialog::setMode(std::uint32_t mode) {
    mode_ = mode & 07777;
    showMode(true);
}

void PermissionsDialog::boxToggled() {
    // showMode's setChecked calls emit toggled for each box they change; without this guard the
    // mode would be rebuilt from half-updated boxes.
    if (updating_)
        return;
    // The boxes show no set-id or sticky bits, so those are carried over from the current mode.
    std::uint32_t mode = mode_ & 07000;
    for (int who = 0; who < 3; ++who) {
        for (int what = 0; what < 3; ++what) {
            if (box(who, what)->isChecked())
                mode |= bitOf(who, what);
        }
    }
    mode_ = mode;
    // This rewrites the number too: ticking group write on 0644 makes it 0664, shown as "664".
    showMode(true);
}

void PermissionsDialog::numberEdited(const QString& text) {
    // Half typed ("6", "64") changes nothing yet: the boxes follow a whole number.
    if (text.size() < 3)
        return;
    bool ok = false;
    // The text is read in base 8, and the validator admits only 0-7, so "4755" reads as 04755.
    const uint value = text.toUInt(&ok, 8);
    if (!ok)
        return;
    mode_ = value & 07777;
    // The number is left as typed, because showing it again would turn a typed "0644" into "644"
    // under the user's cursor.
    showMode(false);
}

void PermissionsDialog::showMode(bool number) {
    updating_ = true;
    for (int who = 0; who < 3; ++who) {
        for (int what = 0; what < 3; ++what)
            box(who, what)->setChecked((mode_ & bitOf(who, what)) != 0);
    }
    if (number) {
        // A fourth digit appears only when set-id or sticky bits are present: 04755 shows "4755",
        // and 0644 shows "644".
        const int digits = mode_ > 0777 ? 4 : 3;
        number_->setText(QStringLiteral("%1").arg(mode_, digits, 8, QLatin1Char('0')));
    }
    updating_ = false;
}

}  // namespace tarvix::ui
