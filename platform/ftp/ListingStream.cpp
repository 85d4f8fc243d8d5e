// Reads a listing as it arrives, within bounds on its bytes and its entries.
#include "platform/ftp/ListingStream.h"

#include <new>

namespace tarvix::net {

ListingStream::ListingStream(Format format, std::int64_t nowUtc, std::size_t maxEntries,
                             std::size_t maxBytes)
    : format_(format), nowUtc_(nowUtc), maxEntries_(maxEntries), maxBytes_(maxBytes) {}

bool ListingStream::stop(Status why) {
    status_ = why;
    // Give the memory back now, not when the caller gets round to it.
    std::vector<RemoteEntry>().swap(entries_);
    std::string().swap(partial_);
    return false;
}

bool ListingStream::readLine(std::string_view line) {
    auto entry = format_ == Format::Mlsd ? ListingParser::parseMlsdLine(line)
                                         : ListingParser::parseListLine(line, nowUtc_);
    // "LIST -a" (and some MLSD servers) name the folder itself and its parent; they are no
    // entries of it, and an empty folder must read as empty.
    if (!entry || entry->name == "." || entry->name == "..")
        return true;
    if (entries_.size() >= maxEntries_)
        return stop(Status::TooManyEntries);
    entries_.push_back(std::move(*entry));
    return true;
}

bool ListingStream::feed(std::string_view bytes) {
    if (status_ != Status::Reading)
        return false;
    if (bytes.size() > maxBytes_ - bytes_)
        return stop(Status::TooLarge);
    bytes_ += bytes.size();
    try {
        while (!bytes.empty()) {
            const auto end = bytes.find('\n');
            if (end == std::string_view::npos) {
                partial_.append(bytes);
                break;
            }
            bool goOn = true;
            if (partial_.empty()) {
                goOn = readLine(bytes.substr(0, end));
            } else {
                partial_.append(bytes.substr(0, end));
                goOn = readLine(partial_);
                partial_.clear();
            }
            if (!goOn)
                return false;
            bytes.remove_prefix(end + 1);
        }
    } catch (const std::bad_alloc&) {
        return stop(Status::TooManyEntries);
    }
    return true;
}

bool ListingStream::finish() {
    if (status_ != Status::Reading)
        return false;
    if (partial_.empty())
        return true;
    try {
        const std::string last = std::move(partial_);
        partial_.clear();
        return readLine(last);
    } catch (const std::bad_alloc&) {
        return stop(Status::TooManyEntries);
    }
}

void ListingStream::restart(Format format) {
    format_ = format;
    bytes_ = 0;
    status_ = Status::Reading;
    std::vector<RemoteEntry>().swap(entries_);
    std::string().swap(partial_);
}

std::vector<RemoteEntry> ListingStream::takeEntries() {
    std::vector<RemoteEntry> out;
    out.swap(entries_);
    return out;
}

}  // namespace tarvix::net
