#include "Support/TestHome.h"

#include <QDir>
#include <QFile>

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

QProcessEnvironment privateHomeEnvironment(const QTemporaryDir &root)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                             "XDG_RUNTIME_DIR", "PARLO_DATA_DIR"}) {
        const QString path = root.filePath(QString::fromLatin1(name));
        QDir().mkpath(path);
        QFile::setPermissions(
            path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.insert(QString::fromLatin1(name), path);
    }
    return env;
}
