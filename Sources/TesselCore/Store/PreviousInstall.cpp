#include "PreviousInstall.h"

#include "Support/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

namespace PreviousInstall {

namespace {

// Anything at the path, a dangling symbolic link included.
bool exists(const QByteArray &path)
{
    struct stat info
    { };
    return ::lstat(path.constData(), &info) == 0;
}

} // namespace

void migrate()
{
    const QString base = Files::applicationSupportFolder();
    if (base.isEmpty())
        return;
    const QString older = QDir::cleanPath(base + QStringLiteral("/Tessel"));
    const QString current = QDir::cleanPath(base + QStringLiteral("/Parlo"));
    if (older == current)
        return;
    const QByteArray from = QFile::encodeName(older);
    const QByteArray to = QFile::encodeName(current);
    if (!exists(from) || exists(to))
        return;
    // No-replace rename: a current folder that appears meanwhile is never overwritten.
    ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
}

bool leftUserFiles(const QString &dataDirectory)
{
    // What only use leaves: dictations, learned corrections, voice-lab recordings. A start
    // writes an empty history ("\n") and the speech model's download begins while setup is
    // still open, so neither counts; a single record is far longer than a few bytes.
    static const QStringList names {
        QStringLiteral("history.jsonl"), QStringLiteral("feedback.jsonl"),
        QStringLiteral("corrections.json"), QStringLiteral("VoiceLab/manifest.jsonl")};
    const QDir folder(dataDirectory);
    for (const QString &name : names) {
        const QFileInfo file(folder.filePath(name));
        if (file.isFile() && file.size() > 4)
            return true;
    }
    return false;
}

} // namespace PreviousInstall
