// How a typed server or gateway text becomes a host and a port.
#include "platform/core/ServerAddress.h"

#include <gtest/gtest.h>

#include "support/CaseName.h"

namespace tarvix::net {
namespace {

// For invalid rows only label, text and valid are checked, and the other fields are left blank.
// authority always spells out the port, even when it was not typed.
struct AddressCase {
    const char* label;
    const char* text;
    bool valid;
    const char* host;
    std::uint16_t port;
    bool explicitPort;
    const char* authority;
};

// Test output names the row, not its bytes.
void PrintTo(const AddressCase& c, std::ostream* os) {
    *os << c.label;
}

class ServerTexts : public ::testing::TestWithParam<AddressCase> {};

TEST_P(ServerTexts, SplitIntoHostAndPort) {
    const auto& c = GetParam();
    // 21 is the port used when the text names none.
    auto address = ServerAddress::parse(c.text, 21);
    ASSERT_EQ(address.has_value(), c.valid) << "'" << c.text << "'";
    // Invalid rows stop here, so their host, port and authority are never compared.
    if (!c.valid)
        return;
    EXPECT_EQ(address->host(), c.host);
    EXPECT_EQ(address->port(), c.port);
    EXPECT_EQ(address->hasExplicitPort(), c.explicitPort);
    EXPECT_EQ(address->urlAuthority(), c.authority);
}

// From the rows: accepted ports are 1 to 65535, and explicitPort is set only when a port was
// typed. Blanks are trimmed only at the ends. A bare IPv6 address is accepted and bracketed in the
// authority. A zone's % is written as %25 there. Any of @, /, ? or # is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, ServerTexts,
    ::testing::Values(AddressCase{"host name", "ftp.example.org", true, "ftp.example.org", 21,
                                  false, "ftp://ftp.example.org:21"},
                      AddressCase{"IPv4 with port", "127.0.0.1:2121", true, "127.0.0.1", 2121, true,
                                  "ftp://127.0.0.1:2121"},
                      AddressCase{"surrounding blanks", "  127.0.0.1  ", true, "127.0.0.1", 21,
                                  false, "ftp://127.0.0.1:21"},
                      AddressCase{"bracketed IPv6", "[::1]", true, "::1", 21, false,
                                  "ftp://[::1]:21"},
                      AddressCase{"bracketed IPv6 with port", "[::1]:2121", true, "::1", 2121, true,
                                  "ftp://[::1]:2121"},
                      AddressCase{"bare IPv6", "::1", true, "::1", 21, false, "ftp://[::1]:21"},
                      AddressCase{"IPv6 with zone", "[fe80::1%eth0]:21", true, "fe80::1%eth0", 21,
                                  true, "ftp://[fe80::1%25eth0]:21"},
                      AddressCase{"empty", "", false, "", 0, false, ""},
                      AddressCase{"blanks only", "   ", false, "", 0, false, ""},
                      AddressCase{"colon without port", "host:", false, "", 0, false, ""},
                      AddressCase{"port zero", "host:0", false, "", 0, false, ""},
                      AddressCase{"port too big", "host:65536", false, "", 0, false, ""},
                      AddressCase{"port with trailing letter", "host:21x", false, "", 0, false, ""},
                      AddressCase{"unclosed bracket", "[::1", false, "", 0, false, ""},
                      AddressCase{"text after bracket", "[::1]x", false, "", 0, false, ""},
                      AddressCase{"empty brackets", "[]:21", false, "", 0, false, ""},
                      // Characters that would reshape the URL handed to libcurl.
                      AddressCase{"user part", "user@host", false, "", 0, false, ""},
                      AddressCase{"path part", "host/path", false, "", 0, false, ""},
                      AddressCase{"query part", "host?x", false, "", 0, false, ""},
                      AddressCase{"fragment part", "host#x", false, "", 0, false, ""},
                      AddressCase{"blank inside", "a host", false, "", 0, false, ""}),
    tarvix::test::LabelName());

// gatewayTarget adds the port only when it was typed or set. The parse default of 2121 alone is
// not enough, and setExplicitPort is what makes ":2121" appear.
TEST(ServerAddress, GatewayTargetKeepsATypedPort) {
    EXPECT_EQ(ServerAddress::parse("127.0.0.1", 21)->gatewayTarget(), "127.0.0.1");
    EXPECT_EQ(ServerAddress::parse("127.0.0.1:2121", 21)->gatewayTarget(), "127.0.0.1:2121");
    EXPECT_EQ(ServerAddress::parse("[::1]:2121", 21)->gatewayTarget(), "[::1]:2121");
    auto withCallPort = ServerAddress::parse("127.0.0.1", 2121);
    withCallPort->setExplicitPort(2121);
    EXPECT_EQ(withCallPort->gatewayTarget(), "127.0.0.1:2121");
}

struct TypedCase {
    const char* label;
    const char* text;
    bool valid;
    // For invalid rows the protocol is a placeholder and is never checked.
    Protocol protocol;
    const char* host;
    std::uint16_t port;
};

// Test output names the row, not its bytes.
void PrintTo(const TypedCase& c, std::ostream* os) {
    *os << c.label;
}

class TypedServerTexts : public ::testing::TestWithParam<TypedCase> {};

TEST_P(TypedServerTexts, ChooseTheProtocolAndItsPort) {
    const auto& c = GetParam();
    // 21 is the default that FTP and ftpes forms fall back to. ftps and sftp choose 990 and 22
    // themselves.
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
    ::testing::Values(
        TypedCase{"plain name is FTP", "ftp.example.org", true, Protocol::Ftp, "ftp.example.org",
                  21},
        TypedCase{"IPv6 with port is FTP", "[::1]:2121", true, Protocol::Ftp, "::1", 2121},
        TypedCase{"ftp URL", "ftp://ftp.example.org", true, Protocol::FtpPlain, "ftp.example.org",
                  21},
        TypedCase{"ftp URL in capitals with port and slash", "FTP://h:2121/", true,
                  Protocol::FtpPlain, "h", 2121},
        TypedCase{"ftpes URL", "ftpes://h", true, Protocol::FtpExplicitTls, "h", 21},
        TypedCase{"ftpes URL IPv6 with port", "ftpes://[::1]:990", true, Protocol::FtpExplicitTls,
                  "::1", 990},
        TypedCase{"ftps URL on 990", "ftps://h", true, Protocol::FtpImplicitTls, "h", 990},
        TypedCase{"ftps URL with port and blanks", "  ftps://h:2990  ", true,
                  Protocol::FtpImplicitTls, "h", 2990},
        TypedCase{"sftp URL on 22", "sftp://h", true, Protocol::Sftp, "h", 22},
        TypedCase{"sftp URL IPv6 with port", "sftp://[::1]:2222", true, Protocol::Sftp, "::1",
                  2222},
        // Nothing may follow the server, and a URL names no user.
        TypedCase{"URL without server", "ftp://", false, Protocol::Ftp, "", 0},
        TypedCase{"URL with path", "ftp://h/pub", false, Protocol::Ftp, "", 0},
        TypedCase{"URL with user", "ftps://user@h", false, Protocol::Ftp, "", 0},
        TypedCase{"URL with blank before server", "ftp:// h", false, Protocol::Ftp, "", 0},
        TypedCase{"http URL", "http://h", false, Protocol::Ftp, "", 0},
        TypedCase{"unknown scheme", "ftpx://h", false, Protocol::Ftp, "", 0}),
    tarvix::test::LabelName());

// Matching is by whole label and ignores letter case, and a trailing dot is allowed. So
// "x.invalid." matches, but "notinvalid" and "invalid.example" do not.
TEST(ServerAddress, ReservedInvalidNamesAreRecognised) {
    for (const char* name : {"no-such-host.invalid", "a.b.INVALID", "invalid", "x.invalid."})
        EXPECT_TRUE(ServerAddress::parse(name, 21)->isReservedInvalidName()) << name;
    for (const char* name : {"invalid.example", "notinvalid", "127.0.0.1", "[::1]"})
        EXPECT_FALSE(ServerAddress::parse(name, 21)->isReservedInvalidName()) << name;
}

}  // namespace
}  // namespace tarvix::net
