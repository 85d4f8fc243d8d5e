// Reads MLSD and LIST lines into RemoteEntry values without trusting a byte of them.
#include "ListingParser.h"

#include "platform/core/AsciiText.h"

#include <array>
#include <chrono>

namespace tarvix::net {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

bool isSpace(char c) {
    return c == ' ' || c == '\t';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool allDigits(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        if (!isDigit(c)) {
            return false;
        }
    }
    return true;
}

// Decimal digits only; nullopt when empty, not a number or beyond 64 bits.
std::optional<std::uint64_t> parseUnsigned(std::string_view text) {
    return parseDecimal<std::uint64_t>(text);
}

// Small fixed-width field (dates and times): digits only, no overflow possible.
std::optional<int> parseSmall(std::string_view text) {
    if (text.size() > 4) {
        return std::nullopt;
    }
    const auto value = parseDecimal<unsigned>(text);
    return value ? std::optional<int>(static_cast<int>(*value)) : std::nullopt;
}

std::chrono::year_month_day civilDate(std::int64_t year, int month, int day) {
    return {std::chrono::year(static_cast<int>(year)),
            std::chrono::month(static_cast<unsigned>(month)),
            std::chrono::day(static_cast<unsigned>(day))};
}

// The ranges are checked first: chrono's month and day keep only a byte of what they get.
bool validDate(std::int64_t year, int month, int day) {
    return month >= 1 && month <= 12 && day >= 1 && day <= 31 && civilDate(year, month, day).ok();
}

std::int64_t toUnixTime(std::int64_t year, int month, int day, int hour, int minute, int second) {
    const std::int64_t days =
        std::chrono::sys_days(civilDate(year, month, day)).time_since_epoch().count();
    return days * kSecondsPerDay + hour * 3600 + minute * 60 + second;
}

std::int64_t yearOf(std::int64_t unixTime) {
    const auto day = std::chrono::floor<std::chrono::days>(
        std::chrono::sys_seconds(std::chrono::seconds(unixTime)));
    return static_cast<int>(std::chrono::year_month_day(day).year());
}

// A name may hold any byte except those that end lines or strings.
bool acceptableName(std::string_view name) {
    return !name.empty() &&
           name.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

template <typename ParseLine>
std::vector<RemoteEntry> parseBody(std::string_view body, ParseLine parseLine) {
    std::vector<RemoteEntry> entries;
    try {
        for (std::string_view line; takeLine(body, line);) {
            if (auto entry = parseLine(line)) {
                entries.push_back(std::move(*entry));
            }
        }
    } catch (...) {
        // Out of memory: keep what was read.
    }
    return entries;
}

// --- MLSD ------------------------------------------------------------------------------

// "YYYYMMDDHHMMSS" with optional ".fraction"; 0 when malformed.
std::int64_t parseMlsdTime(std::string_view value) {
    const auto dot = value.find('.');
    if (dot != std::string_view::npos) {
        if (!allDigits(value.substr(dot + 1))) {
            return 0;
        }
        value = value.substr(0, dot);
    }
    if (value.size() != 14 || !allDigits(value)) {
        return 0;
    }
    const int year = *parseSmall(value.substr(0, 4));
    const int month = *parseSmall(value.substr(4, 2));
    const int day = *parseSmall(value.substr(6, 2));
    const int hour = *parseSmall(value.substr(8, 2));
    const int minute = *parseSmall(value.substr(10, 2));
    const int second = *parseSmall(value.substr(12, 2));
    if (!validDate(year, month, day) || hour > 23 || minute > 59 || second > 60) {
        return 0;
    }
    return toUnixTime(year, month, day, hour, minute, second);
}

// The bits of ls's "rwxr-xr-x" after the type letter: s, S, t and T carry the set-id and sticky
// bits with or without x; a "?" (a file ls could not read) leaves the mode unknown.
std::uint32_t modeFromPermissions(std::string_view token) {
    if (token.size() < 10) {
        return RemoteEntry::kUnknownMode;
    }
    std::uint32_t mode = 0;
    for (std::size_t i = 0; i < 9; ++i) {
        const char c = token[1 + i];
        const std::uint32_t bit = 0400u >> i;
        const std::size_t column = i % 3;
        if (c == '?') {
            return RemoteEntry::kUnknownMode;
        }
        if (column == 0 && c == 'r') {
            mode |= bit;
        } else if (column == 1 && c == 'w') {
            mode |= bit;
        } else if (column == 2) {
            // Set-user-id, set-group-id and sticky, for owner, group and others.
            const std::uint32_t special = 04000u >> (i / 3);
            if (c == 'x' || c == 's' || c == 't') {
                mode |= bit;
            }
            if (c == 's' || c == 'S' || c == 't' || c == 'T' || c == 'l' || c == 'L') {
                mode |= special;
            }
        }
    }
    return mode;
}

// UNIX.mode's value: octal digits, "0644" or "644", or as Python writes them ("0o644", from
// pyftpdlib).
std::uint32_t modeFromOctal(std::string_view value) {
    if (value.size() > 2 && value[0] == '0' && (value[1] == 'o' || value[1] == 'O')) {
        value.remove_prefix(2);
    }
    if (value.empty() || value.size() > 5) {
        return RemoteEntry::kUnknownMode;
    }
    std::uint32_t mode = 0;
    for (const char c : value) {
        if (c < '0' || c > '7') {
            return RemoteEntry::kUnknownMode;
        }
        mode = mode * 8 + std::uint32_t(c - '0');
    }
    return mode & 07777;
}

std::optional<RemoteEntry> mlsdLine(std::string_view line) {
    line = withoutLineEnd(line);
    // Facts never hold a space: the first one separates them from the name.
    const auto space = line.find(' ');
    if (space == std::string_view::npos || space == 0) {
        return std::nullopt;
    }
    std::string_view facts = line.substr(0, space);
    const std::string_view name = line.substr(space + 1);
    if (facts.back() != ';' || !acceptableName(name)) {
        return std::nullopt;
    }
    RemoteEntry entry;
    std::string_view type;
    while (!facts.empty()) {
        const auto end = facts.find(';');  // found: the facts end with ';'
        const std::string_view fact = facts.substr(0, end);
        facts.remove_prefix(end == std::string_view::npos ? facts.size() : end + 1);
        const auto equals = fact.find('=');
        if (equals == std::string_view::npos || equals == 0) {
            return std::nullopt;
        }
        const std::string_view key = fact.substr(0, equals);
        const std::string_view value = fact.substr(equals + 1);
        if (equalsNoCase(key, "type")) {
            type = value;
        } else if (equalsNoCase(key, "size") || equalsNoCase(key, "sizd")) {
            entry.size = parseUnsigned(value).value_or(0);
        } else if (equalsNoCase(key, "modify")) {
            entry.modified = parseMlsdTime(value);
        } else if (equalsNoCase(key, "UNIX.mode")) {
            entry.mode = modeFromOctal(value);
        }
    }
    if (equalsNoCase(type, "cdir") || equalsNoCase(type, "pdir")) {
        // Some servers name these by their full path; only the usual names are entries.
        if (name != (equalsNoCase(type, "cdir") ? "." : "..")) {
            return std::nullopt;
        }
        entry.isDirectory = true;
    } else if (equalsNoCase(type, "dir")) {
        entry.isDirectory = true;
    } else if (type.size() >= 13 && equalsNoCase(type.substr(0, 13), "OS.unix=slink")) {
        entry.isSymlink = true;
    } else if (equalsNoCase(type, "OS.unix=symlink")) {
        entry.isSymlink = true;
    }
    entry.name = std::string(name);
    return entry;
}

// --- LIST: shared tokenizing -----------------------------------------------------------

struct Token {
    std::size_t begin;
    std::size_t end;
};

std::vector<Token> tokenize(std::string_view line) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isSpace(line[i])) {
            ++i;
        }
        if (i == line.size()) {
            break;
        }
        const std::size_t begin = i;
        while (i < line.size() && !isSpace(line[i])) {
            ++i;
        }
        tokens.push_back({begin, i});
    }
    return tokens;
}

std::string_view text(std::string_view line, const Token& token) {
    return line.substr(token.begin, token.end - token.begin);
}

// --- LIST: Unix ls -l ------------------------------------------------------------------

// "drwxr-xr-x", optionally followed by an ACL/attribute mark.
bool isPermissions(std::string_view token) {
    if (token.size() == 11 && (token[10] == '+' || token[10] == '@' || token[10] == '.')) {
        token.remove_suffix(1);
    }
    if (token.size() != 10 ||
        std::string_view("-dlcbpsDn?").find(token[0]) == std::string_view::npos) {
        return false;
    }
    for (std::size_t i = 1; i < token.size(); ++i) {
        if (std::string_view("rwxsStTlL-?").find(token[i]) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

int monthNumber(std::string_view token) {
    static constexpr std::array<std::string_view, 12> kMonths{
        "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
    for (std::size_t i = 0; i < kMonths.size(); ++i) {
        if (equalsNoCase(token, kMonths[i])) {
            return static_cast<int>(i) + 1;
        }
    }
    return 0;
}

// "H:MM" or "HH:MM" as minutes of the day.
std::optional<int> parseClock(std::string_view token) {
    const auto colon = token.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon > 2 || token.size() != colon + 3) {
        return std::nullopt;
    }
    const auto hour = parseSmall(token.substr(0, colon));
    const auto minute = parseSmall(token.substr(colon + 1));
    if (!hour || !minute || *hour > 23 || *minute > 59) {
        return std::nullopt;
    }
    return *hour * 60 + *minute;
}

// The size column, or a device's "major, minor" (which carries no size).
bool isSizeColumn(std::string_view line, const std::vector<Token>& tokens, std::size_t index,
                  bool device) {
    const std::string_view token = text(line, tokens[index]);
    if (allDigits(token)) {
        return true;
    }
    if (!device) {
        return false;
    }
    // "1,3" in one token, or the minor after a "1," token.
    const auto comma = token.find(',');
    if (comma != std::string_view::npos) {
        return allDigits(token.substr(0, comma)) &&
               (comma + 1 == token.size() || allDigits(token.substr(comma + 1)));
    }
    return false;
}

// "Mon DD HH:MM" without a year: the latest such moment at most a day after `nowUtc`.
std::int64_t timeWithoutYear(int month, int day, int minutes, std::int64_t nowUtc) {
    // Keeps the arithmetic below far from overflow for any clock value (years 1970..9999).
    constexpr std::int64_t kLastSecond = 253402300799;
    nowUtc = nowUtc < 0 ? 0 : (nowUtc > kLastSecond ? kLastSecond : nowUtc);
    const std::int64_t latest = nowUtc + kSecondsPerDay;
    const std::int64_t thisYear = yearOf(nowUtc);
    // Feb 29 may need to go back up to eight years to meet a leap year.
    for (std::int64_t year = thisYear + 1; year >= thisYear - 8; --year) {
        if (!validDate(year, month, day)) {
            continue;
        }
        const std::int64_t when = toUnixTime(year, month, day, minutes / 60, minutes % 60, 0);
        if (when <= latest) {
            return when;
        }
    }
    return 0;
}

// The entry when tokens[m] starts a "Mon DD time-or-year" date that follows a size column.
std::optional<RemoteEntry> unixEntryAt(std::string_view line, const std::vector<Token>& tokens,
                                       std::size_t m, std::int64_t nowUtc) {
    if (m < 2 || m + 2 >= tokens.size()) {
        return std::nullopt;
    }
    const char type = line[tokens[0].begin];
    const bool device = type == 'c' || type == 'b';
    const int month = monthNumber(text(line, tokens[m]));
    if (month == 0 || !isSizeColumn(line, tokens, m - 1, device)) {
        return std::nullopt;
    }
    const std::string_view dayText = text(line, tokens[m + 1]);
    const auto day = dayText.size() <= 2 ? parseSmall(dayText) : std::nullopt;
    if (!day || *day < 1 || *day > 31) {
        return std::nullopt;
    }
    const std::string_view yearOrTime = text(line, tokens[m + 2]);
    const auto clock = parseClock(yearOrTime);
    const int year = yearOrTime.size() == 4 ? parseSmall(yearOrTime).value_or(-1) : -1;
    if (!clock && year < 0) {
        return std::nullopt;
    }
    // One separator after the date; everything after it, spaces included, is the name.
    const std::size_t nameStart = tokens[m + 2].end + 1;
    if (nameStart >= line.size()) {
        return std::nullopt;
    }
    std::string_view name = line.substr(nameStart);
    RemoteEntry entry;
    entry.isDirectory = type == 'd';
    entry.isSymlink = type == 'l';
    entry.mode = modeFromPermissions(text(line, tokens[0]));
    if (entry.isSymlink) {
        const auto arrow = name.find(" -> ");
        if (arrow != std::string_view::npos) {
            name = name.substr(0, arrow);
        }
    }
    if (!acceptableName(name)) {
        return std::nullopt;
    }
    if (!device) {
        const auto size = parseUnsigned(text(line, tokens[m - 1]));
        if (!size) {
            return std::nullopt;
        }
        entry.size = *size;
    }
    if (clock) {
        entry.modified = timeWithoutYear(month, *day, *clock, nowUtc);
        entry.precision = RemoteEntry::TimePrecision::Minute;
    } else if (validDate(year, month, *day)) {
        entry.modified = toUnixTime(year, month, *day, 0, 0, 0);
        entry.precision = RemoteEntry::TimePrecision::Day;
    }
    entry.name = std::string(name);
    return entry;
}

std::optional<RemoteEntry> unixLine(std::string_view line, const std::vector<Token>& tokens,
                                    std::int64_t nowUtc) {
    // The date is found where ls puts it (after perms, links, owner, group and size; a column
    // later for devices; without group or links), so an owner or group that looks like a
    // date cannot mislead; failing that, the first date after a size column.
    for (const std::size_t m : {5, 6, 4, 3}) {
        if (auto entry = unixEntryAt(line, tokens, m, nowUtc)) {
            return entry;
        }
    }
    for (std::size_t m = 2; m + 2 < tokens.size(); ++m) {
        if (auto entry = unixEntryAt(line, tokens, m, nowUtc)) {
            return entry;
        }
    }
    return std::nullopt;
}

// --- LIST: DOS / IIS -------------------------------------------------------------------

// "MM-DD-YY" or "MM-DD-YYYY" (also with "/").
std::optional<std::array<int, 3>> parseDosDate(std::string_view token) {
    if (token.size() != 8 && token.size() != 10) {
        return std::nullopt;
    }
    const char separator = token[2];
    if ((separator != '-' && separator != '/') || token[5] != separator) {
        return std::nullopt;
    }
    const auto month = parseSmall(token.substr(0, 2));
    const auto day = parseSmall(token.substr(3, 2));
    const auto year = parseSmall(token.substr(6));
    if (!month || !day || !year) {
        return std::nullopt;
    }
    int fullYear = *year;
    if (token.size() == 8) {
        fullYear += *year < 70 ? 2000 : 1900;
    }
    if (!validDate(fullYear, *month, *day)) {
        return std::nullopt;
    }
    return std::array<int, 3>{fullYear, *month, *day};
}

// "10:30AM", "10:30 PM" (meridiem as the next token) or "22:30", as minutes of the day.
std::optional<int> parseDosTime(std::string_view token, std::string_view next, bool& usedNext) {
    usedNext = false;
    std::string_view meridiem;
    if (token.size() > 2 && (equalsNoCase(token.substr(token.size() - 2), "AM") ||
                             equalsNoCase(token.substr(token.size() - 2), "PM"))) {
        meridiem = token.substr(token.size() - 2);
        token.remove_suffix(2);
    } else if (equalsNoCase(next, "AM") || equalsNoCase(next, "PM")) {
        meridiem = next;
        usedNext = true;
    }
    auto minutes = parseClock(token);
    if (!minutes) {
        return std::nullopt;
    }
    if (!meridiem.empty()) {
        int hour = *minutes / 60;
        if (hour < 1 || hour > 12) {
            return std::nullopt;
        }
        hour %= 12;
        if (lowerAscii(meridiem[0]) == 'p') {
            hour += 12;
        }
        minutes = hour * 60 + *minutes % 60;
    }
    return minutes;
}

std::optional<RemoteEntry> dosLine(std::string_view line, const std::vector<Token>& tokens) {
    const auto date = parseDosDate(text(line, tokens[0]));
    if (!date || tokens.size() < 4) {
        return std::nullopt;
    }
    bool usedNext = false;
    const auto minutes = parseDosTime(text(line, tokens[1]), text(line, tokens[2]), usedNext);
    if (!minutes) {
        return std::nullopt;
    }
    const std::size_t sizeIndex = usedNext ? 3 : 2;
    if (sizeIndex + 1 >= tokens.size()) {
        return std::nullopt;
    }
    const std::string_view sizeText = text(line, tokens[sizeIndex]);
    RemoteEntry entry;
    std::size_t nameStart = tokens[sizeIndex].end;
    if (equalsNoCase(sizeText, "<DIR>")) {
        entry.isDirectory = true;
        // IIS puts ten spaces after <DIR>; more than that belongs to the name.
        std::size_t gap = 0;
        while (nameStart + gap < line.size() && line[nameStart + gap] == ' ') {
            ++gap;
        }
        nameStart += gap >= 10 ? 10 : gap;
    } else if (equalsNoCase(sizeText, "<JUNCTION>") || equalsNoCase(sizeText, "<SYMLINKD>") ||
               equalsNoCase(sizeText, "<SYMLINK>")) {
        entry.isSymlink = true;
        nameStart = tokens[sizeIndex + 1].begin;
    } else {
        // Windows may group digits: "1,234,567".
        std::string digits;
        for (const char c : sizeText) {
            if (c != ',' && c != '.') {
                digits += c;
            }
        }
        const auto size = parseUnsigned(digits);
        if (!size) {
            return std::nullopt;
        }
        entry.size = *size;
        nameStart += 1;
    }
    if (nameStart >= line.size()) {
        return std::nullopt;
    }
    std::string_view name = line.substr(nameStart);
    if (entry.isSymlink) {
        // "link [target]"
        const auto bracket = name.rfind(" [");
        if (bracket != std::string_view::npos && name.back() == ']') {
            name = name.substr(0, bracket);
        }
    }
    if (!acceptableName(name)) {
        return std::nullopt;
    }
    entry.modified =
        toUnixTime((*date)[0], (*date)[1], (*date)[2], *minutes / 60, *minutes % 60, 0);
    entry.precision = RemoteEntry::TimePrecision::Minute;
    entry.name = std::string(name);
    return entry;
}

std::optional<RemoteEntry> listLine(std::string_view line, std::int64_t nowUtc) {
    line = withoutLineEnd(line);
    const auto tokens = tokenize(line);
    if (tokens.size() < 4) {
        return std::nullopt;  // blank lines, "total N", fragments
    }
    if (isPermissions(text(line, tokens[0]))) {
        return unixLine(line, tokens, nowUtc);
    }
    if (isDigit(line[tokens[0].begin])) {
        return dosLine(line, tokens);
    }
    return std::nullopt;
}

}  // namespace

std::optional<RemoteEntry> ListingParser::parseMlsdLine(std::string_view line) {
    try {
        return mlsdLine(line);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<RemoteEntry> ListingParser::parseListLine(std::string_view line,
                                                        std::int64_t nowUtc) {
    try {
        return listLine(line, nowUtc);
    } catch (...) {
        return std::nullopt;
    }
}

std::vector<RemoteEntry> ListingParser::parseMlsd(std::string_view body) {
    return parseBody(body, [](std::string_view line) { return parseMlsdLine(line); });
}

std::int64_t ListingParser::parseTimeValue(std::string_view value) {
    try {
        return parseMlsdTime(value);
    } catch (...) {
        return 0;
    }
}

std::vector<RemoteEntry> ListingParser::parseList(std::string_view body, std::int64_t nowUtc) {
    return parseBody(body, [nowUtc](std::string_view line) { return parseListLine(line, nowUtc); });
}

}  // namespace tarvix::net
