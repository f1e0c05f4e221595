// Test entry point: a QApplication on the platform the environment names (offscreen without a
// display), and private XDG folders so that no test reads or writes the user's own settings,
// data or caches.
#include "Support/Logging.h"

#include <QApplication>
#include <QTemporaryDir>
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
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/parlo-test-XXXXXX"));
    if (qEnvironmentVariableIsEmpty("PARLO_TEST_KEEP_XDG")) {
        for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
            const QString path = home.path() + QLatin1Char('/') + QLatin1String(name);
            QDir().mkpath(path);
            qputenv(name, path.toLocal8Bit());
        }
    }
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    Logging::applyEnvironment();
    return RUN_ALL_TESTS();
}
