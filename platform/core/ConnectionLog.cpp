// ConnectionLog: numbering, masking and the hand-over to the sink.
#include "platform/core/ConnectionLog.h"

#include "platform/core/AsciiText.h"

#include <atomic>

namespace tarvix::net {
namespace {

// Connection numbers must be unique across every session of the process (the window's and
// the transfer engine's share one log), so the counter cannot live in a session.
std::uint64_t nextConnectionNumber() {
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

}  // namespace

ConnectionLog::ConnectionLog(std::shared_ptr<const LogSink> sink)
    : sink_(sink && *sink ? std::move(sink) : nullptr), number_(nextConnectionNumber()) {}

std::string ConnectionLog::masked(std::string_view command) {
    command = withoutLineEnd(command);
    const std::size_t space = command.find(' ');
    const std::string_view verb = command.substr(0, space);
    if ((equalsNoCase(verb, "PASS") || equalsNoCase(verb, "ACCT")) && space != command.npos)
        return std::string(verb) + " ********";
    return std::string(command);
}

void ConnectionLog::write(LogKind kind, std::string_view text) const {
    (*sink_)(LogLine{std::chrono::system_clock::now(), number_, kind,
                     std::string(withoutLineEnd(text))});
}

}  // namespace tarvix::net
