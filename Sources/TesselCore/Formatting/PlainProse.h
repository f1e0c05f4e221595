#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

// Tidies spoken prose without a language model and judges how mathematical a transcript is.
// Pure apart from the one-time tables (the word tables, the system word list and the lemma
// dictionary); safe from any thread.
namespace PlainProse {

// The ready prose of a transcript that may skip the formatter, or nothing when it needs it.
std::optional<QString> text(const QString &transcript, bool cleanUp);

// Spoken addresses and commands carried out, the first letter capitalised, a final full stop.
QString tidy(const QString &transcript);

// Spoken e-mail addresses ("jane dot doe at gmail dot com") and domains written out.
QString joiningSpokenAddresses(const QString &text);

// Spoken line, paragraph, question and exclamation marks and parentheses carried out.
QString applyingSpokenCommands(const QString &text);

bool mightBeMath(const QString &text);
bool surelyMath(const QString &text);
// Plain prose that needs neither mathematics nor clean-up from the formatter.
bool needsNoFormatting(const QString &text);

// The word, its lemma or its stem without a common suffix is in the system word list.
bool isOrdinaryWord(const QString &word);
// The same against a given word list.
bool isOrdinaryWord(const QString &word, const QSet<QString> &wordList);

// The text lower-cased and split at every character that is neither a letter nor the straight
// apostrophe; empty pieces dropped.
QStringList words(const QString &text);

const QSet<QString> &numberWords();
const QSet<QString> &disfluencies();
const QSet<QString> &strongMathWords();
const QSet<QString> &everydayMathWords();
const QSet<QString> &notMailboxes();
const QSet<QString> &mailProviders();
const QSet<QString> &commands();
const QSet<QString> &spokenPunctuationWords();
const QSet<QString> &listMarkers();

} // namespace PlainProse
