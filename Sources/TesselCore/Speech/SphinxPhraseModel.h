#pragma once

// A small language model of the context phrases, in the ARPA text format PocketSphinx reads.
// Each phrase is one sentence: a bigram model with absolute discounting that backs off to the
// phrases' unigrams. Mixed with the general model, it raises the odds of the phrases' words and
// of their order without shutting out other speech.

#include <QString>
#include <QStringList>
#include <functional>

namespace SphinxPhraseModel {

// The lower-case words of `phrase`, split at white space.
QStringList words(const QString &phrase);

// The ARPA text for `phrases`; words that `isKnown` rejects (the recogniser cannot pronounce
// them) are left out and break their phrase in two. Empty when no known word is left.
QString arpa(const QStringList &phrases, const std::function<bool(const QString &)> &isKnown);

} // namespace SphinxPhraseModel
