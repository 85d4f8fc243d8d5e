// What the connection log hands on: commands as sent but with the password masked.
#include "platform/api/modWinInet.h"
#include "platform/core/ConnectionLog.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvix::test {
namespace {

using tarvix::net::ConnectionLog;

// The line end is dropped from every logged line. Only a command word equal to PASS or ACCT in any
// case, followed by a space, has the rest of the line replaced by eight asterisks; a bare "PASS",
// "PASSWORD" or PASS as an argument stays as sent.
TEST(ConnectionLog, MasksOnlyTheArgumentsOfPassAndAcct) {
    const struct {
        const char* sent;
        const char* logged;
    } cases[] = {
        {"PASS pw-Tarvix-7\r\n", "PASS ********"},
        {"pass a b c", "pass ********"},
        {"ACCT billing-42\r\n", "ACCT ********"},
        {"PASS \r\n", "PASS ********"},  // even an empty password shows as masked
        {"PASS", "PASS"},
        {"PASV\r\n", "PASV"},
        {"PASSWORD x", "PASSWORD x"},
        {"USER tester\r\n", "USER tester"},
        {"RETR PASS secret", "RETR PASS secret"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConnectionLog::masked(c.sent), c.logged) << c.sent;
}

// Numbers grow with each connection made; a null sink makes on() false and swallows lines, while a
// real sink is called once for each reply.
TEST(ConnectionLog, EveryConnectionGetsItsOwnNumberAndWithoutASinkWritesNothing) {
    int written = 0;
    auto sink = std::make_shared<const tarvix::net::LogSink>(
        [&](const tarvix::net::LogLine&) { ++written; });
    const ConnectionLog first(sink), second(sink), silent(nullptr);
    EXPECT_LT(first.number(), second.number());
    EXPECT_FALSE(silent.on());
    silent.command("PASS x");
    EXPECT_EQ(written, 0);
    first.reply("230 Welcome.\r\n");
    EXPECT_EQ(written, 1);
}

// The option takes a pointer to a LogSink with exactly its size; an empty sink and a null pointer
// with zero length are also accepted.
TEST(ConnectionLog, TheSessionOptionTakesASinkOrNothing) {
    using namespace tarvix::net;
    const HINTERNET session = InternetOpenA("test", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    ASSERT_NE(session, 0u);
    const LogSink sink = [](const LogLine&) {};
    const LogSink empty;
    EXPECT_TRUE(InternetSetOptionA(session, INTERNET_OPTION_TARVIX_LOG, &sink, sizeof sink));
    EXPECT_TRUE(InternetSetOptionA(session, INTERNET_OPTION_TARVIX_LOG, &empty, sizeof empty));
    EXPECT_TRUE(InternetSetOptionA(session, INTERNET_OPTION_TARVIX_LOG, nullptr, 0));
    // A length other than sizeof(LogSink) is refused as ERROR_INVALID_PARAMETER, and a zero handle
    // as ERROR_INVALID_HANDLE.
    EXPECT_FALSE(InternetSetOptionA(session, INTERNET_OPTION_TARVIX_LOG, &sink, 1));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(InternetSetOptionA(0, INTERNET_OPTION_TARVIX_LOG, &sink, sizeof sink));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    InternetCloseHandle(session);
}

}  // namespace
}  // namespace tarvix::test
