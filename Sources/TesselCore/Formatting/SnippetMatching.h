#pragma once

#include "Snippet.h"

#include <QList>
#include <QString>
#include <optional>

// Whether a whole utterance is the spoken cue of one of the user's snippets. Pure and
// thread-safe.
namespace SnippetMatching {

// The first snippet, in the user's order, whose cue matches the phrase once both are
// normalised; a snippet with an empty text never matches.
std::optional<Snippet> matching(const QString &phrase, const QList<Snippet> &snippets);

// The text lower-cased, split at every character that is neither a letter nor a number, joined
// with single spaces: «Sign-off, please!» → «sign off please».
QString words(const QString &text);

} // namespace SnippetMatching
