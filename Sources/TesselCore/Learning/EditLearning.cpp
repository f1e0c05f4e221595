/*
 * Works out which words, names and formulas an edit introduced. lesson() first compares the math
 * bodies of both texts, then blanks the math out and walks the edited prose token by token,
 * dropping words that were already there, already known or ordinary. A capitalised survivor is
 * widened by namePhrase() to the name around it, using the joining and sentence-start flags that
 * tokens() sets from the characters between words.
 */
#include "EditLearning.h"

#include "Formatting/PlainProse.h"
#include "Support/Regex.h"
#include "Support/Text.h"

#include <algorithm>

namespace EditLearning {

namespace {

// Four alternatives, tried in order: "$$…$$", "$…$", "\(…\)", "\[…\]", each with a lazy,
// non-empty body. The removing form keeps "." off line breaks; the listing form captures each
// body and lets "." cross them.
const Regex &removingPattern()
{
    // "$$" has to be tried before "$": on "$$x$$" the single-dollar form would match "$$x$" and
    // leave a stray "$" in the prose.
    static const Regex pattern(
        QStringLiteral(R"re(\$\$.+?\$\$|\$.+?\$|\\\(.+?\\\)|\\\[.+?\\\])re"));
    return pattern;
}

const Regex &listingPattern()
{
    static const Regex pattern(
        QStringLiteral(R"re((?s)\$\$(.+?)\$\$|\$(.+?)\$|\\\((.+?)\\\)|\\\[(.+?)\\\])re"));
    return pattern;
}

bool isWordCharacter(const QString &character)
{
    return Text::isLetter(character) || Text::isNumber(character) || character == u"'"
        || character == u"-";
}

bool isLearnableCharacter(const QString &character)
{
    return Text::isLetter(character) || character == u"'" || character == u"-";
}

bool startsUpperCase(const QString &word)
{
    return !word.isEmpty() && Text::isUppercase(Text::firstGrapheme(word));
}

// The pronoun "I" is always capitalised, so it must not glue itself to a neighbouring name.
bool continuesName(const QString &word)
{
    return startsUpperCase(word) && word != u"I";
}

bool endsSentence(const QString &character)
{
    return character == u"." || character == u"!" || character == u"?" || character == u"\n"
        || character == u":";
}

} // namespace

QList<Token> tokens(const QString &text)
{
    QList<Token> list;
    QString word;
    QStringList gap;
    const auto flush = [&] {
        // The gap is kept when there is no word to end, so a run of separators builds up until the
        // next word. In "Hi. Anna Kovac" the gap before "Anna" is "." and " ": it starts a
        // sentence and is not joined, while "Kovac" is joined.
        if (word.isEmpty())
            return;
        Token token;
        token.word = word;
        token.joinedToPrevious = !list.isEmpty() && !gap.isEmpty()
            && std::all_of(gap.cbegin(), gap.cend(), [](const QString &c) { return c == u" "; });
        token.startsSentence
            = list.isEmpty() || std::any_of(gap.cbegin(), gap.cend(), endsSentence);
        list.append(token);
        word.clear();
        gap.clear();
    };
    for (const QString &character : Text::graphemes(text)) {
        if (isWordCharacter(character)) {
            word += character;
        } else {
            flush();
            gap.append(character);
        }
    }
    flush();
    return list;
}

QStringList words(const QString &text)
{
    QStringList result;
    QString word;
    for (const QString &character : Text::graphemes(text)) {
        if (isWordCharacter(character)) {
            word += character;
        } else if (!word.isEmpty()) {
            result.append(word);
            word.clear();
        }
    }
    if (!word.isEmpty())
        result.append(word);
    return result;
}

QStringList mathSpans(const QString &text)
{
    QStringList spans;
    for (const RegexMatch &match : listingPattern().allMatches(text)) {
        // One group takes part in each match, the one for the delimiters that matched. Since just
        // the body is kept, without spaces, turning "$x + 1$" into "\(x+1\)" counts as no change.
        for (int group = 1; group <= 4; ++group) {
            if (match.range(group).isValid()) {
                spans.append(match.captured(group).remove(u' '));
                break;
            }
        }
    }
    return spans;
}

std::optional<QString> namePhrase(qsizetype index, const QList<Token> &tokens,
                                  const QSet<QString> &wordsBefore)
{
    if (index < 0 || index >= tokens.size())
        return std::nullopt;
    // Grow the run both ways from the token; anything but plain spaces between two words, such as
    // a comma, stops it.
    qsizetype start = index;
    while (start > 0 && tokens[start].joinedToPrevious && continuesName(tokens[start - 1].word))
        --start;
    qsizetype end = index;
    while (end + 1 < tokens.size() && tokens[end + 1].joinedToPrevious
           && continuesName(tokens[end + 1].word))
        ++end;
    // A capitalised word that only starts a sentence is not part of the name.
    qsizetype first = start;
    while (first < index && tokens[first].startsSentence
           && (wordsBefore.contains(tokens[first].word)
               || PlainProse::isOrdinaryWord(Text::lower(tokens[first].word))))
        ++first;
    // Both ends are inclusive, so this lets through two to four words. In "Yesterday Anna Kovac
    // called", with "yesterday" an ordinary word, the run 0..2 shrinks to 1..2 and gives "Anna
    // Kovac".
    if (first >= end || end - first > 3)
        return std::nullopt;
    QStringList parts;
    for (qsizetype i = first; i <= end; ++i)
        parts.append(tokens[i].word);
    return parts.join(u' ');
}

EditLesson lesson(const QString &original, const QString &edited, const QStringList &knownWords)
{
    const QString e = Text::trimmed(edited);
    if (e.isEmpty() || e == Text::trimmed(original))
        return {};

    EditLesson result;
    result.savesCorrection = mathSpans(original) != mathSpans(e);

    // A space takes the place of each formula, so the words on either side do not run together.
    const QString proseBefore = removingPattern().replaceAll(original, QStringLiteral(" "));
    const QString proseAfter = removingPattern().replaceAll(e, QStringLiteral(" "));
    const QStringList beforeList = words(proseBefore);
    const QSet<QString> wordsBefore(beforeList.cbegin(), beforeList.cend());
    const QSet<QString> known(knownWords.cbegin(), knownWords.cend());

    const QList<Token> after = tokens(proseAfter);
    for (qsizetype i = 0; i < after.size(); ++i) {
        const QString &w = after[i].word;
        if (wordsBefore.contains(w) || known.contains(w))
            continue;
        // Counted in graphemes, so a letter with combining marks is still one character and too
        // short to learn.
        const QStringList characters = Text::graphemes(w);
        if (characters.size() < 2)
            continue;
        // Digits are word characters but not learnable ones, so a token like "B12" is skipped
        // whole.
        if (!std::all_of(characters.cbegin(), characters.cend(), isLearnableCharacter))
            continue;
        if (PlainProse::isOrdinaryWord(Text::lower(w)))
            continue;
        QString candidate = w;
        if (startsUpperCase(w)) {
            // The single word stays the candidate when there is no phrase, or when the phrase
            // already stood in the old prose or is known.
            const auto phrase = namePhrase(i, after, wordsBefore);
            if (phrase && !proseBefore.contains(*phrase) && !known.contains(*phrase))
                candidate = *phrase;
        } else if (PlainProse::isOrdinaryWord(w)) {
            continue;
        }
        // Each new word of one name yields the same phrase, so "Anna Kovac" would otherwise be
        // added twice.
        if (!result.newWords.contains(candidate))
            result.newWords.append(candidate);
    }
    return result;
}

} // namespace EditLearning
