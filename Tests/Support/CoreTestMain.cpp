// Test entry point of the lowest floor's tests: a QCoreApplication, which needs no display and
// none of the GUI modules, and private XDG folders.
#include "Support/Logging.h"
#include "Support/TestHome.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (at build time) needs no application.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();

    const TestHome home;
    QCoreApplication app(argc, argv);
    Logging::applyEnvironment();
    return RUN_ALL_TESTS();
}
