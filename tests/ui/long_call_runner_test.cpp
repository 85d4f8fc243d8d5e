// The long-call runner: the callable's own result, its call record carried to the waiting
// thread in one piece, and no second run while one waits.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "main/LongCallRunner.h"
#include "support/ScriptedFtpServer.h"
#include "ui/ProgressDialogWatcher.h"

using namespace tarvix::ui;

using namespace tarvix::net;

namespace {

std::string lastReplyText() {
    DWORD code = 0;
    DWORD length = 0;
    InternetGetLastResponseInfoA(&code, nullptr, &length);
    std::string buffer(length + 1, '\0');
    InternetGetLastResponseInfoA(&code, buffer.data(), &length);
    return buffer.c_str();
}

TEST(LongCallRunnerTest, ReturnsTheCallsOwnResultAndCarriesItsRecord) {
    QWidget window;
    LongCallRunner runner(&window);
    const std::thread::id here = std::this_thread::get_id();
    std::thread::id ranOn;
    const std::string text = runner.run(QString(), [&] {
        ranOn = std::this_thread::get_id();
        SetThreadCallRecord({ERROR_INTERNET_EXTENDED_ERROR, 550, "550 Not here."});
        return std::string("typed");
    });
    EXPECT_EQ(text, "typed");
    EXPECT_NE(ranOn, here);
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_EXTENDED_ERROR);
    EXPECT_EQ(lastReplyText(), "550 Not here.");

    // A slow call too (it goes through the event loop), and a call leaves no earlier call's
    // record behind on the worker.
    const BOOL slow = runner.run(QString(), [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return BOOL(1);
    });
    EXPECT_EQ(slow, 1);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(lastReplyText(), "");
}

TEST(LongCallRunnerTest, ARunStartedWhileAnotherWaitsIsRefused) {
    QWidget window;
    LongCallRunner runner(&window);
    std::atomic<bool> release{false};
    bool innerCalled = false;
    HINTERNET innerResult = 99;
    DWORD innerError = 0;
    QTimer::singleShot(50, &window, [&] {
        innerResult = runner.run(QString(), [&] {
            innerCalled = true;
            return HINTERNET(7);
        });
        innerError = GetLastError();
        release = true;
    });
    const int outer = runner.run(QString(), [&] {
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return 42;
    });
    EXPECT_EQ(outer, 42);
    EXPECT_FALSE(innerCalled);
    EXPECT_EQ(innerResult, 0u);
    EXPECT_EQ(innerError, LongCallRunner::kBusyError);
    EXPECT_FALSE(runner.busy());
}

// Cancel asks the layer itself to stop, rather than waiting for the call's next progress
// report: a call whose progress never says stop ends all the same.
TEST(LongCallRunnerTest, CancelStopsTheCallThroughTheLayer) {
    auto server = tarvix::test::ScriptedFtpServer::start("stall-data");
    const HINTERNET session =
        InternetOpenA("vb wininet", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    ASSERT_NE(session, 0u);
    // Without the cancel, the stall ends as a timeout instead.
    const DWORD receiveMs = 5000;
    InternetSetOptionA(session, INTERNET_OPTION_RECEIVE_TIMEOUT, &receiveMs, sizeof receiveMs);
    const HINTERNET connection =
        InternetConnectA(session, server->address().c_str(), INTERNET_INVALID_PORT_NUMBER, "tester",
                         "secret", INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0);
    ASSERT_NE(connection, 0u);
    QTemporaryDir local;
    const QByteArray target = (local.path() + QStringLiteral("/hello.txt")).toUtf8();

    QWidget window;
    LongCallRunner runner(&window, [session] { return session; });
    runner.setDialogDelayMs(0);
    ProgressDialogWatcher progress;
    progress.cancelOnShow(QString());
    const BOOL ok = runner.run(QStringLiteral("Downloading"), [&] {
        SetThreadProgressCallback([](std::uint64_t, std::uint64_t) { return true; });
        return FtpGetFileA(connection, "hello.txt", target.constData(), 0, 0,
                           FTP_TRANSFER_TYPE_BINARY, 0);
    });
    EXPECT_FALSE(ok);
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_OPERATION_CANCELLED);
    EXPECT_EQ(progress.shown(), 1);
    InternetCloseHandle(session);
}

}  // namespace
