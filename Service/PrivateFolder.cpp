#include "PrivateFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace PrivateFolder {

namespace {

QString local(const QByteArray &path)
{
    return QString::fromLocal8Bit(path);
}

// Others may add, remove and rename names in it: written by group or others, no sticky bit.
bool openToOthers(const struct stat &status)
{
    return (status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (status.st_mode & S_ISVTX) == 0;
}

} // namespace

QString prepare(const QString &path, const QString &what)
{
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    const QByteArray folder = QFile::encodeName(clean);
    // The folders that are missing, from the one nearest the root: each is made 0700 and
    // checked like one that stood.
    QStringList missing;
    for (QString at = clean; !QFileInfo::exists(at) && at != QLatin1String("/");
         at = QFileInfo(at).absolutePath())
        missing.prepend(at);
    const QString parentPath = missing.isEmpty() ? QFileInfo(clean).absolutePath()
                                                 : QFileInfo(missing.front()).absolutePath();
    struct stat status
    { };
    const QByteArray parent = QFile::encodeName(parentPath);
    if (clean != QLatin1String("/") && ::stat(parent.constData(), &status) == 0
        && openToOthers(status))
        return QStringLiteral("%1 %2 stands in %3, which every user can write and which has no "
                              "sticky bit, so another user could replace it; use a folder of "
                              "your own (set XDG_RUNTIME_DIR or --data)")
            .arg(what, clean, local(parent));
    for (const QString &made : missing) {
        const QByteArray name = QFile::encodeName(made);
        if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
            return QStringLiteral("cannot make %1 %2: %3")
                .arg(what, made, QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (::lstat(folder.constData(), &status) != 0 && ::stat(folder.constData(), &status) != 0)
        return QStringLiteral("cannot read %1 %2: %3")
            .arg(what, clean, QString::fromLocal8Bit(std::strerror(errno)));
    if (S_ISLNK(status.st_mode) && ::stat(folder.constData(), &status) != 0)
        return QStringLiteral("%1 %2 is a link to nothing").arg(what, clean);
    if (!S_ISDIR(status.st_mode))
        return QStringLiteral("%1 %2 is not a folder").arg(what, clean);
    if (status.st_uid != ::geteuid() && ::access(folder.constData(), W_OK) != 0)
        return QStringLiteral("%1 %2 cannot be written (permission denied): it belongs to uid %3")
            .arg(what, clean)
            .arg(status.st_uid);
    if (status.st_uid != ::geteuid())
        return QStringLiteral("%1 %2 belongs to uid %3, not to this user (uid %4); remove it or "
                              "use a folder of your own")
            .arg(what, clean)
            .arg(status.st_uid)
            .arg(::geteuid());
    if (openToOthers(status))
        return QStringLiteral("%1 %2 can be written by other users and has no sticky bit; "
                              "close it (chmod go-w) or use a folder of your own")
            .arg(what, clean);
    return {};
}

} // namespace PrivateFolder
