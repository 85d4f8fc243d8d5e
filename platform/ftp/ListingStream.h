// ListingStream: reads a folder listing while it arrives, line by line, within fixed bounds on
// its bytes and on its entries.
#pragma once

#include "platform/ftp/ListingParser.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvix::net {

class ListingStream {
public:
    enum class Format { Mlsd, List };
    // Why reading stopped early.
    enum class Status { Reading, TooManyEntries, TooLarge };

    // A listing beyond either bound is no listing: a server that sends tens of millions of
    // tiny lines would otherwise take the program's memory.
    static constexpr std::size_t kMaxEntries = kMaxListingEntries;
    static constexpr std::size_t kMaxBytes = std::size_t(256) << 20;

    ListingStream(Format format, std::int64_t nowUtc, std::size_t maxEntries = kMaxEntries,
                  std::size_t maxBytes = kMaxBytes);

    // Takes the next bytes of the listing. False once a bound is passed; the entries read so
    // far are then let go at once.
    bool feed(std::string_view bytes);
    // The listing has ended: reads a last line that had no line end. False past a bound.
    bool finish();
    // Starts again from nothing, in the given format (a retry, or MLSD refused).
    void restart(Format format);

    Format format() const { return format_; }
    // Nothing read so far: no entry and no start of one.
    bool empty() const { return entries_.empty() && partial_.empty(); }
    Status status() const { return status_; }
    // The entries in the server's order, without "." and ".."; the stream is empty after.
    std::vector<RemoteEntry> takeEntries();

private:
    bool readLine(std::string_view line);
    bool stop(Status why);

    Format format_;
    std::int64_t nowUtc_;
    std::size_t maxEntries_;
    std::size_t maxBytes_;
    std::size_t bytes_ = 0;
    Status status_ = Status::Reading;
    std::string partial_;  // the start of a line whose end has not arrived yet
    std::vector<RemoteEntry> entries_;
};

}  // namespace tarvix::net
