// CliTrust: --trust against the fingerprint the layer shows.
#include "main/cli/CliTrust.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

namespace tarvix::ui {

namespace {

// The question's lines, "\r\n" between them.
std::vector<std::string> linesOf(const std::string& text) {
    // Lines are split on "\r\n" only. "a\r\nb" gives "a" and "b", a trailing "\r\n" gives a last
    // empty line, and text without one stays a single line.
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (true) {
        const std::size_t end = text.find("\r\n", from);
        lines.push_back(text.substr(from, end == std::string::npos ? end : end - from));
        if (end == std::string::npos)
            return lines;
        from = end + 2;
    }
}

std::string hexDigits(const std::string& text) {
    // Colons are dropped and letters upper-cased, so "ab:cd" and "AB:CD" both become "ABCD".
    std::string digits;
    for (const char c : text)
        if (c != ':')
            digits += char(std::toupper(static_cast<unsigned char>(c)));
    return digits;
}

}  // namespace

std::string CliTrust::fingerprintOf(const std::string& questionText) {
    // The first line that starts with either label wins, and the rest of that line is returned as
    // it is.
    for (const std::string& line : linesOf(questionText))
        for (const char* label : {"SHA-256 fingerprint: ", "SHA256 fingerprint: "})
            if (line.rfind(label, 0) == 0)
                return line.substr(std::char_traits<char>::length(label));
    return {};
}

bool CliTrust::sameFingerprint(const std::string& shown, const std::string& given) {
    if (shown.empty() || given.empty())
        return false;
    // A host key's "SHA256:" base64 is case-sensitive, so it must match exactly. Hex fingerprints
    // are compared ignoring case and colons.
    if (shown.rfind("SHA256:", 0) == 0)
        return shown == given;
    return hexDigits(shown) == hexDigits(given);
}

bool CliTrust::answer(const tarvix::net::TrustQuestion& question) {
    std::vector<std::string> lines = linesOf(question.text);
    // A question that wants no yes or no is a notice: it is printed line by line and accepted.
    if (!question.yesNo) {
        for (const std::string& line : lines)
            std::fprintf(stderr, "tarvix-ftp: %s\n", line.c_str());
        return true;
    }
    const std::string fingerprint = fingerprintOf(question.text);
    // Accepted without asking when the shown fingerprint is the one given with --trust.
    if (sameFingerprint(fingerprint, accepted_))
        return true;
    // The closing line asks the window's Yes or No: a script is told what to run instead.
    if (lines.size() > 1)
        lines.pop_back();
    std::string shown;
    for (const std::string& line : lines)
        shown += line + "\n";
    // Only refusals are kept, and a later one replaces an earlier one. The fingerprint stays empty
    // when the question had no fingerprint line.
    refusedText_ = shown;
    refusedFingerprint_ = fingerprint;
    return false;
}

}  // namespace tarvix::ui
