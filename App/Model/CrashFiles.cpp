/*
 * Tells what stands at a path and clears the place when it isn't usable: `look` accepts a regular
 * file owned by this user and renames anything else to a free name that asideName finds beside it.
 * The sentence in the result is empty for the two ordinary answers, nothing and file.
 */
#include "Model/CrashFiles.h"

#include "Support/Logging.h"
#include "Tessel.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace CrashFiles {

namespace {

QString asideName(const QString &path)
{
    QString aside = path + QStringLiteral(".aside");
    // With `running.aside` taken, the next tries are `running.aside-2` and `running.aside-3`. The
    // link test is needed because exists() follows links and is false for a dangling one, which
    // the rename would then replace.
    for (int n = 2; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n)
        aside = path + QStringLiteral(".aside-") + QString::number(n);
    return aside;
}

} // namespace

Look look(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info
    { };
    // ENOENT alone means nothing is there; another error, such as EACCES, gives inTheWay without
    // trying to move anything.
    if (::lstat(name.constData(), &info) != 0)
        return {errno == ENOENT ? Found::nothing : Found::inTheWay,
                errno == ENOENT
                    ? QString()
                    : QStringLiteral("%1 can\u2019t look at \u201c%2\u201d: %3.")
                          .arg(Tessel::name, path, QString::fromLocal8Bit(::strerror(errno)))};
    if (S_ISREG(info.st_mode) && info.st_uid == ::getuid())
        return {Found::file, {}};
    // The rename moves a link itself, never what it leads to.
    const QString aside = asideName(path);
    if (::rename(name.constData(), QFile::encodeName(aside).constData()) != 0) {
        // Taken before the log call, which may change errno.
        const QString why = QString::fromLocal8Bit(::strerror(errno));
        qCWarning(lcAppModel, "Something in place of a crash file could not be moved aside: %s",
                  qUtf8Printable(why));
        return {Found::inTheWay,
                QStringLiteral("Something that is not %1\u2019s own file is at \u201c%2\u201d and "
                               "couldn\u2019t be moved aside (%3), so %1 can\u2019t keep a "
                               "dictation under way if it ends unexpectedly.")
                    .arg(Tessel::name, path, why)};
    }
    qCWarning(lcAppModel, "Something in place of a crash file was moved aside");
    return {Found::movedAside,
            QStringLiteral("Something that is not %1\u2019s own file was at \u201c%2\u201d; %1 "
                           "moved it aside as \u201c%3\u201d and uses the place again.")
                .arg(Tessel::name, path, aside)};
}

} // namespace CrashFiles
