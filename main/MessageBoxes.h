// The one seam every message of the program goes through, so tests can read and answer them.
#pragma once

#include <QString>

// Button and icon values, and answers, as the program's message boxes have always used them.
enum class MsgButtons { Ok = 0, YesNo = 4 };
enum class MsgIcon { None = 0, Exclamation = 48 };
enum class MsgAnswer { Ok = 1, Yes = 6, No = 7 };

class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    // Shows one modal box and returns the user's answer.
    virtual MsgAnswer show(const QString& text, const QString& title, MsgButtons buttons,
                           MsgIcon icon) = 0;
};
