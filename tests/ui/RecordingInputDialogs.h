// Test double of the text-question seam: records every question and answers as scripted.
#pragma once

#include <QString>
#include <deque>
#include <optional>
#include <vector>

#include "main/InputDialogs.h"

using namespace tarvix::ui;

struct AskedText {
    QString title;
    QString label;
    QString text;
    bool hidden = false;  // asked with the typed text hidden
};

class RecordingInputDialogs : public InputDialogs {
public:
    std::optional<QString> getText(const QString& title, const QString& label,
                                   const QString& text) override {
        asked.push_back({title, label, text, false});
        return answer();
    }
    std::optional<QString> getPassword(const QString& title, const QString& label) override {
        asked.push_back({title, label, QString(), true});
        return answer();
    }

    std::optional<QString> answer() {
        if (answers.empty())
            return std::nullopt;
        const bool cancelled = !answers.front().has_value();
        const QString typed = answers.front().value_or(QString());
        answers.pop_front();
        if (cancelled)
            return std::nullopt;
        return typed;
    }

    std::optional<Permissions> getPermissions(const QString& name, std::uint32_t mode,
                                              bool folder) override {
        askedPermissions.push_back({name, mode, folder});
        if (permissionAnswers.empty())
            return std::nullopt;
        const auto answer = permissionAnswers.front();
        permissionAnswers.pop_front();
        return answer;
    }

    struct AskedPermissions {
        QString name;
        std::uint32_t mode;
        bool folder;
    };
    std::vector<AskedPermissions> askedPermissions;
    // Answers to the permissions dialog in order (nullopt: Cancel); Cancel when they run out.
    std::deque<std::optional<Permissions>> permissionAnswers;

    std::vector<AskedText> asked;
    // Answers in order (nullopt: Cancel); Cancel when the script runs out.
    std::deque<std::optional<QString>> answers;
};
