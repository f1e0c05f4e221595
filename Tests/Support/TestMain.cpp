// Test entry point: a QApplication on the platform the environment names (offscreen without a
// display), and private XDG folders so that no test reads or writes the user's own settings,
// data or caches.
#include "Platform/MathImageClient.h"
#include "Support/Logging.h"
#include "Support/TestHome.h"

#include <QApplication>
#include <cstring>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (at build time) needs no application and no display.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt WebEngine refuses to start as root with its sandbox; tests only, never the application.
    // (CTest sets it too; this serves test binaries started by hand.)
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    const TestHome home;
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    Logging::applyEnvironment();
    MathImageClient::useProgram(QStringLiteral(PARLO_FORMULAS_EXECUTABLE));
    return RUN_ALL_TESTS();
}
