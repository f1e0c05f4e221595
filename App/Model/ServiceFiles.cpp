/*
 * Passes the application's file reads and socket questions on to the shared service code.
 */
#include "Model/ServiceFiles.h"

#include "Shared/SafeFile.h"
#include "Shared/ServiceSocket.h"

namespace ServiceFiles {

Read readPrivate(const QString &path, const QString &what, qint64 maximumBytes)
{
    const SafeFile::Read read
        = SafeFile::read(path, what, {maximumBytes, false, SafeFile::Holder::userAlone});
    // `missing` travels beside the error, so a caller can tell an absent file from a refused one.
    return {read.data, read.error, read.missing};
}

QString socketPath(const QString &dataFolder)
{
    return ServiceSocket::path(dataFolder);
}

QString socketProblem(const QString &path)
{
    return ServiceSocket::problem(path);
}

} // namespace ServiceFiles
