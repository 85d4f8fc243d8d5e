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
};

class RecordingMessageBoxes : public MessageBoxes {
public:
    MsgAnswer show(const QString& text, const QString& title, MsgButtons buttons,
                   MsgIcon icon) override {
        return showWithDefault(text, title, buttons, icon, MsgDefault::First);
    }
    MsgAnswer showWithDefault(const QString& text, const QString& title, MsgButtons buttons,
                              MsgIcon icon, MsgDefault defaultButton) override {
        shown.push_back({text, title, buttons, icon, defaultButton, MessageBoxes::fit(text)});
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
    // Runs while a box is "open" (e.g. to inspect the window at that moment).
    std::function<void(const ShownBox&)> onShow;
};
