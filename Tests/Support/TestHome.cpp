#include "Support/TestHome.h"

#include <QDir>

TestHome::TestHome() : m_folder(QDir::tempPath() + QStringLiteral("/parlo-test-XXXXXX"))
{
    if (!qEnvironmentVariableIsEmpty("PARLO_TEST_KEEP_XDG"))
        return;
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        const QString path = m_folder.path() + QLatin1Char('/') + QLatin1String(name);
        QDir().mkpath(path);
        qputenv(name, path.toLocal8Bit());
    }
}
