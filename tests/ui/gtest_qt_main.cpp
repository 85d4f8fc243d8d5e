// GoogleTest entry for window tests: one QApplication for the whole run. Listing the tests
// (which CTest does to register each one) needs no application, so no screen either.
#include <gtest/gtest.h>
#include <QApplication>
#include <QByteArray>
#include <QTemporaryDir>
#include <cstdlib>
#include <optional>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // What the window keeps (sites, recent servers, the transfer queue, settings) goes into
    // folders of this run's own, never the user's, and never shared with a test running beside
    // it. A wrapper that made its own folders says so.
    std::optional<QTemporaryDir> xdg;
    if (!std::getenv("TARVIX_TEST_OWN_XDG")) {
        xdg.emplace();
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
            const QByteArray path =
                (xdg->path() + QLatin1Char('/') + QLatin1String(name)).toLocal8Bit();
            ::setenv(name, path.constData(), 1);
        }
    }
    std::optional<QApplication> app;
    if (!::testing::GTEST_FLAG(list_tests))
        app.emplace(argc, argv);
    return RUN_ALL_TESTS();
}
