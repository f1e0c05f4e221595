#include "Files.h"

#include "Shared/SafeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace Files {

namespace {

// Something at the path (or behind a link) that is not a regular file: a folder, FIFO or device.
bool isSpecial(const QString &path)
{
    struct stat info
    { };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && !S_ISREG(info.st_mode);
}

WriteResult failure(int code)
{
    return {QString::fromLocal8Bit(::strerror(code)), code};
}

// The rename is durable only once the folder's entry is on the disk too. The file is in place
// whatever this answers (some file systems cannot sync a folder).
void syncFolder(const QString &folder)
{
    const int fd
        = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

mode_t modeOf(QFileDevice::Permissions permissions)
{
    constexpr std::pair<QFileDevice::Permission, mode_t> bits[] = {
        {QFileDevice::ReadOwner, S_IRUSR},  {QFileDevice::WriteOwner, S_IWUSR},
        {QFileDevice::ExeOwner, S_IXUSR},   {QFileDevice::ReadGroup, S_IRGRP},
        {QFileDevice::WriteGroup, S_IWGRP}, {QFileDevice::ExeGroup, S_IXGRP},
        {QFileDevice::ReadOther, S_IROTH},  {QFileDevice::WriteOther, S_IWOTH},
        {QFileDevice::ExeOther, S_IXOTH},
    };
    mode_t mode = 0;
    for (const auto &[permission, bit] : bits)
        if (permissions.testFlag(permission))
            mode |= bit;
    return mode;
}

} // namespace

AtomicFile::AtomicFile(const QString &path, QFileDevice::Permissions permissions, Lasting lasting)
    : m_lasting(lasting)
{
    // Written through a link, as the file it names; a link to a device would otherwise have the
    // device replaced.
    if (isSpecial(path)) {
        m_result = {QStringLiteral("Not a regular file"), 0};
        return;
    }
    const QFileInfo info(path);
    m_target = QFile::encodeName(info.isSymLink() && info.exists() ? info.canonicalFilePath()
                                                                   : info.absoluteFilePath());
    struct stat existing
    { };
    const mode_t mode = ::stat(m_target.constData(), &existing) == 0 ? existing.st_mode & 07777
                                                                     : modeOf(permissions);
    // The temporary name is the file's name, a dot and six letters or digits, which
    // removeLeftoverTemporaries knows.
    m_temporary = m_target + ".XXXXXX";
    m_fd = ::mkostemp(m_temporary.data(), O_CLOEXEC);
    if (m_fd < 0) {
        m_temporary.clear();
        m_result = failure(errno);
        return;
    }
    if (::fchmod(m_fd, mode) != 0)
        fail(errno);
}

AtomicFile::~AtomicFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_temporary.isEmpty())
        ::unlink(m_temporary.constData());
}

void AtomicFile::fail(int code)
{
    if (m_result)
        m_result = failure(code);
}

const WriteResult &AtomicFile::write(QByteArrayView data)
{
    if (!m_result)
        return m_result;
    const char *next = data.data();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t written = ::write(m_fd, next, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            fail(written < 0 ? errno : EIO);
            return m_result;
        }
        next += written;
        left -= written;
    }
    return m_result;
}

WriteResult AtomicFile::commit()
{
    if (!m_result)
        return m_result;
    // A file system may take the bytes and find no room for them only when they go to the disk.
    if (m_lasting == Lasting::pastPowerLoss && ::fsync(m_fd) != 0)
        fail(errno);
    if (::close(std::exchange(m_fd, -1)) != 0)
        fail(errno);
    if (m_result && ::rename(m_temporary.constData(), m_target.constData()) != 0)
        fail(errno);
    if (!m_result)
        return m_result;
    m_temporary.clear();
    if (m_lasting == Lasting::pastPowerLoss)
        syncFolder(QFileInfo(QFile::decodeName(m_target)).path());
    return m_result;
}

WriteResult writeAtomically(const QString &path, const QByteArray &data,
                            QFileDevice::Permissions permissions, Lasting lasting)
{
    AtomicFile file(path, permissions, lasting);
    file.write(data);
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
    // Store files and the system's own (the word list): any owner, and a link is followed.
    SafeFile::Read file
        = SafeFile::read(path, QStringLiteral("The file"), {limit, true, SafeFile::Holder::anyone});
    if (!file.ok())
        return fail(file.error);
    return std::move(file.data);
}

std::optional<QString> unreadableReason(const QString &path, qint64 limit)
{
    // A link that leads round in a loop reads as missing to QFileInfo, which would start afresh
    // beside it without a word.
    struct stat info
    { };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 && errno == ELOOP)
        return QStringLiteral("\u201c%1\u201d is a link that leads round in a loop.").arg(path);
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

FolderLock::FolderLock(const QString &folder, Wait wait)
    : m_fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{
    if (m_fd < 0)
        return;
    const int operation = wait == Wait::never ? LOCK_EX | LOCK_NB : LOCK_EX;
    int result = 0;
    while ((result = ::flock(m_fd, operation)) != 0 && errno == EINTR) { }
    m_held = result == 0;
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
