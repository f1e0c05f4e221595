// Test entry point: a QApplication on the platform the environment names, and private XDG
// folders so that no test reads or writes the user's own settings, data or caches.
#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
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
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
