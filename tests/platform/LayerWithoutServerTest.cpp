// The layer's rules that need no server: handles, parameters, options and the reply buffer.
#include "platform/api/modWinInet.h"

#include <gtest/gtest.h>

namespace tarvix::net {
namespace {

// Handles a test opened, closed whatever happens.
class OpenHandles {
public:
    // Handles are closed in reverse order of opening, so a connection closes before the session it
    // was opened on.
    ~OpenHandles() {
        for (auto it = handles_.rbegin(); it != handles_.rend(); ++it)
            InternetCloseHandle(*it);
    }
    // A zero handle is not recorded, and the handle is returned unchanged so that an open call can
    // be wrapped in place.
    HINTERNET keep(HINTERNET handle) {
        if (handle)
            handles_.push_back(handle);
        return handle;
    }

private:
    std::vector<HINTERNET> handles_;
};

HINTERNET openDirect(OpenHandles& handles) {
    return handles.keep(
        InternetOpenA("vb wininet", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
}

// Each call is checked with a zero handle and with a value no open call in the test returned.
// SetLastError(0) before each call shows that the call itself set ERROR_INVALID_HANDLE, and that
// the value was not left over from the call before it.
TEST(LayerHandles, EveryCallOnAnUnknownHandleFailsWith6) {
    WIN32_FIND_DATAA data{};
    const HINTERNET unknown = 0x7FFF0001;
    for (HINTERNET h : {HINTERNET(0), unknown}) {
        SetLastError(0);
        EXPECT_EQ(InternetConnectA(h, "127.0.0.1", 0, "u", "p", INTERNET_SERVICE_FTP, 0, 0), 0u);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        SetLastError(0);
        EXPECT_EQ(FtpFindFirstFileA(h, "*.*", &data, 0, 0), 0u);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        SetLastError(0);
        EXPECT_FALSE(InternetFindNextFileA(h, &data));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        SetLastError(0);
        EXPECT_FALSE(FtpSetCurrentDirectoryA(h, "/"));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        SetLastError(0);
        EXPECT_FALSE(FtpGetFileA(h, "a", "/tmp/never-written", 0, 0, FTP_TRANSFER_TYPE_BINARY, 0));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        SetLastError(0);
        EXPECT_FALSE(FtpPutFileA(h, "/etc/hostname", "a", FTP_TRANSFER_TYPE_BINARY, 0));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        SetLastError(0);
        EXPECT_FALSE(InternetCloseHandle(h));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
}

// Handle kinds are checked, not only whether a handle exists: a live session handle passed where a
// connection handle is needed fails just as an unknown handle does.
TEST(LayerHandles, ASessionHandleIsNoConnectionHandle) {
    OpenHandles handles;
    HINTERNET session = openDirect(handles);
    ASSERT_NE(session, 0u);
    WIN32_FIND_DATAA data{};
    EXPECT_EQ(FtpFindFirstFileA(session, "*.*", &data, 0, 0), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(FtpSetCurrentDirectoryA(session, "/"));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(InternetFindNextFileA(session, &data));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// The handle is closed by hand, not through OpenHandles, because this test needs exactly one
// successful close followed by a failing one.
TEST(LayerHandles, ClosingTwiceIsHarmlessAndAClosedHandleIsDead) {
    HINTERNET session = InternetOpenA("vb wininet", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    ASSERT_NE(session, 0u);
    EXPECT_TRUE(InternetCloseHandle(session));
    EXPECT_FALSE(InternetCloseHandle(session));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(InternetConnectA(session, "127.0.0.1", 0, "u", "p", INTERNET_SERVICE_FTP, 0, 0), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // A new handle never reuses a closed one's value.
    HINTERNET next = InternetOpenA("vb wininet", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    EXPECT_NE(next, session);
    InternetCloseHandle(next);
}

// Bad open arguments are refused when the session is opened: an access type the layer does not
// accept, a proxy type with no proxy name, and a proxy name with CR LF in it.
TEST(LayerSession, UnknownAccessTypeOrMissingProxyIsRefused) {
    EXPECT_EQ(InternetOpenA("a", 2, nullptr, nullptr, 0), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(InternetOpenA("a", INTERNET_OPEN_TYPE_PROXY, nullptr, nullptr, 0), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(InternetOpenA("a", INTERNET_OPEN_TYPE_PROXY, "gw\r\nUSER x", nullptr, 0), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// How soon it fails: bench/stop_bench.
TEST(LayerSession, ReservedInvalidNameIsNotResolved) {
    // The ".invalid" top-level name is reserved and never resolves, so the test needs no network
    // to fail at the name lookup.
    OpenHandles handles;
    HINTERNET session = openDirect(handles);
    EXPECT_EQ(InternetConnectA(session, "no-such-host.invalid", 0, "u", "p", INTERNET_SERVICE_FTP,
                               INTERNET_FLAG_PASSIVE, 0),
              0u);
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_NAME_NOT_RESOLVED);
}

// Server texts that cannot name a host, such as one with a port above 65535, are reported as
// unresolved names. A null server and a service other than FTP are reported as parameter errors
// instead.
TEST(LayerSession, UnusableServerTextsFailCleanly) {
    OpenHandles handles;
    HINTERNET session = openDirect(handles);
    for (const char* server : {"", "   ", "host:99999", "a b", "user@host", "[::1"}) {
        EXPECT_EQ(InternetConnectA(session, server, 0, "u", "p", INTERNET_SERVICE_FTP, 0, 0), 0u)
            << server;
        EXPECT_EQ(GetLastError(), ERROR_INTERNET_NAME_NOT_RESOLVED) << server;
    }
    EXPECT_EQ(InternetConnectA(session, nullptr, 0, "u", "p", INTERNET_SERVICE_FTP, 0, 0), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(InternetConnectA(session, "127.0.0.1", 0, "u", "p", 3 /* HTTP */, 0, 0), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// An empty or blank proxy name, unlike a null one, is accepted when the session opens; the failure
// shows up only at connect, as an unresolved name, just as it does for a gateway that does not
// resolve.
TEST(LayerSession, AProxyOfSpacesIsAcceptedButLeadsNowhere) {
    OpenHandles handles;
    for (const char* proxy : {"   ", "", "no-such-gateway.invalid:2121"}) {
        HINTERNET session =
            handles.keep(InternetOpenA("vb wininet", INTERNET_OPEN_TYPE_PROXY, proxy, nullptr, 0));
        ASSERT_NE(session, 0u) << "'" << proxy << "'";
        EXPECT_EQ(InternetConnectA(session, "127.0.0.1", 0, "u", "p", INTERNET_SERVICE_FTP, 0, 0),
                  0u);
        EXPECT_EQ(GetLastError(), ERROR_INTERNET_NAME_NOT_RESOLVED) << "'" << proxy << "'";
    }
}

// The rules shown: an option value of 99 is refused with INVALID_OPTION, the size must be exactly
// sizeof(DWORD) so 2 fails while 4 passes, a null buffer and a zero timeout are refused, and an
// unknown handle gives INVALID_HANDLE.
TEST(LayerOptions, TimeoutsAreSetOnSessionsOnly) {
    OpenHandles handles;
    HINTERNET session = openDirect(handles);
    DWORD ms = 1500;
    EXPECT_TRUE(InternetSetOptionA(session, INTERNET_OPTION_CONNECT_TIMEOUT, &ms, sizeof ms));
    EXPECT_TRUE(InternetSetOptionA(session, INTERNET_OPTION_RECEIVE_TIMEOUT, &ms, sizeof ms));
    EXPECT_FALSE(InternetSetOptionA(session, 99, &ms, sizeof ms));
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_INVALID_OPTION);
    EXPECT_FALSE(InternetSetOptionA(session, INTERNET_OPTION_RECEIVE_TIMEOUT, &ms, 2));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(InternetSetOptionA(session, INTERNET_OPTION_RECEIVE_TIMEOUT, nullptr, 4));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    DWORD zero = 0;
    EXPECT_FALSE(InternetSetOptionA(session, INTERNET_OPTION_RECEIVE_TIMEOUT, &zero, 4));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(InternetSetOptionA(0x7FFF0002, INTERNET_OPTION_RECEIVE_TIMEOUT, &ms, 4));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// The length pointer is required. With no buffer, the call succeeds and overwrites the length,
// which is the first step lastResponse relies on.
TEST(LayerResponseInfo, NeedsALengthAndGivesTheLengthWithoutABuffer) {
    DWORD code = 0;
    EXPECT_FALSE(InternetGetLastResponseInfoA(&code, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    DWORD length = 12345;
    EXPECT_TRUE(InternetGetLastResponseInfoA(&code, nullptr, &length));
    EXPECT_NE(length, 12345u);
}

// No return value is checked for InternetCancelRequests here: calling it on an idle session, on
// zero and on an unknown handle must simply leave things usable. A callback that returns false is
// installed and then cleared with an empty one.
TEST(LayerProgress, CancellingAnIdleHandleIsHarmless) {
    OpenHandles handles;
    HINTERNET session = openDirect(handles);
    InternetCancelRequests(session);
    InternetCancelRequests(0);
    InternetCancelRequests(0x7FFF0003);
    SetThreadProgressCallback([](std::uint64_t, std::uint64_t) { return false; });
    SetThreadProgressCallback({});
    // Nothing was left armed: the session's next call fails for its own reason, not as a
    // cancelled one, and the session still closes.
    EXPECT_EQ(
        InternetConnectA(session, "no-such-host.invalid", 0, "u", "p", INTERNET_SERVICE_FTP, 0, 0),
        0u);
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_NAME_NOT_RESOLVED);
    EXPECT_TRUE(InternetCloseHandle(session));
}

}  // namespace
}  // namespace tarvix::net
