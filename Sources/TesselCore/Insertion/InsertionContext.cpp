#include "InsertionContext.h"

#include "Formatting/Lemmatizer.h"
#include "Formatting/WordList.h"
#include "Support/CharacterSet.h"
#include "Support/Regex.h"
#include "Support/Text.h"

#include <algorithm>

namespace InsertionContext {

namespace {

// After one of these the next word attaches without a space.
const CharacterSet &opening()
{
    static const CharacterSet set {u"(", u"[", u"{", u"\u201C", u"\u2018", u"/", u"\\",
                                   u"@", u"#", u"-", u"\u2013", u"\u2014", u"_"};
    return set;
}

enum class MathEnd { none, opening, inlineMath, display };

// What a dollar sign or LaTeX bracket that ends the text is: the close of a formula (it follows
// the formula's last character) or the opening of one (or a currency sign), after which the
// next word attaches.
MathEnd mathEnd(const QString &before)
{
    if (before.endsWith(QLatin1String("\\]")))
        return MathEnd::display;
    if (before.endsWith(QLatin1String("\\)")))
        return MathEnd::inlineMath;
    if (!before.endsWith(u'$') || before.endsWith(QLatin1String("\\$")))
        return MathEnd::none;
    const bool display = before.endsWith(QLatin1String("$$"));
    const qsizetype fence = before.size() - (display ? 2 : 1);
    const bool closes
        = fence > 0 && !before.at(fence - 1).isSpace() && before.at(fence - 1) != u'$';
    if (!closes)
        return MathEnd::opening;
    return display ? MathEnd::display : MathEnd::inlineMath;
}

// A result beginning with one of these attaches to the text before without a space.
const CharacterSet &attaching()
{
    static const CharacterSet set {u".", u",", u";",      u":",      u"!",      u"?", u")",
                                   u"]", u"}", u"\u2019", u"\u201D", u"\u2026", u"%"};
    return set;
}

const CharacterSet &sentenceEnds()
{
    static const CharacterSet set {u".", u"!", u"?", u"\u2026"};
    return set;
}

// Looked through when deciding whether a sentence has ended.
const CharacterSet &closers()
{
    static const CharacterSet set {u"\"", u"'", u"\u201D", u"\u2019", u")", u"]"};
    return set;
}

const QSet<QString> &alwaysCapitalized()
{
    static const QSet<QString> words {
        "Monday",    "Tuesday",  "Wednesday", "Thursday", "Friday",  "Saturday", "Sunday",
        "January",   "February", "March",     "April",    "June",    "July",     "August",
        "September", "October",  "November",  "December", "English", "Spanish",  "French",
        "German",    "Chinese",  "Hebrew",    "Arabic",   "Latin"};
    return words;
}

bool isInvisible(QChar c)
{
    return c == u'\u200B' || c == u'\u200C' || c == u'\u200D' || c == u'\u2060' || c == u'\uFEFF';
}

bool isLineBreak(const QString &character)
{
    return Text::isNewline(Text::firstCodePoint(character));
}

bool isStraightQuote(const QString &character)
{
    return character == u"\"" || character == u"'";
}

// A straight quote at `index` opens a quotation when nothing or a space or opening character
// stands before it.
bool opensQuotation(const QStringList &characters, qsizetype index)
{
    if (index == 0)
        return true;
    const QString &before = characters.at(index - 1);
    return Text::isWhitespace(before) || opening().contains(before);
}

bool needsSpace(const QString &before, const QString &first)
{
    if (before.isEmpty())
        return false;
    const QString last = Text::lastGrapheme(before);
    if (Text::isWhitespace(last))
        return false;
    if (attaching().contains(first))
        return false;
    switch (mathEnd(before)) {
    case MathEnd::opening:
        return false;
    case MathEnd::inlineMath:
    case MathEnd::display:
        // A formula is a word of its own: what follows it is spaced, another formula too.
        return true;
    case MathEnd::none:
        break;
    }
    if (opening().contains(last))
        return false;
    if (isStraightQuote(last)) {
        const QStringList characters = Text::graphemes(before);
        return !opensQuotation(characters, characters.size() - 1);
    }
    return true;
}

// Steps back from `index` over spaces and tabs; -1 when nothing is left.
qsizetype skipSpacesBack(const QStringList &characters, qsizetype index)
{
    while (index >= 0 && (characters.at(index) == u" " || characters.at(index) == u"\t"))
        --index;
    return index;
}

// True when the next word continues a sentence of the text before.
bool sentenceIsUnderWay(const QString &before)
{
    static const Regex marker(
        QStringLiteral("^(#+|>|[-*\\u2022]( \\[[ xX]\\])?|\\d+[.)]|[A-Za-z][.)])$"));
    const QStringList characters = Text::graphemes(before);
    qsizetype index = skipSpacesBack(characters, characters.size() - 1);
    if (index < 0)
        return false;
    // A display formula stands as a block of its own: what follows starts afresh.
    if (mathEnd(before.left(before.size() - (characters.size() - 1 - index))) == MathEnd::display)
        return false;
    QString ch = characters.at(index);
    if (isLineBreak(ch))
        return false;
    if (ch == u"\u201C" || ch == u"\u2018")
        return false;
    if (isStraightQuote(ch) && opensQuotation(characters, index))
        return false;
    while (closers().contains(ch)) {
        index = skipSpacesBack(characters, index - 1);
        if (index < 0)
            return false;
        ch = characters.at(index);
    }
    if (isLineBreak(ch) || sentenceEnds().contains(ch) || ch == u":")
        return false;
    const QString line = Text::trimmed(before.mid(before.lastIndexOf(u'\n') + 1),
                                       Text::TrimSet::horizontalWhitespace);
    return !marker.matchesWhole(line);
}

// The word unit at the start of a text: letters, marks, digits and apostrophes.
QString leadingWord(const QString &text)
{
    QString word;
    for (const QString &character : Text::graphemes(text.left(256))) {
        const char32_t c = Text::firstCodePoint(character);
        if (!Text::isAlphanumeric(c) && c != U'\'' && c != U'\u2019')
            break;
        word += character;
    }
    return word;
}

// Stands in for a name tagger: a name is a word the word list holds only capitalised, or a
// capitalised word that neither the word list nor the dictionary knows as an ordinary word.
bool taggedAsName(const QString &text)
{
    const QString word = leadingWord(text);
    if (word.isEmpty() || !Text::isUppercase(Text::firstGrapheme(word)))
        return false;
    const QSet<QString> &words = WordList::system();
    const QString lower = Text::lower(word);
    if (words.contains(word) && !words.contains(lower))
        return true;
    if (words.contains(word) || words.contains(lower))
        return false;
    // The dictionary lists names with their capital, so only a lower-case form makes the
    // word ordinary.
    const QStringList lemmas = Lemmatizer::lemmas(word);
    return std::none_of(lemmas.cbegin(), lemmas.cend(), [](const QString &lemma) {
        return Text::isLowercase(Text::firstGrapheme(lemma));
    });
}

bool isProperNoun(const QString &word, const QString &text)
{
    const QSet<QString> &words = WordList::system();
    const QString lower = Text::lower(word);
    const bool common = words.contains(lower)
        || (lower.endsWith(u's') && words.contains(lower.chopped(1)))
        || (lower.endsWith(QStringLiteral("es")) && words.contains(lower.chopped(2)));
    const bool listed = words.contains(word);
    if (listed && !common)
        return true;
    if (common && !listed)
        return false;
    return taggedAsName(text);
}

QString lowercasingFirstWord(const QString &text, const QStringList &keeping)
{
    const QStringList characters = Text::graphemes(text.left(256));
    qsizetype length = 0;
    while (length < characters.size()) {
        const QString &c = characters.at(length);
        if (!Text::isLetter(c) && c != u"'" && c != u"\u2019")
            break;
        ++length;
    }
    if (length == 0 || !Text::isUppercase(characters.first()))
        return text;
    const QString word = characters.mid(0, length).join(QString());
    if (word == u"I" || word.startsWith(QStringLiteral("I'")) || word.startsWith(u"I\u2019"))
        return text;
    if (length == 1) {
        if (word != u"A")
            return text;
        const bool article = characters.size() > 2 && characters.at(1) == u" "
            && Text::isLowercase(characters.at(2));
        if (!article)
            return text;
    }
    for (qsizetype i = 1; i < length; ++i) {
        if (Text::isUppercase(characters.at(i)))
            return text;
    }
    if (alwaysCapitalized().contains(word) || keeping.contains(word))
        return text;
    if (isProperNoun(word, text))
        return text;
    return Text::lower(characters.first()) + text.mid(characters.first().size());
}

QString withoutInvisible(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        if (!isInvisible(c))
            result += c;
    }
    return result;
}

} // namespace

InsertionPlan fit(const InsertionPlan &plan, const std::optional<QString> &before, bool changeCase,
                  const QStringList &keeping)
{
    if (!before)
        return plan;
    const QString visible = withoutInvisible(*before);
    if (visible.isEmpty() || plan.steps.isEmpty())
        return plan;
    InsertionPlan fitted = plan;
    const InsertionStep &first = plan.steps.first();
    const auto *paste = first.as<InsertionStep::Paste>();
    if (!paste || paste->text.startsWith(u'<')) {
        if (needsSpace(visible, QStringLiteral("x")))
            fitted.steps.prepend(InsertionStep::paste(QStringLiteral(" ")));
        return fitted;
    }
    fitted.steps.first() = InsertionStep::paste(fit(paste->text, visible, changeCase, keeping));
    return fitted;
}

QString fit(const QString &text, const QString &before, bool changeCase, const QStringList &keeping)
{
    if (text.isEmpty() || Text::isWhitespace(Text::firstGrapheme(text)))
        return text;
    const QString first = Text::firstGrapheme(text);
    QString fitted = text;
    if (changeCase && sentenceIsUnderWay(before))
        fitted = lowercasingFirstWord(fitted, keeping);
    if (needsSpace(before, first))
        fitted.prepend(u' ');
    return fitted;
}

void prepare()
{
    WordList::system();
    taggedAsName(QStringLiteral("Orvina said yes."));
}

} // namespace InsertionContext
