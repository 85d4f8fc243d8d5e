// Test double of the text-question seam: records every question and answers as scripted.
#pragma once

#include <QString>
#include <deque>
#include <optional>
#include <vector>

#include "main/InputDialogs.h"

struct AskedText {
    QString title;
    QString label;
    QString text;
};

class RecordingInputDialogs : public InputDialogs {
public:
    std::optional<QString> getText(const QString& title, const QString& label,
                                   const QString& text) override {
        asked.push_back({title, label, text});
        if (answers.empty())
            return std::nullopt;
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }

    std::vector<AskedText> asked;
    // Answers in order (nullopt: Cancel); Cancel when the script runs out.
    std::deque<std::optional<QString>> answers;
};
