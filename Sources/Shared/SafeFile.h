#pragma once

// Reading a small file without trusting what stands at its path, by one set of rules for the
// application, its core and its service: opened without blocking (a FIFO or a device never holds
// the reader), a symbolic link refused unless the user named the path, then checked to be a
// regular file within a bound and, as the rules ask, of this user and closed to others. Never more
// than the bound is read, however the file changes meanwhile, and a failed read is a refusal,
// never a shorter file. Anything else is refused with a sentence that names the file.

#include <QByteArray>
#include <QString>

namespace SafeFile {

// Whose the file must be, and what others may do with it.
enum class Holder {
    anyone, // any owner, any mode: the system's files (the word list) and the stores'
    user, // this user's: a file the user gave the program (its configuration)
    userWritesAlone, // this user's, written by no one else: a file that may name a secret (".env")
    userAlone, // this user's, read by no one else: a secret (chmod 600)
};

struct Rules
{
    qint64 maximumBytes = 64 * 1024;
    bool followLinks = false; // a path the user named on the command line may be a link
    Holder holder = Holder::user;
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
