// How host keys are named and printed: OpenSSH's spellings, which other tools must find again.
#include "platform/KnownHosts.h"

#include <gtest/gtest.h>

namespace {

using modWinInet::KnownHosts;

TEST(KnownHostsTest, EntryNamesAreSpelledAsOpenSshFilesThem) {
    struct Case {
        const char* host;
        int port;
        const char* entry;
    };
    for (const Case& c :
         {Case{"Example.COM", 22, "example.com"}, Case{"example.com", 2222, "[example.com]:2222"},
          Case{"127.0.0.1", 22, "127.0.0.1"}, Case{"::1", 22, "::1"},
          Case{"::1", 2200, "[::1]:2200"}}) {
        EXPECT_EQ(KnownHosts::entryName(c.host, c.port), c.entry) << c.host << " " << c.port;
    }
}

TEST(KnownHostsTest, KeyTypeAndFingerprintText) {
    const std::string blob =
        std::string("\0\0\0\x0bssh-ed25519\0\0\0\x20", 19) + std::string(32, 'k');
    EXPECT_EQ(KnownHosts::keyTypeName(blob), "ssh-ed25519");
    // A length running past the end names no type.
    EXPECT_EQ(KnownHosts::keyTypeName(std::string("\0\0\0\x40ssh", 7)), "");
    EXPECT_EQ(KnownHosts::keyTypeName(""), "");

    EXPECT_EQ(KnownHosts::base64("f"), "Zg==");
    EXPECT_EQ(KnownHosts::base64("fo"), "Zm8=");
    EXPECT_EQ(KnownHosts::base64("foo"), "Zm9v");
    EXPECT_EQ(KnownHosts::base64(std::string("\xff\xfe\x00", 3)), "//4A");
    // OpenSSH prints SHA-256 fingerprints without the padding.
    EXPECT_EQ(KnownHosts::fingerprint(std::string(32, '\0')),
              "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
}

}  // namespace
