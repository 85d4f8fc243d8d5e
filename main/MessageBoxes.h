// The one seam every message of the program goes through, so tests can read and answer them.
#pragma once

#include <QString>
#include <QStringList>

namespace tarvix::ui {

// Button and icon values, and answers, as the program's message boxes have always used them.
enum class MsgButtons { Ok = 0, YesNo = 4 };
enum class MsgIcon { None = 0, Exclamation = 48 };
enum class MsgAnswer { Ok = 1, Yes = 6, No = 7 };
// Which button Enter presses: the first (OK, Yes) or the second (No).
enum class MsgDefault { First = 0, Second = 256 };

class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    // Shows one modal box and returns the user's answer. A text too long for a box shows cut
    // (see fit()), the whole of it behind the box's details.
    virtual MsgAnswer show(const QString& text, const QString& title, MsgButtons buttons,
                           MsgIcon icon) = 0;
    // The same with a chosen default button; a seam that cannot show one shows the box as is.
    virtual MsgAnswer showWithDefault(const QString& text, const QString& title, MsgButtons buttons,
                                      MsgIcon icon, MsgDefault defaultButton) {
        (void)defaultButton;
        return show(text, title, buttons, icon);
    }

    // A question with buttons of its own and a check box under the text (none when
    // `checkBox` is empty): the index of the button pressed, -1 when the box was closed
    // otherwise; `checked` receives the check box's state.
    virtual int choose(const QString& text, const QString& title, const QStringList& buttons,
                       const QString& checkBox, bool& checked) = 0;

    // What a box shows of a text a server may have made as long as it liked: at most kMaxLines
    // lines and kMaxChars characters, ending in "…" when cut. `details` is the whole text when
    // it was cut, else empty. Lines end with "\n" (or "\r\n").
    struct Fitted {
        QString shown;
        QString details;
    };
    static constexpr int kMaxLines = 20;
    static constexpr int kMaxChars = 2000;
    static Fitted fit(const QString& text);
};

}  // namespace tarvix::ui
