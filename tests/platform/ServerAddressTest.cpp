// How a typed server or gateway text becomes a host and a port.
#include "platform/ServerAddress.h"

#include <gtest/gtest.h>

namespace modWinInet {
namespace {

struct AddressCase {
    const char* text;
    bool valid;
    const char* host;
    std::uint16_t port;
    bool explicitPort;
    const char* authority;
};

class ServerTexts : public ::testing::TestWithParam<AddressCase> {};

TEST_P(ServerTexts, SplitIntoHostAndPort) {
    const auto& c = GetParam();
    auto address = ServerAddress::parse(c.text, 21);
    ASSERT_EQ(address.has_value(), c.valid) << "'" << c.text << "'";
    if (!c.valid)
        return;
    EXPECT_EQ(address->host(), c.host);
    EXPECT_EQ(address->port(), c.port);
    EXPECT_EQ(address->hasExplicitPort(), c.explicitPort);
    EXPECT_EQ(address->urlAuthority(), c.authority);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ServerTexts,
    ::testing::Values(
        AddressCase{"ftp.example.org", true, "ftp.example.org", 21, false,
                    "ftp://ftp.example.org:21"},
        AddressCase{"127.0.0.1:2121", true, "127.0.0.1", 2121, true, "ftp://127.0.0.1:2121"},
        AddressCase{"  127.0.0.1  ", true, "127.0.0.1", 21, false, "ftp://127.0.0.1:21"},
        AddressCase{"[::1]", true, "::1", 21, false, "ftp://[::1]:21"},
        AddressCase{"[::1]:2121", true, "::1", 2121, true, "ftp://[::1]:2121"},
        AddressCase{"::1", true, "::1", 21, false, "ftp://[::1]:21"},
        AddressCase{"[fe80::1%eth0]:21", true, "fe80::1%eth0", 21, true,
                    "ftp://[fe80::1%25eth0]:21"},
        AddressCase{"", false, "", 0, false, ""}, AddressCase{"   ", false, "", 0, false, ""},
        AddressCase{"host:", false, "", 0, false, ""},
        AddressCase{"host:0", false, "", 0, false, ""},
        AddressCase{"host:65536", false, "", 0, false, ""},
        AddressCase{"host:21x", false, "", 0, false, ""},
        AddressCase{"[::1", false, "", 0, false, ""},
        AddressCase{"[::1]x", false, "", 0, false, ""},
        AddressCase{"[]:21", false, "", 0, false, ""},
        // Characters that would reshape the URL handed to libcurl.
        AddressCase{"user@host", false, "", 0, false, ""},
        AddressCase{"host/path", false, "", 0, false, ""},
        AddressCase{"host?x", false, "", 0, false, ""},
        AddressCase{"host#x", false, "", 0, false, ""},
        AddressCase{"a host", false, "", 0, false, ""}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(ServerAddress, GatewayTargetKeepsATypedPort) {
    EXPECT_EQ(ServerAddress::parse("127.0.0.1", 21)->gatewayTarget(), "127.0.0.1");
    EXPECT_EQ(ServerAddress::parse("127.0.0.1:2121", 21)->gatewayTarget(), "127.0.0.1:2121");
    EXPECT_EQ(ServerAddress::parse("[::1]:2121", 21)->gatewayTarget(), "[::1]:2121");
    auto withCallPort = ServerAddress::parse("127.0.0.1", 2121);
    withCallPort->setExplicitPort(2121);
    EXPECT_EQ(withCallPort->gatewayTarget(), "127.0.0.1:2121");
}

struct TypedCase {
    const char* text;
    bool valid;
    Protocol protocol;
    const char* host;
    std::uint16_t port;
};

class TypedServerTexts : public ::testing::TestWithParam<TypedCase> {};

TEST_P(TypedServerTexts, ChooseTheProtocolAndItsPort) {
    const auto& c = GetParam();
    auto typed = ServerAddress::parseServerText(c.text, 21);
    ASSERT_EQ(typed.has_value(), c.valid) << "'" << c.text << "'";
    if (!c.valid)
        return;
    EXPECT_EQ(typed->protocol, c.protocol);
    EXPECT_EQ(typed->address.host(), c.host);
    EXPECT_EQ(typed->address.port(), c.port);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TypedServerTexts,
    ::testing::Values(TypedCase{"ftp.example.org", true, Protocol::Ftp, "ftp.example.org", 21},
                      TypedCase{"[::1]:2121", true, Protocol::Ftp, "::1", 2121},
                      TypedCase{"ftp://ftp.example.org", true, Protocol::FtpPlain,
                                "ftp.example.org", 21},
                      TypedCase{"FTP://h:2121/", true, Protocol::FtpPlain, "h", 2121},
                      TypedCase{"ftpes://h", true, Protocol::FtpExplicitTls, "h", 21},
                      TypedCase{"ftpes://[::1]:990", true, Protocol::FtpExplicitTls, "::1", 990},
                      TypedCase{"ftps://h", true, Protocol::FtpImplicitTls, "h", 990},
                      TypedCase{"  ftps://h:2990  ", true, Protocol::FtpImplicitTls, "h", 2990},
                      TypedCase{"sftp://h", true, Protocol::Sftp, "h", 22},
                      TypedCase{"sftp://[::1]:2222", true, Protocol::Sftp, "::1", 2222},
                      // Nothing may follow the server, and a URL names no user.
                      TypedCase{"ftp://", false, Protocol::Ftp, "", 0},
                      TypedCase{"ftp://h/pub", false, Protocol::Ftp, "", 0},
                      TypedCase{"ftps://user@h", false, Protocol::Ftp, "", 0},
                      TypedCase{"ftp:// h", false, Protocol::Ftp, "", 0},
                      TypedCase{"http://h", false, Protocol::Ftp, "", 0},
                      TypedCase{"ftpx://h", false, Protocol::Ftp, "", 0}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(ServerAddress, ReservedInvalidNamesAreRecognised) {
    for (const char* name : {"no-such-host.invalid", "a.b.INVALID", "invalid", "x.invalid."})
        EXPECT_TRUE(ServerAddress::parse(name, 21)->isReservedInvalidName()) << name;
    for (const char* name : {"invalid.example", "notinvalid", "127.0.0.1", "[::1]"})
        EXPECT_FALSE(ServerAddress::parse(name, 21)->isReservedInvalidName()) << name;
}

}  // namespace
}  // namespace modWinInet
