// The one seam every message of the program goes through, so tests can read and answer them.
#pragma once

#include <QString>

// Button and icon values, and answers, as the program's message boxes have always used them.
enum class MsgButtons { Ok = 0, YesNo = 4 };
enum class MsgIcon { None = 0, Exclamation = 48 };
enum class MsgAnswer { Ok = 1, Yes = 6, No = 7 };
// Which button Enter presses: the first (OK, Yes) or the second (No).
enum class MsgDefault { First = 0, Second = 256 };

class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    // Shows one modal box and returns the user's answer.
    virtual MsgAnswer show(const QString& text, const QString& title, MsgButtons buttons,
                           MsgIcon icon) = 0;
    // The same with a chosen default button; a seam that cannot show one shows the box as is.
    virtual MsgAnswer showWithDefault(const QString& text, const QString& title, MsgButtons buttons,
                                      MsgIcon icon, MsgDefault defaultButton) {
        (void)defaultButton;
        return show(text, title, buttons, icon);
    }
};
