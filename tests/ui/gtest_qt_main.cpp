// GoogleTest entry for window tests: one QApplication for the whole run. Listing the tests
// (which CTest does to register each one) needs no application, so no screen either.
#include <gtest/gtest.h>
#include <QApplication>
#include <optional>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::optional<QApplication> app;
    if (!::testing::GTEST_FLAG(list_tests))
        app.emplace(argc, argv);
    return RUN_ALL_TESTS();
}
