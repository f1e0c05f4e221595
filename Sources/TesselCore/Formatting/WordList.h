#pragma once

// The system word list (/usr/share/dict/words), which both prose tidying and insertion read to
// tell ordinary words from names.

#include <QSet>
#include <QString>

namespace WordList {

// The lines of the system word list, letter case as in the file, empty lines dropped. Read once
// on first use; empty when the file cannot be read. Safe from any thread.
const QSet<QString> &system();

// The same reading of any word list file; empty when it cannot be read.
QSet<QString> read(const QString &path);

} // namespace WordList
