// TerminalPrompt: asks the user at the controlling terminal (/dev/tty) for a password, without
// echo. Without a terminal it asks nothing: a script must never wait on a question.
#pragma once

#include <optional>
#include <string>

namespace tarvix::ui {

class TerminalPrompt {
public:
    // nullopt when there is no terminal to ask at (or it closed before a line came).
    static std::optional<std::string> password(const std::string& prompt);
};

}  // namespace tarvix::ui
