// ServerAddress: a server text as typed ("host", "host:port", "[IPv6]", "[IPv6]:port") split up.
#pragma once

#include "platform/core/Protocol.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvix::net {

class ServerAddress {
public:
    // Surrounding spaces are dropped. nullopt when the text cannot name a host: empty, a bad
    // port, or a character that has no place in a host name (which also keeps the text from
    // reshaping the URL handed to libcurl).
    static std::optional<ServerAddress> parse(std::string_view text, std::uint16_t defaultPort);
    // A server text that may start with a scheme ("ftp://", "ftpes://", "ftps://", "sftp://",
    // in any letter case) and may end with one "/". Without a port, `ftpPort` serves the FTP
    // forms; "ftps://" defaults to 990 and "sftp://" to 22.
    struct Typed;
    static std::optional<Typed> parseServerText(std::string_view text, std::uint16_t ftpPort);

    const std::string& host() const { return host_; }
    std::uint16_t port() const { return port_; }
    bool hasExplicitPort() const { return explicitPort_; }
    bool isIpv6() const { return ipv6_; }
    // A port given beside the text (the call's port argument) counts as typed.
    void setExplicitPort(std::uint16_t port) {
        port_ = port;
        explicitPort_ = true;
    }

    // Names under the reserved ".invalid" domain never resolve; answering at once keeps such a
    // name from ever reaching a resolver.
    bool isReservedInvalidName() const;
    // "scheme://host:port" with brackets around an IPv6 address.
    std::string urlAuthority(std::string_view scheme = "ftp") const;
    // The host as a gateway wants it after "user@": with ":port" when one was given.
    std::string gatewayTarget() const;

private:
    std::string host_;
    std::uint16_t port_ = 21;
    bool explicitPort_ = false;
    bool ipv6_ = false;
};

struct ServerAddress::Typed {
    Protocol protocol = Protocol::Ftp;
    ServerAddress address;
};

}  // namespace tarvix::net
