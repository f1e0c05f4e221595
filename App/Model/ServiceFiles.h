#pragma once

// The files and the socket of the built-in service, as the application reads them, by the rules
// the service reads them with (Shared/SafeFile, Shared/ServiceSocket): each file opened without
// blocking and without following a link, checked to be a regular file of this user, readable by
// no one else, of a bounded size, and refused otherwise with a sentence that names it; the
// socket's path worked out from the data folder as the service works it out, and trusted only in
// a folder of this user's alone.

#include <QByteArray>
#include <QString>

namespace ServiceFiles {

struct Read
{
    QByteArray data;
    QString error; // empty when read
    bool missing = false;
};

Read readPrivate(const QString &path, const QString &what, qint64 maximumBytes);

// The socket of the service on `dataFolder`.
QString socketPath(const QString &dataFolder);
// Why a service socket at `path` is not to be trusted (not a socket, or its folder open to
// others or someone else's); empty when it is this user's alone.
QString socketProblem(const QString &path);

} // namespace ServiceFiles
