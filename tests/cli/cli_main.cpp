// GoogleTest entry for the command line's tests: a core application for QProcess and the
// keyring's calls; no display.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <optional>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::optional<QCoreApplication> app;
    if (!::testing::GTEST_FLAG(list_tests))
        app.emplace(argc, argv);
    return RUN_ALL_TESTS();
}
