// Test double of the message seam: records every box and answers as scripted.
#pragma once

#include <QString>
#include <deque>
#include <functional>
#include <vector>

#include "main/MessageBoxes.h"

using namespace tarvix::ui;

struct ShownBox {
    QString text;  // as the program asked for it
    QString title;
    MsgButtons buttons;
    MsgIcon icon;
    MsgDefault defaultButton = MsgDefault::First;
    MessageBoxes::Fitted fitted;  // what a real box shows of it, and its details
    QStringList choices;          // a question's own buttons, if it has them
    QString checkBox;
};

class RecordingMessageBoxes : public MessageBoxes {
public:
    MsgAnswer show(const QString& text, const QString& title, MsgButtons buttons,
                   MsgIcon icon) override {
        return showWithDefault(text, title, buttons, icon, MsgDefault::First);
    }
    MsgAnswer showWithDefault(const QString& text, const QString& title, MsgButtons buttons,
                              MsgIcon icon, MsgDefault defaultButton) override {
        shown.push_back(
            {text, title, buttons, icon, defaultButton, MessageBoxes::fit(text), {}, {}});
        if (onShow)
            onShow(shown.back());
        if (buttons == MsgButtons::Ok)
            return MsgAnswer::Ok;
        if (answers.empty())
            return MsgAnswer::No;
        const MsgAnswer answer = answers.front();
        answers.pop_front();
        return answer;
    }

    int choose(const QString& text, const QString& title, const QStringList& buttons,
               const QString& checkBox, bool& checked) override {
        shown.push_back({text, title, MsgButtons::Ok, MsgIcon::None, MsgDefault::First,
                         MessageBoxes::fit(text), buttons, checkBox});
        if (onShow)
            onShow(shown.back());
        checked = false;
        if (choices.empty())
            return -1;
        const Choice choice = choices.front();
        choices.pop_front();
        checked = choice.checked;
        return buttons.indexOf(choice.button);
    }

    QStringList texts() const {
        QStringList out;
        for (const ShownBox& box : shown)
            out << box.text;
        return out;
    }
    void clear() { shown.clear(); }

    std::vector<ShownBox> shown;
    // Answers to Yes/No questions, in order; No when the script runs out.
    std::deque<MsgAnswer> answers;
    // Answers to questions with their own buttons: the button's text and the check box.
    struct Choice {
        QString button;
        bool checked = false;
    };
    std::deque<Choice> choices;
    // Runs while a box is "open" (e.g. to inspect the window at that moment).
    std::function<void(const ShownBox&)> onShow;
};
