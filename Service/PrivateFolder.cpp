/*
 * Makes sure that a folder or file the program keeps for itself belongs to the current user and is
 * closed to others. The three public functions return an empty string when nothing is wrong and
 * otherwise a message for the user, built with the caller's own word for the thing. prepare sees
 * to the folder and makes it if needed, and checkOwnFile sees to one file in it, asking
 * anotherUsersFile for a clearer reason when it cannot be opened.
 */
#include "PrivateFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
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
    // Mode 0755 gives false, 0777 gives true, and 01777, as /tmp has it, gives false because of
    // the sticky bit.
    return (status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (status.st_mode & S_ISVTX) == 0;
}

} // namespace

// The parent is judged before anything is made, then the missing folders are made, and last the
// folder itself is checked, whether it is new or old.
QString prepare(const QString &path, const QString &what)
{
    // Made absolute and freed of ".." and double slashes, so that the walk towards the root below
    // goes up one real name at a time.
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    const QByteArray folder = QFile::encodeName(clean);
    // The folders that are missing, from the one nearest the root: each is made 0700 and
    // checked like one that stood.
    QStringList missing;
    // If only /home stands, /home/a/b gives the list /home/a, /home/a/b. A link to nothing counts
    // as missing here; mkdir then finds the name taken, and the link check below reports it.
    for (QString at = clean; !QFileInfo::exists(at) && at != QLatin1String("/");
         at = QFileInfo(at).absolutePath())
        missing.prepend(at);
    // The folder that already stands: above the first one to be made, or directly above the one
    // asked for.
    const QString parentPath = missing.isEmpty() ? QFileInfo(clean).absolutePath()
                                                 : QFileInfo(missing.front()).absolutePath();
    struct stat status
    { };
    const QByteArray parent = QFile::encodeName(parentPath);
    // The root has no parent to check. This comes before mkdir, so nothing is made inside a folder
    // that is refused.
    if (clean != QLatin1String("/") && ::stat(parent.constData(), &status) == 0
        && openToOthers(status))
        return QStringLiteral("%1 %2 stands in %3, which every user can write and which has no "
                              "sticky bit, so another user could replace it; use a folder of "
                              "your own (set XDG_RUNTIME_DIR or --data)")
            .arg(what, clean, local(parent));
    for (const QString &made : missing) {
        const QByteArray name = QFile::encodeName(made);
        // A name that has appeared in the meantime is no error here.
        if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
            return QStringLiteral("cannot make %1 %2: %3")
                .arg(what, made, QString::fromLocal8Bit(std::strerror(errno)));
    }
    // lstat looks at a link itself, which the owner test below needs; stat would already show its
    // target.
    if (::lstat(folder.constData(), &status) != 0 && ::stat(folder.constData(), &status) != 0)
        return QStringLiteral("cannot read %1 %2: %3")
            .arg(what, clean, QString::fromLocal8Bit(std::strerror(errno)));
    // Another user's link could be pointed elsewhere at any time.
    if (S_ISLNK(status.st_mode) && status.st_uid != ::geteuid())
        return QStringLiteral("%1 %2 is a symbolic link made by uid %3, not by this user "
                              "(uid %4); remove it or use a folder of your own")
            .arg(what, clean)
            .arg(status.st_uid)
            .arg(::geteuid());
    // The user's own link is followed, and status now describes its target, so the tests below
    // judge the real folder.
    if (S_ISLNK(status.st_mode) && ::stat(folder.constData(), &status) != 0)
        return QStringLiteral("%1 %2 is a link to nothing").arg(what, clean);
    if (!S_ISDIR(status.st_mode))
        return QStringLiteral("%1 %2 is not a folder").arg(what, clean);
    // Another user's folder is refused either way; this test and the next only choose the message
    // that fits.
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

// Looks at the name itself, not through a link. An empty result also covers a file that cannot be
// looked at, so it does not prove ownership.
QString anotherUsersFile(const QString &path, const QString &what)
{
    struct stat status
    { };
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || status.st_uid == ::geteuid())
        return {};
    return QStringLiteral("%1 %2 belongs to uid %3, not to this user (uid %4); remove it")
        .arg(what, path)
        .arg(status.st_uid)
        .arg(::geteuid());
}

// With create a missing file is made; without it a missing file is no problem. Call it before the
// file is in use: under POSIX, the close at its end drops the record locks this process holds on
// that file.
QString checkOwnFile(const QString &path, const QString &what, bool create)
{
    const QByteArray name = QFile::encodeName(path);
    // O_NOFOLLOW makes a link fail with ELOOP, and O_NONBLOCK keeps the open from waiting on
    // something like a pipe. A new file gets 0600 from the start, so it is never open to others.
    const int fd
        = ::open(name.constData(),
                 O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
    if (fd < 0) {
        // Saved at once, because the calls below may overwrite errno.
        const int error = errno;
        if (error == ENOENT && !create)
            return {};
        if (error == ELOOP)
            return QStringLiteral("%1 %2 is a symbolic link; remove it").arg(what, path);
        // Naming the other owner helps more than a bare "permission denied".
        if (const QString problem = anotherUsersFile(path, what); !problem.isEmpty())
            return problem;
        return QStringLiteral("cannot open %1 %2: %3")
            .arg(what, path, QString::fromLocal8Bit(std::strerror(error)));
    }
    struct stat status
    { };
    QString problem;
    // Tests the open descriptor, not the path, so the answer is about the very file that was
    // opened even if the name changes. The mode is touched only after the owner is known to be
    // right: 0644 has bits in 077 and becomes 0600, while 0600 is left alone. The chain keeps the
    // first problem and lets every case reach the close.
    if (::fstat(fd, &status) != 0)
        problem = QStringLiteral("cannot read %1 %2: %3")
                      .arg(what, path, QString::fromLocal8Bit(std::strerror(errno)));
    else if (!S_ISREG(status.st_mode))
        problem = QStringLiteral("%1 %2 is not a regular file").arg(what, path);
    else if (status.st_uid != ::geteuid())
        problem = QStringLiteral("%1 %2 belongs to uid %3, not to this user (uid %4); another "
                                 "user could read or change it: remove it")
                      .arg(what, path)
                      .arg(status.st_uid)
                      .arg(::geteuid());
    else if ((status.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0)
        problem = QStringLiteral("cannot make %1 %2 private: %3")
                      .arg(what, path, QString::fromLocal8Bit(std::strerror(errno)));
    ::close(fd);
    return problem;
}

} // namespace PrivateFolder
