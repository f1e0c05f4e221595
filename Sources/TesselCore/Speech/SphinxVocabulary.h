#pragma once

// The words the recogniser searches. The general English model knows some 130,000 spellings;
// its search tree over all of them is most of the decoding time, while speech at a desk rarely
// leaves its most likely ten thousand words. Keeping those (and every word the context phrases
// need) halves the time for the same words on the recognition tests.

#include <QByteArray>
#include <QSet>
#include <QString>

namespace SphinxVocabulary {

// The `count` words the language model in `languageModelFile` rates most likely on their own,
// sentence marks and the unknown word apart. Empty when the model cannot be read.
QSet<QString> mostLikelyWords(const QString &languageModelFile, int count);

// The lines of the pronunciation dictionary `dictionary` (the text of a CMU dictionary file)
// whose word, alternative pronunciations included, is in `words`.
QByteArray dictionaryFor(const QByteArray &dictionary, const QSet<QString> &words);

} // namespace SphinxVocabulary
