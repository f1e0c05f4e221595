#pragma once

// Reading a small file of the service's folder or configuration without trusting what stands
// at its path: opened without blocking (a FIFO or a device never holds the service), a symbolic
// link refused where the folder is the service's own, then checked to be a regular file of this
// user, of a bounded size (and readable by no one else where it holds a secret). Anything else
// is refused with a sentence that names the file.

#include <QByteArray>
#include <QString>

namespace SafeFile {

struct Rules
{
    qint64 maximumBytes = 64 * 1024;
    bool followLinks = false; // a path the user named on the command line may be a link
    bool privateToOwner = false; // no access for group or others (secrets)
};

struct Read
{
    QByteArray data;
    QString error; // empty when read
    bool missing = false; // nothing at the path (error says so too)
    bool ok() const { return error.isEmpty(); }
};

// `what` names the file in the sentence, e.g. "the configuration file".
Read read(const QString &path, const QString &what, const Rules &rules);

} // namespace SafeFile
