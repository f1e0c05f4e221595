#pragma once

#include <QString>
#include <QStringList>

// Dictionary forms of English words, from hunspell's en_US dictionary
// (/usr/share/hunspell/en_US.aff and .dic), loaded once on first use. A missing dictionary gives
// no forms. Safe from any thread.
namespace Lemmatizer {

// The dictionary forms of the word at the start of the text ("studies" → "study",
// "going" → "going", "go"); empty when the dictionary knows none or is missing.
QStringList lemmas(const QString &text);

} // namespace Lemmatizer
