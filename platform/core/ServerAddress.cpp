// ServerAddress: a server text as typed ("host", "host:port", "[IPv6]", "[IPv6]:port") split up.
#include "platform/core/ServerAddress.h"

#include "platform/core/AsciiText.h"

#include <algorithm>
#include <cctype>

namespace tarvix::net {
namespace {

// Drops only the space character from both ends; tabs and other whitespace stay and later fail the
// host character checks.
std::string_view trimSpaces(std::string_view text) {
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

// The length check rejects six or more characters before any parsing, so the value fits in
// `unsigned`. Zero and anything above 65535 (say "99999") yield nullopt as well.
std::optional<std::uint16_t> parsePort(std::string_view digits) {
    const auto value = digits.size() <= 5 ? parseDecimal<unsigned>(digits) : std::nullopt;
    if (!value || *value == 0 || *value > 65535)
        return std::nullopt;
    return std::uint16_t(*value);
}

bool isHostNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
}

bool isIpv6Char(char c) {
    // Hex digits, separators, an embedded IPv4 tail and a zone id such as "%eth0".
    return std::isalnum(static_cast<unsigned char>(c)) || c == ':' || c == '.' || c == '%';
}

}  // namespace

// Three shapes are told apart by the first character and the colon count. "[::1]:2121" gives host
// "::1", port 2121, explicit. "fe80::1" has several colons, so it is a bare IPv6 address on the
// default port. "host:21" splits at its only colon. The chosen host is then checked character by
// character against its kind.
std::optional<ServerAddress> ServerAddress::parse(std::string_view text,
                                                  std::uint16_t defaultPort) {
    text = trimSpaces(text);
    if (text.empty())
        return std::nullopt;
    ServerAddress address;
    address.port_ = defaultPort;
    std::string_view host;
    if (text.front() == '[') {
        auto close = text.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        // `close` is at least 1 here because the text starts with '['. "[]" gives an empty host,
        // which the check below rejects.
        host = text.substr(1, close - 1);
        auto rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return std::nullopt;
            auto port = parsePort(rest.substr(1));
            if (!port)
                return std::nullopt;
            address.port_ = *port;
            address.explicitPort_ = true;
        }
        address.ipv6_ = true;
    } else if (std::count(text.begin(), text.end(), ':') > 1) {
        // A bare IPv6 address: its colons leave no room for a port.
        host = text;
        address.ipv6_ = true;
    } else {
        auto colon = text.find(':');
        host = text.substr(0, colon);
        if (colon != std::string_view::npos) {
            auto port = parsePort(text.substr(colon + 1));
            if (!port)
                return std::nullopt;
            address.port_ = *port;
            address.explicitPort_ = true;
        }
    }
    if (host.empty())
        return std::nullopt;
    if (address.ipv6_) {
        if (!std::all_of(host.begin(), host.end(), isIpv6Char))
            return std::nullopt;
        // An IPv6 host needs at least one colon, so a bracketed name such as "[example.com]" is
        // refused.
        if (host.find(':') == std::string_view::npos)
            return std::nullopt;
    } else if (!std::all_of(host.begin(), host.end(), isHostNameChar)) {
        return std::nullopt;
    }
    address.host_ = std::string(host);
    return address;
}

// Compares case-insensitively after dropping one trailing dot. "Foo.INVALID." becomes
// "foo.invalid" and matches. "notinvalid" does not, because the byte before the suffix must be a
// dot.
bool ServerAddress::isReservedInvalidName() const {
    if (ipv6_)
        return false;
    std::string name = host_;
    if (!name.empty() && name.back() == '.')
        name.pop_back();
    name = lowerAscii(name);
    constexpr std::string_view tld = "invalid";
    if (name == tld)
        return true;
    return name.size() > tld.size() && name.ends_with(tld) &&
           name[name.size() - tld.size() - 1] == '.';
}

std::optional<ServerAddress::Typed> ServerAddress::parseServerText(std::string_view text,
                                                                   std::uint16_t ftpPort) {
    struct Scheme {
        std::string_view prefix;
        Protocol protocol;
        std::uint16_t defaultPort;  // 0: the FTP port of the call
    };
    static constexpr Scheme kSchemes[] = {
        {"ftp://", Protocol::FtpPlain, 0},
        {"ftpes://", Protocol::FtpExplicitTls, 0},
        {"ftps://", Protocol::FtpImplicitTls, 990},
        {"sftp://", Protocol::Sftp, 22},
    };
    text = trimSpaces(text);
    Typed typed;
    std::uint16_t defaultPort = ftpPort;
    for (const Scheme& scheme : kSchemes) {
        if (text.size() < scheme.prefix.size())
            continue;
        if (equalsNoCase(text.substr(0, scheme.prefix.size()), scheme.prefix)) {
            typed.protocol = scheme.protocol;
            if (scheme.defaultPort != 0)
                defaultPort = scheme.defaultPort;
            text.remove_prefix(scheme.prefix.size());
            // A URL may close its authority with a "/"; anything after it is no server name.
            if (!text.empty() && text.back() == '/')
                text.remove_suffix(1);
            break;
        }
    }
    // Spaces inside a URL are no part of the host; only the whole text is trimmed.
    if (typed.protocol != Protocol::Ftp && (text.empty() || text.front() == ' '))
        return std::nullopt;
    auto address = parse(text, defaultPort);
    if (!address)
        return std::nullopt;
    typed.address = *address;
    return typed;
}

std::string ServerAddress::urlAuthority(std::string_view scheme) const {
    std::string hostPart = host_;
    if (ipv6_) {
        // A zone id's "%" must itself be escaped inside a URL.
        std::string escaped;
        for (char c : host_)
            escaped += (c == '%') ? std::string("%25") : std::string(1, c);
        hostPart = "[" + escaped + "]";
    }
    return std::string(scheme) + "://" + hostPart + ":" + std::to_string(port_);
}

std::string ServerAddress::gatewayTarget() const {
    // Brackets appear only when a port follows, since a bare IPv6 address cannot carry one. "::1"
    // with port 2121 gives "[::1]:2121"; without a port it gives plain "::1".
    std::string target = ipv6_ && explicitPort_ ? "[" + host_ + "]" : host_;
    if (explicitPort_)
        target += ":" + std::to_string(port_);
    return target;
}

}  // namespace tarvix::net
