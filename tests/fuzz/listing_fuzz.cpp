// libFuzzer target: the listing parser must survive any bytes and keep its promises about names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/ftp/ListingParser.h"

namespace {

namespace ListingParser = tarvix::net::ListingParser;
using tarvix::net::RemoteEntry;

// What callers rely on: a name is never empty and never holds a line end or a NUL.
void check(const RemoteEntry& entry) {
    if (entry.name.empty() ||
        entry.name.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
        std::abort();
    }
    if (entry.isDirectory && entry.isSymlink) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first 8 bytes, when present, choose the clock used for year-less dates.
    std::int64_t now = 1718452800;  // 2024-06-15 12:00 UTC
    if (size >= 8 && (data[0] & 1) != 0) {
        now = 0;
        for (int i = 0; i < 8; ++i) {
            now = static_cast<std::int64_t>(static_cast<std::uint64_t>(now) << 8 | data[i]);
        }
    }
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const auto listed = ListingParser::parseList(input, now);
    for (const auto& entry : listed) {
        check(entry);
    }
    const auto mlsd = ListingParser::parseMlsd(input);
    for (const auto& entry : mlsd) {
        check(entry);
    }
    // A single line must agree with the same line read as a body.
    if (input.find('\n') == std::string_view::npos) {
        const auto one = ListingParser::parseListLine(input, now);
        if (one.has_value() != (listed.size() == 1) || (one && one->name != listed[0].name)) {
            std::abort();
        }
        const auto oneMlsd = ListingParser::parseMlsdLine(input);
        if (oneMlsd.has_value() != (mlsd.size() == 1) ||
            (oneMlsd && oneMlsd->name != mlsd[0].name)) {
            std::abort();
        }
    }
    return 0;
}
