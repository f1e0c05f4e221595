#include "Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Files {

namespace {

// Something at the path (or behind a link) that is not a regular file: a folder, FIFO or device.
bool isSpecial(const QString &path)
{
    struct stat info
    { };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && !S_ISREG(info.st_mode);
}

} // namespace

bool writeAtomically(const QString &path, const QByteArray &data,
                     QFileDevice::Permissions permissions)
{
    // The atomic writer follows links: a link to a device would have it replace the device.
    if (isSpecial(path))
        return false;
    const bool existed = QFileInfo::exists(path);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (!existed)
        file.setPermissions(permissions);
    if (file.write(data) != data.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

namespace {

QString tooLarge(const QString &path, qint64 limit)
{
    return QStringLiteral("\u201c%1\u201d is larger than %2 bytes.").arg(path).arg(limit);
}

} // namespace

std::optional<QByteArray> read(const QString &path, QString *error, qint64 limit)
{
    const auto fail = [&](const QString &reason) -> std::optional<QByteArray> {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    if (path.startsWith(QLatin1Char(':'))) {
        // Qt resources live in the executable, not on disk.
        QFile resource(path);
        if (!resource.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("\u201c%1\u201d cannot be opened.").arg(path));
        if (resource.size() > limit)
            return fail(tooLarge(path, limit));
        return resource.readAll();
    }
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer forever.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail(QStringLiteral("\u201c%1\u201d cannot be opened: %2")
                        .arg(path, QString::fromLocal8Bit(::strerror(errno))));
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail(QStringLiteral("\u201c%1\u201d cannot be opened.").arg(path));
    }
    struct stat info
    { };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return fail(QStringLiteral("\u201c%1\u201d is not a regular file.").arg(path));
    if (info.st_size > limit)
        return fail(tooLarge(path, limit));
    // A regular file never blocks; back to blocking reads so that the read takes it whole.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The file may have grown since fstat: read on to its end, at most one byte past the limit.
    QByteArray data = file.read(qint64(info.st_size) + 1);
    while (data.size() <= limit && file.error() == QFileDevice::NoError) {
        const QByteArray more = file.read(std::min<qint64>(1 << 20, limit + 1 - data.size()));
        if (more.isEmpty())
            break;
        data += more;
    }
    if (file.error() != QFileDevice::NoError)
        return fail(QStringLiteral("\u201c%1\u201d cannot be read.").arg(path));
    if (data.size() > limit)
        return fail(tooLarge(path, limit));
    return data;
}

std::optional<QString> unreadableReason(const QString &path, qint64 limit)
{
    if (isSpecial(path))
        return QStringLiteral("\u201c%1\u201d is not a regular file.").arg(path);
    if (QFileInfo(path).size() > limit)
        return tooLarge(path, limit);
    return std::nullopt;
}

void removeLeftoverTemporaries(const QString &path)
{
    const QFileInfo info(path);
    // The atomic writer's temporary files are the file's name, a dot and six letters or digits.
    const QString prefix = info.fileName() + QLatin1Char('.');
    const QDir folder = info.dir();
    for (const QString &name : folder.entryList({prefix + QStringLiteral("??????")},
                                                QDir::Files | QDir::Hidden | QDir::System)) {
        const QStringView suffix = QStringView(name).mid(prefix.size());
        if (std::all_of(suffix.begin(), suffix.end(),
                        [](QChar c) { return c.isLetterOrNumber() && c.unicode() < 128; }))
            QFile::remove(folder.filePath(name));
    }
}

FolderLock::FolderLock(const QString &folder)
    : m_fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{
    if (m_fd < 0)
        return;
    while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) { }
}

FolderLock::~FolderLock()
{
    if (m_fd >= 0)
        ::close(m_fd); // closing releases the lock
}

bool ensureFolder(const QString &path, QFileDevice::Permissions permissions)
{
    if (QFileInfo(path).isDir())
        return true;
    QDir dir;
    if (!dir.mkpath(path))
        return false;
    QFile::setPermissions(path, permissions);
    return true;
}

QString applicationSupportFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString cachesFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
}

QString preferencesFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

} // namespace Files
