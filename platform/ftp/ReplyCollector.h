// ReplyCollector: rebuilds whole server replies from the control-connection lines libcurl shows.
#pragma once

#include "platform/core/ServerReply.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvix::net {

class ReplyCollector {
public:
    // Forgets the replies of the previous request.
    void clear();
    // A line the server sent (its line end may still be attached).
    void onServerLine(std::string_view line);
    // A command the client sent: a QUIT means what follows is the goodbye of a connection
    // libcurl is dropping, which must not hide the reply that decided the request.
    void onClientCommand(std::string_view command);

    // The last whole reply before any QUIT: the one the request failed or ended on.
    const ServerReply& decisiveReply() const { return decisive_; }
    // True while the last command sent still waits for its reply: a request that fails then
    // failed for want of a reply, whatever earlier replies said.
    bool awaitingReply() const { return awaiting_; }
    // The reply to the last `command` (its verb, e.g. "CWD", "PWD") sent in this request.
    std::optional<ServerReply> lastReplyTo(std::string_view command) const;
    // The replies to every `command` sent in this request, in order.
    std::vector<ServerReply> repliesTo(std::string_view command) const;
    // The size a 150 (or 125) reply announced ("... (1234 bytes)"), if any.
    std::optional<std::uint64_t> announcedSize() const { return announcedSize_; }

private:
    struct Exchange {
        std::string command;  // its verb only, so no argument (password) is kept
        ServerReply reply;
    };
    void finishReply();

    std::vector<Exchange> exchanges_;
    ServerReply partial_;
    bool inMultiLine_ = false;
    bool quitSent_ = false;
    bool awaiting_ = false;
    std::string pendingCommand_;
    ServerReply decisive_;
    std::optional<std::uint64_t> announcedSize_;
};

}  // namespace tarvix::net
