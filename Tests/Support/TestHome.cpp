/*
 * Keeps a test process out of the user's own folders unless told otherwise. The first TestHome
 * built registers itself and points the XDG variables into its temporary folder; the picture
 * lookup uses that folder until the object goes, when QTemporaryDir deletes it. The environment
 * for a child process is built separately and leaves this process's variables alone.
 */
#include "Support/TestHome.h"

#include <QDir>
#include <QFile>

namespace {
// The run's home, made first thing by the entry point; without one, pictures go to a folder of
// their own.
const TestHome *current = nullptr;
} // namespace

TestHome::TestHome() : m_folder(QDir::tempPath() + QStringLiteral("/parlo-test-XXXXXX"))
{
    // A second instance alive at the same time leaves the first one registered for pictures.
    if (!current)
        current = this;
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
        // The XDG rules want XDG_RUNTIME_DIR open to its owner alone, mode 0700.
        QFile::setPermissions(
            path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.insert(QString::fromLatin1(name), path);
    }
    return env;
}

TestHome::~TestHome()
{
    if (current == this)
        current = nullptr;
}

QString TestHome::picturePath(const QString &fileName)
{
    QString folder = qEnvironmentVariable("PARLO_TEST_PICTURES");
    if (folder.isEmpty() && current) {
        folder = current->m_folder.filePath(QStringLiteral("pictures"));
    } else if (folder.isEmpty()) {
        // Static, so later calls land in the same folder, which lasts until the process exits.
        static const QTemporaryDir own(QDir::tempPath() + QStringLiteral("/parlo-pictures-XXXXXX"));
        folder = own.path();
    }
    QDir().mkpath(folder);
    return QDir(folder).filePath(fileName);
}
