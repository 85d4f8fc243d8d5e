// ConnectionLog: hands what one connection says and hears to the sink its session was given,
// numbered per connection, with any password masked before the sink sees the line.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tarvix::net {

enum class LogKind { Command, Reply, Event, Failure };

struct LogLine {
    std::chrono::system_clock::time_point time;
    std::uint64_t connection = 0;  // unique per connection in the process, from 1
    LogKind kind = LogKind::Event;
    std::string text;  // one line, without its line end
};

// Called on whichever thread the connection works on; it must be safe from several at once.
using LogSink = std::function<void(const LogLine&)>;

class ConnectionLog {
public:
    // A log that writes nothing: a connection without a sink pays one null check per line.
    ConnectionLog() = default;
    // A new connection's log: takes the next connection number.
    explicit ConnectionLog(std::shared_ptr<const LogSink> sink);

    bool on() const { return sink_ != nullptr; }
    std::uint64_t number() const { return number_; }

    // A command as sent; the argument of PASS and ACCT never leaves here.
    void command(std::string_view line) const {
        if (sink_)
            write(LogKind::Command, masked(line));
    }
    void reply(std::string_view line) const {
        if (sink_)
            write(LogKind::Reply, line);
    }
    void event(std::string_view text) const {
        if (sink_)
            write(LogKind::Event, text);
    }
    void failure(std::string_view text) const {
        if (sink_)
            write(LogKind::Failure, text);
    }

    // "PASS secret" -> "PASS ********"; any other command as it is, without its line end.
    static std::string masked(std::string_view command);

private:
    void write(LogKind kind, std::string_view text) const;

    std::shared_ptr<const LogSink> sink_;
    std::uint64_t number_ = 0;
};

}  // namespace tarvix::net
