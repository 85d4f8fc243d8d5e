// ReplyCollector: rebuilds whole server replies from the control-connection lines libcurl shows.
#include "platform/ftp/ReplyCollector.h"

#include "platform/core/AsciiText.h"

#include <cctype>

namespace tarvix::net {
namespace {

bool startsWithCode(std::string_view line) {
    return line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
           std::isdigit(static_cast<unsigned char>(line[1])) &&
           std::isdigit(static_cast<unsigned char>(line[2]));
}

int codeOf(std::string_view line) {
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

// Takes the number after the last '(' so that parentheses earlier in the text, such as in a file
// name, do not matter; "... for a (b).txt (1234 bytes)" gives 1234, and anything other than "
// bytes)" right after the digits gives nullopt.
std::optional<std::uint64_t> sizeIn150(std::string_view text) {
    auto open = text.rfind('(');
    if (open == std::string_view::npos)
        return std::nullopt;
    const auto number = parseLeadingDecimal<std::uint64_t>(text.substr(open + 1));
    if (!number || number->second.substr(0, 7) != " bytes)")
        return std::nullopt;
    return number->first;
}

}  // namespace

// Assigning a fresh object resets every field, the QUIT mark and the announced size among them.
void ReplyCollector::clear() {
    *this = ReplyCollector();
}

void ReplyCollector::onServerLine(std::string_view line) {
    line = withoutLineEnd(line);
    // A coded line not followed by '-' is a whole reply by itself; "ddd-" opens a multi-line one.
    if (!inMultiLine_) {
        // Outside a reply only a coded line can start one; anything else is noise.
        if (!startsWithCode(line))
            return;
        partial_ = ServerReply{codeOf(line), std::string(line)};
        if (line.size() > 3 && line[3] == '-') {
            inMultiLine_ = true;
            return;
        }
        finishReply();
        return;
    }
    // Lines are joined with "\r\n", so the text holds the whole reply, first and last line
    // included.
    partial_.text += "\r\n";
    partial_.text += line;
    // "ddd " with the opening code closes a multi-line reply.
    if (startsWithCode(line) && codeOf(line) == partial_.code &&
        (line.size() == 3 || line[3] == ' ')) {
        inMultiLine_ = false;
        finishReply();
    }
}

void ReplyCollector::onClientCommand(std::string_view command) {
    command = withoutLineEnd(command);
    // The verb is the text up to the first space, upper-cased, so "quit" counts as QUIT as well.
    std::string verb = upperAscii(command.substr(0, command.find(' ')));
    if (verb == "QUIT")
        quitSent_ = true;
    if (!quitSent_)
        awaiting_ = true;
    // Each command replaces the last one, so a reply is paired with the latest command sent before
    // it.
    pendingCommand_ = verb;
}

void ReplyCollector::finishReply() {
    // Only the first 150 or 125 that names a size is kept.
    if ((partial_.code == 150 || partial_.code == 125) && !announcedSize_)
        announcedSize_ = sizeIn150(partial_.text);
    exchanges_.push_back({pendingCommand_, partial_});
    pendingCommand_.clear();
    // Replies after a QUIT are still recorded but change neither the decisive reply nor the wait.
    if (!quitSent_) {
        decisive_ = partial_;
        awaiting_ = false;
    }
    partial_ = ServerReply{};
}

std::optional<ServerReply> ReplyCollector::lastReplyTo(std::string_view command) const {
    // Walks from the newest exchange back, so the latest reply to that verb wins.
    for (auto it = exchanges_.rbegin(); it != exchanges_.rend(); ++it)
        if (it->command == command)
            return it->reply;
    return std::nullopt;
}

std::vector<ServerReply> ReplyCollector::repliesTo(std::string_view command) const {
    std::vector<ServerReply> replies;
    for (const auto& exchange : exchanges_)
        if (exchange.command == command)
            replies.push_back(exchange.reply);
    return replies;
}

}  // namespace tarvix::net
