// Small helpers the benchmarks share: medians, sizes, rates, command-line numbers, quoting.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarvix::bench {

// Takes the vector by value, so sorting leaves the caller's copy as it was. An empty vector gives
// 0. An even count averages the two middle values: {3, 1, 2, 4} sorts to 1 2 3 4, mid is 2, and
// the result is (2 + 3) / 2 = 2.5.
inline double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// "1G", "256M", "1K", "4096" -> bytes (binary units).
inline std::uint64_t parseSize(const std::string& text) {
    std::size_t used = 0;
    // std::stod throws on text with no leading number. `used` is how many characters it consumed.
    // Only the first character after the number is checked, so "1.5K" gives 1536 and "1KB" is read
    // as "1K".
    const double number = std::stod(text, &used);
    std::uint64_t unit = 1;
    if (used < text.size()) {
        switch (text[used]) {
            case 'K':
            case 'k':
                unit = 1ULL << 10;
                break;
            case 'M':
            case 'm':
                unit = 1ULL << 20;
                break;
            case 'G':
            case 'g':
                unit = 1ULL << 30;
                break;
            default:
                throw std::invalid_argument("bad size: " + text);
        }
    }
    // Zero and negative sizes are rejected after the unit is checked. The result is truncated to
    // whole bytes.
    if (number <= 0)
        throw std::invalid_argument("bad size: " + text);
    return static_cast<std::uint64_t>(number * static_cast<double>(unit));
}

// Picks the largest unit that divides the size exactly: 3 << 20 gives "3M", but 1536 is not a
// multiple of 1024 and stays "1536".
inline std::string sizeText(std::uint64_t bytes) {
    char text[32];
    if (bytes >= (1ULL << 30) && bytes % (1ULL << 30) == 0)
        std::snprintf(text, sizeof text, "%lluG", static_cast<unsigned long long>(bytes >> 30));
    else if (bytes >= (1ULL << 20) && bytes % (1ULL << 20) == 0)
        std::snprintf(text, sizeof text, "%lluM", static_cast<unsigned long long>(bytes >> 20));
    else if (bytes >= (1ULL << 10) && bytes % (1ULL << 10) == 0)
        std::snprintf(text, sizeof text, "%lluK", static_cast<unsigned long long>(bytes >> 10));
    else
        std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(bytes));
    return text;
}

inline int parseCount(const std::string& text, int low, int high) {
    // std::stoi throws on text with no number. Both bounds are inclusive.
    const int value = std::stoi(text);
    if (value < low || value > high)
        throw std::invalid_argument(text + " is out of range " + std::to_string(low) + ".." +
                                    std::to_string(high));
    return value;
}

// Megabytes (10^6 bytes) a second.
inline double mbps(std::uint64_t bytes, double seconds) {
    // For example, 50,000,000 bytes in 2 s give 25.
    return static_cast<double>(bytes) / seconds / 1e6;
}

// A double-quoted string as curl's config files and lftp's scripts read it.
inline std::string quoted(const std::string& text) {
    // Only the double quote and the backslash are escaped: a"b becomes "a\"b".
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace tarvix::bench
