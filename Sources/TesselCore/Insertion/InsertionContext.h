#pragma once

#include <QSet>
#include <QString>

namespace InsertionContext {

// The lines of the system word list (/usr/share/dict/words), letter case as in the file, empty
// lines dropped. Read once on first use; empty when the file cannot be read. Safe from any
// thread.
const QSet<QString> &wordList();

// The same reading of any word list file; empty when it cannot be read.
QSet<QString> readWordList(const QString &path);

} // namespace InsertionContext
