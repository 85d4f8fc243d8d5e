// AsciiText: numbers, letter case and line ends as protocols write them, whatever the locale.
#pragma once

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tarvix::net {

// The whole of `text` as a decimal number: digits only (no sign, space or fraction). nullopt
// when it is empty, holds anything else or does not fit in Number.
template <typename Number>
std::optional<Number> parseDecimal(std::string_view text) {
    // An unsigned Number makes from_chars refuse a minus sign too.
    static_assert(std::is_unsigned_v<Number>);
    Number value{};
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

// The digits `text` starts with as a number, and what follows them. nullopt when it starts
// with no digit or they do not fit in Number.
template <typename Number>
std::optional<std::pair<Number, std::string_view>> parseLeadingDecimal(std::string_view text) {
    static_assert(std::is_unsigned_v<Number>);
    Number value{};
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc())
        return std::nullopt;
    return std::pair{value, text.substr(static_cast<std::size_t>(stop - text.data()))};
}

// ASCII letters only: the C library's tolower follows the locale (a Turkish one, say), and
// command verbs, host names and listing keys are plain ASCII.
constexpr char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char upperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
inline std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = lowerAscii(c);
    return out;
}
inline std::string upperAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = upperAscii(c);
    return out;
}
constexpr bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    return true;
}

// Takes the next '\n'-ended line off the front of `text` into `line` (the last line may lack
// its '\n'; a CR stays). False once nothing is left.
constexpr bool takeLine(std::string_view& text, std::string_view& line) {
    if (text.empty())
        return false;
    const auto end = text.find('\n');
    line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    return true;
}

// `line` without the CRs and LFs at its end.
constexpr std::string_view withoutLineEnd(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    return line;
}

}  // namespace tarvix::net
