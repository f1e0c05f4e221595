/*
 * Decides whether a spoken transcript can go out as prose without the formatter, and tidies it if
 * so. The judging functions look at raw characters first and then at the lower-case words from
 * words(), which they compare with the tables below; table entries must therefore be lower case,
 * with single spaces inside phrases. Tidying works on the text itself: it joins addresses, carries
 * out spoken commands, then sets the first capital and the final full stop. The tables and
 * patterns are function-local statics, built on first use and only read afterwards.
 */
#include "PlainProse.h"

#include "Formatting/Lemmatizer.h"
#include "Formatting/WordList.h"
#include "Support/CharacterSet.h"
#include "Support/Regex.h"
#include "Support/Text.h"

#include <algorithm>

namespace PlainProse {

namespace {

QSet<QString> wordSet(const char *spaceSeparated)
{
    QSet<QString> set;
    for (const QString &w : QString::fromUtf8(spaceSeparated).split(u' ', Qt::SkipEmptyParts))
        set.insert(w);
    return set;
}

// Takes entries one by one because they may contain spaces, at which wordSet would split them.
QSet<QString> phraseSet(std::initializer_list<const char *> phrases)
{
    QSet<QString> set;
    for (const char *p : phrases)
        set.insert(QString::fromUtf8(p));
    return set;
}

// The wider set adds - * / % and |, which also turn up in prose such as «well-known» or «and/or».
// They are enough for mightBeMath but not for surelyMath.
const QString possibleMathCharacters = QStringLiteral("=+-*/^_<>%$\\{}|");
const QString sureMathCharacters = QStringLiteral("=+^_<>$\\{}");
const QString mailboxPunctuation = QStringLiteral("._%+-");
// Goes straight into the address patterns as a regex alternation, so a new entry needs a | before
// it and any special character escaped.
const QString topLevelDomains = QStringLiteral("com|org|edu|net|io|gov|co|ai|app|me|us|uk|ca");
// A private-use character that applyingSpokenCommands puts after a carried-out command to say that
// the next letter needs a capital. It is taken out again before the text is returned.
constexpr char16_t marker = u'\uE000';

const CharacterSet &closingMarks()
{
    static const CharacterSet set {u")", u"]", u"\"", u"\u201D", u"\u2019", u"'"};
    return set;
}

const CharacterSet &sentenceEnders()
{
    static const CharacterSet set {u".", u"?", u"!", u":", u";", u"\u2026"};
    return set;
}

bool containsAny(const QString &text, const QString &characters)
{
    return std::any_of(text.begin(), text.end(), [&](QChar c) { return characters.contains(c); });
}

bool startsWithLineBreak(const QString &character)
{
    return !character.isEmpty() && Text::isNewline(Text::firstCodePoint(character));
}

} // namespace

const QSet<QString> &numberWords()
{
    static const QSet<QString> set
        = wordSet("zero one two three four five six seven eight nine ten eleven twelve thirteen "
                  "fourteen fifteen twenty thirty forty fifty hundred thousand half");
    return set;
}

const QSet<QString> &disfluencies()
{
    static const QSet<QString> set = wordSet("um umm uh uhh erm hmm mm");
    return set;
}

// One of these alone makes a text count as mathematics, in mightBeMath and surelyMath alike, so a
// word common in ordinary speech costs plain prose its shortcut.
const QSet<QString> &strongMathWords()
{
    static const QSet<QString> set = wordSet(
        "plus minus equals squared cubed subscript superscript exponent integral derivative "
        "differentiate summation infinity fraction matrix matrices vector vectors determinant "
        "transpose factorial modulo logarithm ln sine cosine tangent secant cosecant cotangent "
        "arcsin arccos arctan sinh cosh tanh pi alpha beta gamma delta epsilon zeta eta theta "
        "iota kappa lambda mu nu xi omicron rho sigma tau upsilon phi chi psi omega nabla "
        "gradient subset reals integers naturals rationals variance polynomial quadratic "
        "parabola asymptote hypotenuse sqrt dx dy dt dz zed pmatrix latex solve simplify "
        "intercept slope radius diameter circumference perimeter equation inverse quantity "
        "cubic divisible");
    return set;
}

// These are too common to count alone; mightBeMath wants a number word or another of them close
// by.
const QSet<QString> &everydayMathWords()
{
    static const QSet<QString> set = wordSet(
        "times over equal root roots power powers sum product limit limits prime choose percent "
        "degree degrees greater less approximately divided multiplied mod log sin cos tan pie "
        "hat bar dot norm absolute magnitude union intersection intersect complement element "
        "complex deviation probability expected expectation mean median function area volume "
        "angle triangle why ex half halves third thirds quarter quarters twice double triple "
        "negative positive zero point decimal number numbers odd even formula graph axis "
        "coordinate coordinates math sub integrate factor evaluate compute calculate");
    return set;
}

const QSet<QString> &notMailboxes()
{
    static const QSet<QString> set = wordSet(
        "look looks looking looked me us him her them it is are was were be been am here there "
        "arrive arrived stay stayed meet available reach find found work works working worked "
        "live lives apply applied sign signed log logged check go went online something "
        "anything everything this that one");
    return set;
}

// Compared with the first label of the domain, so «me» stands for me.com and «live» for live.com.
const QSet<QString> &mailProviders()
{
    static const QSet<QString> set = wordSet(
        "gmail googlemail yahoo outlook hotmail icloud me mac aol proton protonmail live msn");
    return set;
}

// A hit in needsNoFormatting sends the text to the formatter. This list is separate from the
// patterns in applyingSpokenCommands, so a command added to one is not known to the other.
const QSet<QString> &commands()
{
    static const QSet<QString> set = phraseSet(
        {"no wait", "scratch that", "let me rephrase", "delete that", "new line", "new paragraph",
         "next line", "question mark", "exclamation point", "exclamation mark", "open paren",
         "close paren", "unquote", "no no", "i meant", "or rather"});
    return set;
}

const QSet<QString> &spokenPunctuationWords()
{
    static const QSet<QString> set = wordSet("period comma colon semicolon");
    return set;
}

const QSet<QString> &listMarkers()
{
    static const QSet<QString> set = phraseSet(
        {"first", "second", "third", "fourth", "firstly", "secondly", "thirdly", "number one",
         "number two", "number three", "bullet", "next item", "next point"});
    return set;
}

QStringList words(const QString &text)
{
    const QString lowered = Text::lower(text);
    const QList<qsizetype> bounds = Text::graphemeBoundaries(lowered);
    QStringList result;
    qsizetype wordStart = -1;
    // The last boundary is the end of the text, so the loop stops one short of it, and a word that
    // runs to the end is added after the loop.
    for (qsizetype i = 0; i + 1 < bounds.size(); ++i) {
        // Two code units are enough to hold a surrogate pair, so letters outside the basic plane
        // are read whole.
        const char32_t first = Text::firstCodePoint(lowered.mid(bounds[i], 2));
        const bool inWord = Text::isLetter(first) || first == U'\'';
        if (inWord && wordStart < 0)
            wordStart = bounds[i];
        if (!inWord && wordStart >= 0) {
            result.append(lowered.mid(wordStart, bounds[i] - wordStart));
            wordStart = -1;
        }
    }
    if (wordStart >= 0)
        result.append(lowered.mid(wordStart));
    return result;
}

std::optional<QString> text(const QString &transcript, bool cleanUp)
{
    const QString trimmed = Text::trimmed(transcript);
    if (trimmed.isEmpty())
        return std::nullopt;
    // With clean-up wanted, hesitations, repeats and corrections also rule the shortcut out;
    // without it, only possible mathematics does, and such words stay in the text.
    const bool qualifies = cleanUp ? needsNoFormatting(trimmed) : !mightBeMath(trimmed);
    if (!qualifies)
        return std::nullopt;
    return tidy(trimmed);
}

QString tidy(const QString &transcript)
{
    QString result = applyingSpokenCommands(joiningSpokenAddresses(Text::trimmed(transcript)));
    const QString first = Text::firstGrapheme(result);
    if (Text::isLowercase(first) && Text::isLetter(first))
        result = Text::upper(first) + result.mid(first.size());
    // A text that ends in a spoken line break gets no full stop, which would otherwise land alone
    // on the new line.
    if (result.isEmpty() || startsWithLineBreak(Text::lastGrapheme(result)))
        return result;
    // Walk back over closing marks; a sentence that already ends keeps its text.
    qsizetype end = result.size();
    // «He said "stop."» is left alone, since the full stop is found behind the quote. «(see
    // below)» ends in a letter behind its bracket and gets its full stop after the bracket. A text
    // of closing marks alone is returned as it is.
    while (end > 0) {
        const QString last = Text::lastGrapheme(result.left(end));
        if (closingMarks().contains(last)) {
            end -= last.size();
            continue;
        }
        if (sentenceEnders().contains(last))
            return result;
        return result + u'.';
    }
    return result;
}

QString applyingSpokenCommands(const QString &text)
{
    // The look-behind leaves the words alone after an article or possessive, as in «start a new
    // paragraph». Punctuation and spaces after the command are swallowed with it.
    static const Regex newParagraph(
        QStringLiteral("\\s*\\b(?<!\\b(?:a|an|the|this|that|our|their|his|her|my|your|its|whole|"
                       "entire)\\s{1,3})new paragraph\\b[.,;:!?]*\\s*"),
        Regex::caseInsensitive);
    static const Regex newLine(
        QStringLiteral("\\s*\\b(?<!\\b(?:a|an|the|this|that|our|their|his|her|my|your|its|whole|"
                       "entire)\\s{1,3})(?:new|next) line\\b[.,;:!?]*\\s*"),
        Regex::caseInsensitive);
    // A comma or stop before the command is replaced too: «Are you sure, question mark.» becomes
    // «Are you sure?». The inner look-behind spares the last stop of an abbreviation, so «p.m.
    // question mark» gives «p.m.?».
    static const Regex questionMark(
        QStringLiteral("(?:[,?!]|(?<!\\.[A-Za-z])\\.)?\\s*\\b(?<!\\b(?:a|an|the)\\s{1,3})"
                       "question mark\\b[.,?]*"),
        Regex::caseInsensitive);
    static const Regex exclamationMark(
        QStringLiteral("(?:[,?!]|(?<!\\.[A-Za-z])\\.)?\\s*\\b(?<!\\b(?:a|an|the)\\s{1,3})"
                       "exclamation (?:point|mark)\\b[.,!]*"),
        Regex::caseInsensitive);
    static const Regex openParen(QStringLiteral("\\s*\\bopen paren(?:thesis|theses)?\\b[,.]?\\s*"),
                                 Regex::caseInsensitive);
    static const Regex closeParen(
        QStringLiteral("(?:,|(?<!\\.[A-Za-z])\\.)?\\s*\\bclose paren(?:thesis|theses)?\\b"),
        Regex::caseInsensitive);

    // Each rule runs only when its key word is there: the look-behinds make a full scan costly.
    const auto mentions = [](const QString &text, const char *keyWord) {
        return text.contains(QLatin1String(keyWord), Qt::CaseInsensitive);
    };
    const QString m(marker);
    QString replaced = text;
    if (mentions(replaced, "paragraph"))
        replaced = newParagraph.replaceAll(replaced, QStringLiteral("\n\n") + m);
    if (mentions(replaced, "line"))
        replaced = newLine.replaceAll(replaced, QStringLiteral("\n") + m);
    if (mentions(replaced, "question"))
        replaced = questionMark.replaceAll(replaced, QStringLiteral("?") + m);
    if (mentions(replaced, "exclamation"))
        replaced = exclamationMark.replaceAll(replaced, QStringLiteral("!") + m);
    // The patterns take in the spaces on the inner sides: «see open paren left close paren»
    // becomes «see (left)». No marker is set, so the word inside keeps its case.
    if (mentions(replaced, "paren")) {
        replaced = openParen.replaceAll(replaced, QStringLiteral(" ("));
        replaced = closeParen.replaceAll(replaced, QStringLiteral(")"));
    }
    if (replaced == text)
        return text;

    QString result;
    result.reserve(replaced.size());
    bool capitalizeNext = false;
    for (QString character : Text::graphemes(replaced)) {
        // The marker can share a grapheme with a combining mark that follows it, so only its own
        // code unit is removed and the rest is still handled.
        if (character.at(0) == marker) {
            capitalizeNext = true;
            character.remove(0, 1);
            if (character.isEmpty())
                continue;
        }
        // White space keeps the capital pending: «Really question mark yes» becomes «Really? Yes».
        // Anything else that is not a letter, such as a digit or a quote, cancels it.
        if (capitalizeNext && Text::isWhitespace(character)) {
            result += character;
        } else if (capitalizeNext && Text::isLetter(character)) {
            result += Text::upper(character);
            capitalizeNext = false;
        } else {
            result += character;
            capitalizeNext = false;
        }
    }
    // Only horizontal space is trimmed, because a line break at either end may be a spoken
    // command, and tidy() looks for one at the end.
    return Text::trimmed(result, Text::TrimSet::horizontalWhitespace);
}

QString joiningSpokenAddresses(const QString &text)
{
    if (!text.contains(QStringLiteral(" at "), Qt::CaseInsensitive))
        return text;
    static const Regex spokenDomain(QStringLiteral("(?<=\\w) dot (%1)\\b").arg(topLevelDomains),
                                    Regex::caseInsensitive);
    static const Regex dotInMailbox(
        QStringLiteral("(?<=\\s|^)(\\w+) dot (\\w+)(?= at [\\w-]+(\\.[\\w-]+)*\\.(%1)\\b)")
            .arg(topLevelDomains),
        Regex::caseInsensitive);
    static const Regex address(QStringLiteral("(?<=\\s|^)([A-Za-z0-9][A-Za-z0-9._%+-]*) at "
                                              "([A-Za-z0-9-]+(?:\\.[A-Za-z0-9-]+)*\\.(?:%1))\\b")
                                   .arg(topLevelDomains),
                               Regex::caseInsensitive);

    QString joined = spokenDomain.replaceAll(text, QStringLiteral(".$1"));
    joined = dotInMailbox.replaceAll(joined, QStringLiteral("$1.$2"));

    QString output;
    qsizetype copiedUpTo = 0;
    for (const RegexMatch &match : address.allMatches(joined)) {
        const QString mailbox = match.captured(1);
        const QString domain = match.captured(2);
        const QString lowerMailbox = Text::lower(mailbox);
        const QString lowerDomain = Text::lower(domain);
        bool isAddress = !notMailboxes().contains(lowerMailbox);
        if (isAddress) {
            const bool unusualMailbox
                = std::any_of(mailbox.begin(), mailbox.end(), [](QChar c) { return c.isNumber(); })
                || containsAny(mailbox, mailboxPunctuation);
            const QString provider = lowerDomain.section(u'.', 0, 0);
            // A plain dictionary word before an unknown domain is read as prose, a place rather
            // than a mailbox. A digit or punctuation in the mailbox, or a known provider, settles
            // it as an address before the word list is asked.
            if (!unusualMailbox && !mailProviders().contains(provider)
                && isOrdinaryWord(lowerMailbox))
                isAddress = false;
        }
        // copiedUpTo stays put for a rejected match, so its text is copied unchanged with the next
        // stretch.
        if (!isAddress)
            continue;
        const RegexRange range = match.range();
        output += joined.mid(copiedUpTo, range.start - copiedUpTo);
        output += lowerMailbox + u'@' + lowerDomain;
        copiedUpTo = range.end();
    }
    output += joined.mid(copiedUpTo);
    return output;
}

// Errs towards true: a false here lets the text skip the formatter, while a needless true only
// sends it there.
bool mightBeMath(const QString &text)
{
    for (const char32_t c : text.toUcs4()) {
        // The ASCII check comes before the cast to 16 bits, which would otherwise turn U+1003D
        // into an equals sign.
        if (Text::isNumber(c) || (c < 0x80 && possibleMathCharacters.contains(QChar(char16_t(c)))))
            return true;
    }
    const QStringList ws = words(text);
    for (const QString &w : ws) {
        // A single letter other than «a» and «i» is taken for a variable.
        if (w != u"a" && w != u"i" && Text::graphemeCount(w) == 1)
            return true;
    }
    for (const QString &w : ws) {
        if (strongMathWords().contains(w))
            return true;
    }
    for (qsizetype i = 0; i < ws.size(); ++i) {
        if (!everydayMathWords().contains(ws[i]))
            continue;
        // Looks two words to either side, clamped to the list. In «the sum of numbers» the two
        // everyday words are two apart and count; in «area under the triangle» they are three
        // apart and do not.
        for (qsizetype j = std::max<qsizetype>(0, i - 2); j <= std::min(ws.size() - 1, i + 2);
             ++j) {
            if (j != i && (numberWords().contains(ws[j]) || everydayMathWords().contains(ws[j])))
                return true;
        }
    }
    return false;
}

// Stricter than mightBeMath: digits, single letters and everyday words do not count. «x over y»
// might be mathematics but is not surely so, and false therefore does not mean prose.
bool surelyMath(const QString &text)
{
    if (containsAny(text, sureMathCharacters))
        return true;
    const QStringList ws = words(text);
    return std::any_of(ws.begin(), ws.end(),
                       [](const QString &w) { return strongMathWords().contains(w); });
}

bool needsNoFormatting(const QString &text)
{
    if (mightBeMath(text))
        return false;
    const QStringList ws = words(text);
    if (ws.isEmpty())
        return false;
    for (const QString &w : ws) {
        if (disfluencies().contains(w))
            return false;
    }
    for (qsizetype i = 1; i < ws.size(); ++i) {
        if (ws[i] == ws[i - 1])
            return false;
    }
    // The padding makes phrases match whole words, also at either end, so «new line» is not found
    // in «new lines». Punctuation is already gone, so «scratch, that» still matches.
    const QString padded = u' ' + ws.join(u' ') + u' ';
    for (const QString &command : commands()) {
        if (padded.contains(u' ' + command + u' '))
            return false;
    }
    // Only the last word is checked, so «a period of rest» may pass.
    if (spokenPunctuationWords().contains(ws.last()))
        return false;
    static const Regex correction(
        QStringLiteral(",\\s*(no|wait|sorry|actually|i mean|you know|correction|or rather)\\b"));
    if (correction.matches(Text::lower(text).replace(u'\u2019', u'\'')))
        return false;
    int markers = 0;
    // Counts different markers, not how often one occurs. «first eggs second milk» has two and
    // goes to the formatter as a likely list; a lone «first» stays prose.
    for (const QString &listMarker : listMarkers()) {
        if (padded.contains(u' ' + listMarker + u' '))
            ++markers;
    }
    return markers < 2;
}

bool isOrdinaryWord(const QString &word)
{
    return isOrdinaryWord(word, WordList::system());
}

bool isOrdinaryWord(const QString &word, const QSet<QString> &wordList)
{
    // With no word list nothing counts as ordinary, so joiningSpokenAddresses then joins mailboxes
    // that notMailboxes() does not exclude.
    if (word.isEmpty() || wordList.isEmpty())
        return false;
    // The word is looked up as given, which is why joiningSpokenAddresses passes it in lower case.
    if (wordList.contains(word))
        return true;
    // Any of the dictionary's forms stands for the tagger's one lemma.
    for (const QString &lemma : Lemmatizer::lemmas(word)) {
        if (wordList.contains(Text::lower(lemma)))
            return true;
    }
    // Still helps when the lemma dictionary is missing: «boxes» fails as «boxe» and is then found
    // as «box».
    for (const char *suffix : {"s", "es", "ed", "ing"}) {
        const QLatin1String s(suffix);
        if (word.endsWith(s) && wordList.contains(word.chopped(s.size())))
            return true;
    }
    return false;
}

} // namespace PlainProse
