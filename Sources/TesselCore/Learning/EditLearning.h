#pragma once

#include "Learning/EditLesson.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

// Compares a produced text with the user's version of it. Pure functions: no state, no files
// (apart from the one-time word list and lemma dictionary behind the ordinary-word test).
//
// Characters are user-perceived characters (grapheme clusters), so a CR LF pair is one
// character. Word characters are letters, numbers, "'" (U+0027 only) and "-".
namespace EditLearning {

struct Token
{
    QString word {};
    bool joinedToPrevious = false; // only plain spaces (U+0020) since the previous word
    bool startsSentence = false; // first word, or ".", "!", "?", line feed or ":" before it

    bool operator==(const Token &) const = default;
};

EditLesson lesson(const QString &original, const QString &edited, const QStringList &knownWords);

// Maximal runs of word characters, in order.
QStringList words(const QString &text);
QList<Token> tokens(const QString &text);
// The bodies of the "$$", "$", "\(…\)" and "\[…\]" spans, in order, without their spaces.
QStringList mathSpans(const QString &text);
// The run of two to four joined capitalised words around the token at `index`, less the
// sentence-initial words that are only capitalised because they start a sentence.
std::optional<QString> namePhrase(qsizetype index, const QList<Token> &tokens,
                                  const QSet<QString> &wordsBefore);

} // namespace EditLearning
