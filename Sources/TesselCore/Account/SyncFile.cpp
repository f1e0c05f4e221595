/*
 * Reads, writes and deletes the sync data's files by folder and name, and turns encoding and write
 * failures into a false result plus a log entry or a report to SaveProblems.
 */
#include "SyncFile.h"

#include "Store/SaveProblems.h"
#include "Support/Files.h"
#include "Support/Logging.h"

#include <QDir>
#include <QFile>

namespace SyncFile {

std::optional<QByteArray> readBytes(const QString &directory, const QString &name)
{
    return Files::read(QDir(directory).filePath(name));
}

void warnUnreadable(const char *what)
{
    Logging::warnGivenUp(lcSync(), what);
}

bool save(const QString &directory, const QString &name, const std::function<QByteArray()> &written,
          const char *notSaved, const QString &what)
{
    QByteArray text;
    try {
        // The text is complete before the file is touched, so a failed encoding leaves the old
        // file as it was.
        text = written();
    } catch (const TesselError &) {
        Logging::warnGivenUp(lcSync(), notSaved);
        return false;
    }
    if (const Files::WriteResult result
        = Files::writeAtomically(QDir(directory).filePath(name), text, Files::privateFile);
        !result) {
        SaveProblems::shared().failed(what, result.reason);
        return false;
    }
    // Success is reported under the same `what` as a failure.
    SaveProblems::shared().saved(what);
    return true;
}

void forget(const QString &directory, const QString &name)
{
    // The result is ignored, so a missing file is no error.
    QFile::remove(QDir(directory).filePath(name));
}

} // namespace SyncFile
