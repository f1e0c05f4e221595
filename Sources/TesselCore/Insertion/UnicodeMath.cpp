/*
 * Turns LaTeX into one line of readable text by walking KaTeX's parse tree, held as JSON. A
 * formula is parsed, its top nodes go through a recursive renderer that picks a form by node type,
 * and runs of spaces are collapsed at the end. Whatever has no readable form throws
 * DocsTranslationError, which ends that whole formula; the conversion of longer texts catches it
 * span by span and keeps the source there. The text written so far travels along with the
 * recursion, because the spacing of an operator depends on what stands before it.
 */
#include "Insertion/UnicodeMath.h"

#include "Formatting/DollarSplitter.h"
#include "Insertion/GoogleDocsMath.h"
#include "Insertion/ParseTree.h"
#include "Support/Json.h"
#include "Support/Regex.h"
#include "Support/Text.h"
#include "Validation/KaTeXEngine.h"

#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <vector>

namespace {

using ParseTree::hasText;
using ParseTree::isArrayOfObjects;
using ParseTree::maxDepth;

QString textMember(const Json &node, const char *key)
{
    return ParseTree::text(node, key);
}
QString typeOf(const Json &node)
{
    return ParseTree::type(node);
}
const Json &objectMember(const Json &node, const char *key)
{
    return ParseTree::object(node, key);
}
bool isObjectMember(const Json &node, const char *key)
{
    return ParseTree::hasObject(node, key);
}

using Nodes = std::vector<const Json *>;

// A member that is missing or not a boolean matches neither value, so asking for false is not the
// opposite of asking for true. A fraction without "hasBarLine" is therefore still written with a
// slash.
bool booleanMember(const Json &node, const char *key, bool value)
{
    const auto it = node.find(key);
    return it != node.end() && it->is_boolean() && it->get<bool>() == value;
}

// A member read as a list of nodes: an array of objects as it stands, one object as a list of
// one, anything else as the empty list.
Nodes nodes(const Json &node, const char *key)
{
    // The list holds pointers into the tree, so the tree must outlive it.
    Nodes list;
    const auto it = node.find(key);
    if (it == node.end())
        return list;
    if (it->is_object()) {
        list.push_back(&*it);
    } else if (isArrayOfObjects(*it)) {
        for (const Json &element : *it)
            list.push_back(&element);
    }
    return list;
}

QString horizontallyTrimmed(const QString &text)
{
    return Text::trimmed(text, Text::TrimSet::horizontalWhitespace);
}

// Counts graphemes, not UTF-16 units, so a letter with a combining accent is still one character.
bool isOneCharacter(const QString &text)
{
    return Text::graphemeCount(text) == 1;
}

// KaTeX writes "~" as \nobreakspace.
QString backticked(const QString &text)
{
    return QLatin1Char('`') + text + QLatin1Char('`');
}

// Gives the readable form of one token. Tokens without a backslash stand for themselves, the
// others are looked up, and an unknown command throws with its name in the message.
QString symbol(const QString &token)
{
    // This has to precede the pass-through below, which would return the hyphen unchanged. The
    // true minus sign is also the one the unary test in atom looks for.
    if (token == QLatin1String("-"))
        return QStringLiteral("\u2212");
    if (!token.startsWith(QLatin1Char('\\')))
        return token;
    if (token == QLatin1String("\\%"))
        return QStringLiteral("%");
    if (token == QLatin1String("\\mid"))
        return QStringLiteral("|");
    const auto found = GoogleDocsMath::symbols().constFind(token);
    if (found == GoogleDocsMath::symbols().constEnd())
        throw DocsTranslationError::unsupported(backticked(token));
    return *found;
}

// A missing delimiter and ".", LaTeX's invisible one, both give nothing, so "\left. x \right|"
// ends in a bar but starts with no sign.
QString delimiter(const Json &node, const char *key)
{
    if (!hasText(node, key))
        return {};
    const QString d = textMember(node, key);
    if (d == QLatin1String("."))
        return {};
    if (d == QLatin1String("\\{"))
        return QStringLiteral("{");
    if (d == QLatin1String("\\}"))
        return QStringLiteral("}");
    if (d == QLatin1String("|") || d == QLatin1String("\\vert"))
        return QStringLiteral("|");
    return symbol(d);
}

QString plainText(const Json &node, const char *key, int depth)
{
    QString out;
    if (const auto it = node.find(key); it != node.end())
        GoogleDocsMath::appendPlainText(*it, out, depth + 1);
    return out;
}

// Maps by code point, all or nothing: one character outside the table drops the whole script, and
// supsub then writes it with "^" or "_". With the superscripts "n+1" becomes "ⁿ⁺¹", while "2q"
// gives nothing because q has no entry. Despite the name it serves superscripts as well as
// subscripts.
std::optional<QString> lowered(const QString &text, const QHash<char32_t, char32_t> &table)
{
    if (text.isEmpty())
        return std::nullopt;
    QString out;
    for (const char32_t c : text.toUcs4()) {
        const auto found = table.constFind(c);
        if (found == table.constEnd())
            return std::nullopt;
        out += QString::fromUcs4(&*found, 1);
    }
    return out;
}

// The empty test is needed because all_of is true for an empty range.
bool isPrimes(const QString &text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
        return c == QChar(0x2032) || c == QChar(0x2033);
    });
}

// Tells whether a node following a fraction reads as multiplied by it. Spaces, relations, binary
// operators, punctuation and closing brackets do not; an opening bracket does.
bool isFactor(const Json &node)
{
    const QString type = typeOf(node);
    if (type == QLatin1String("spacing") || type == QLatin1String("kern"))
        return false;
    if (type == QLatin1String("atom")) {
        static const QStringList notFactors {QStringLiteral("rel"), QStringLiteral("bin"),
                                             QStringLiteral("punct"), QStringLiteral("close")};
        return !notFactors.contains(textMember(node, "family"));
    }
    return true;
}

// The C library's reading in the C locale, whatever the process locale is.
bool readsAsNumber(const QString &text)
{
    // Created once and kept for the life of the process, since each call reads with it.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    const QByteArray bytes = text.toUtf8();
    // Empty text must be turned away here: strtod_l would stop where it started, which the last
    // line would take for a complete read.
    if (bytes.isEmpty() || !cLocale)
        return false;
    char *end = nullptr;
    (void)strtod_l(bytes.constData(), &end, cLocale);
    // Only a reading that used up all the bytes counts: "2.5" passes, "2x" stops at the x and
    // fails.
    return end == bytes.constData() + bytes.size();
}

// Puts parentheses around a numerator, denominator or root body where the text would otherwise
// read differently on one line. A single character, a number, a call such as "f(x)" and a
// differential such as "dx" stay bare.
QString grouped(const QString &text, bool denominator)
{
    const QString t = horizontallyTrimmed(text);
    if (Text::graphemeCount(t) < 2)
        return t;
    if (readsAsNumber(t))
        return t;
    // The name before the bracket may be empty, so text already in parentheses, such as "(a +
    // b)²", also matches and is not wrapped twice. Brackets nested inside do not match.
    static const Regex functionCall(
        QStringLiteral("^[\\p{L}]?[\\p{L}\\p{N}′]*\\([^()]*\\)[²³⁻¹⁰⁴⁵⁶⁷⁸⁹ⁿ]*$"));
    static const Regex differential(QStringLiteral("^d[\\p{L}]$"));
    if (functionCall.matches(t) || differential.matches(t))
        return t;
    static const QStringList simple = Text::graphemes(QStringLiteral("²³¹⁰⁴⁵⁶⁷⁸⁹ⁿⁱ₀₁₂₃₄₅₆₇₈₉ᵢⱼₙ′"));
    // The first character that is no letter, number, script or prime, such as the space in "a +
    // b", is enough to wrap the text.
    for (const QString &character : Text::graphemes(t)) {
        if (!Text::isLetter(character) && !Text::isNumber(character) && !simple.contains(character))
            return QLatin1Char('(') + t + QLatin1Char(')');
    }
    // A plain run such as "2a" is clear above the slash but not below it: "1/2a" could be read as
    // half of a, so the denominator becomes "(2a)".
    return denominator ? QLatin1Char('(') + t + QLatin1Char(')') : t;
}

// Holds no state: everything a call needs comes in as the node, the text before it and the depth.
// The methods call each other down the tree, and the depth grows on the way so that render can
// stop the recursion.
class Renderer
{
public:
    QString list(const Nodes &list, int depth) const
    {
        QString out;
        for (size_t i = 0; i < list.size(); ++i) {
            const Json &node = *list[i];
            const Json *next = i + 1 < list.size() ? list[i + 1] : nullptr;
            // Only text from this same list is passed as context, so the first node of a group
            // sees nothing before it and a leading minus there is taken as a sign.
            QString piece = render(node, out, depth + 1);
            // A factor right after a slash fraction would seem to belong to the denominator. For
            // \frac{a}{b}c the piece "a/b" becomes "(a/b) ", giving "(a/b) c"; a fraction from the
            // vulgar table has no slash and only gets the space, as in "½ x".
            if (next && typeOf(node) == QLatin1String("genfrac") && isFactor(*next)) {
                if (piece.contains(QLatin1Char('/')) && !piece.startsWith(QLatin1Char('(')))
                    piece = QLatin1Char('(') + piece + QLatin1Char(')');
                piece += QLatin1Char(' ');
            }
            out += piece;
            // A named operator needs a gap before its argument, as in "sin x", but not before a
            // \left…\right group, which brings its own bracket: "sin(x)".
            if (next && typeOf(node) == QLatin1String("op") && booleanMember(node, "symbol", false)
                && typeOf(*next) != QLatin1String("leftright"))
                out += QLatin1Char(' ');
        }
        return out;
    }

    // Chooses the form by node type. The preceding text matters only to atoms and to scripts,
    // whose base may be an atom. A type not handled here throws instead of being dropped, so no
    // formula silently loses a part.
    QString render(const Json &node, const QString &previous, int depth) const
    {
        // Bounds the recursion, so a deeply nested formula ends in an error message and not in an
        // exhausted stack.
        if (depth > maxDepth)
            throw DocsTranslationError::unsupported(QStringLiteral("a formula nested this deeply"));
        const QString type = typeOf(node);
        if (type == QLatin1String("mathord") || type == QLatin1String("textord"))
            return symbol(textMember(node, "text"));
        if (type == QLatin1String("atom"))
            return atom(node, previous);
        if (type == QLatin1String("ordgroup") || type == QLatin1String("styling")
            || type == QLatin1String("sizing") || type == QLatin1String("mclass"))
            return list(nodes(node, "body"), depth);
        if (type == QLatin1String("text") || type == QLatin1String("operatorname"))
            return plainText(node, "body", depth);
        if (type == QLatin1String("spacing"))
            return spacing(textMember(node, "text"));
        if (type == QLatin1String("kern")) {
            const auto number = objectMember(node, "dimension").find("number");
            // A kern counts only when its number is above zero; zero and negative widths leave no
            // space.
            const bool positive = number != objectMember(node, "dimension").end()
                && number->is_number() && number->get<double>() > 0;
            return positive ? QStringLiteral(" ") : QString();
        }
        if (type == QLatin1String("supsub"))
            return supsub(node, previous, depth);
        if (type == QLatin1String("genfrac"))
            return fraction(node, depth);
        if (type == QLatin1String("sqrt"))
            return root(node, depth);
        if (type == QLatin1String("op")) {
            // An operator without a name carries its content in the body, which is rendered like a
            // group.
            if (!hasText(node, "name"))
                return list(nodes(node, "body"), depth);
            const QString name = textMember(node, "name");
            // Symbol operators such as \sum go through the symbol table; for named ones dropping
            // the backslash is enough, so "\sin" becomes "sin".
            return booleanMember(node, "symbol", true) ? symbol(name) : name.mid(1);
        }
        if (type == QLatin1String("font"))
            return font(node, depth);
        if (type == QLatin1String("accent"))
            return accent(node, depth);
        if (type == QLatin1String("leftright") || type == QLatin1String("middle"))
            return delimiter(node, "left") + list(nodes(node, "body"), depth)
                + delimiter(node, "right");
        if (type == QLatin1String("htmlmathml"))
            return htmlAndMathML(node, depth);
        // Caught apart from the unknown types below so that the message names the construct
        // instead of KaTeX's type name.
        if (type == QLatin1String("array"))
            throw DocsTranslationError::unsupported(
                QStringLiteral("a matrix or piecewise definition"));
        throw DocsTranslationError::unsupported(backticked(type));
    }

private:
    static QString atom(const Json &node, const QString &previous)
    {
        const QString c = symbol(textMember(node, "text"));
        const QString family = textMember(node, "family");
        if (family == QLatin1String("rel"))
            return QLatin1Char(' ') + c + QLatin1Char(' ');
        if (family == QLatin1String("bin")) {
            static const QString unaryContext = QStringLiteral("(=<>≤≥≠±∓×÷·+\u2212,[{");
            // A relation leaves a space behind itself, which has to go before the last character
            // is tested. In "x = -1" the text before the minus is "x = ", trimmed it ends in "=",
            // so the minus is a sign and the result is "x = −1"; after "a" it would be " − ".
            const QString before = horizontallyTrimmed(previous);
            if (before.isEmpty() || unaryContext.contains(before.back()))
                return c;
            return QLatin1Char(' ') + c + QLatin1Char(' ');
        }
        if (family == QLatin1String("punct"))
            return c == QLatin1String(",") ? QStringLiteral(", ") : c;
        return c;
    }

    // Every listed space becomes a single one whatever its width, and a command not listed gives
    // nothing.
    static QString spacing(const QString &text)
    {
        static const QStringList spaces {
            QStringLiteral("\\,"),     QStringLiteral("\\:"), QStringLiteral("\\;"),
            QStringLiteral("\\ "),     QStringLiteral("~"),   QStringLiteral("\\quad"),
            QStringLiteral("\\qquad"), QStringLiteral(" "),   QStringLiteral("\\nobreakspace"),
        };
        return spaces.contains(text) ? QStringLiteral(" ") : QString();
    }

    QString script(const Json &node, const char *key, int depth) const
    {
        QString s = render(objectMember(node, key), QString(), depth + 1);
        // Operators inside a script were written with spaces, which have no entry in the script
        // tables. Removing them turns "i = 1" into "i=1", which can then become "ᵢ₌₁".
        s.remove(QLatin1Char(' '));
        return s;
    }

    // Writes base, subscript, superscript in that order, whichever came first in the source, since
    // the tree keeps them as separate members.
    QString supsub(const Json &node, const QString &previous, int depth) const
    {
        const Json &base = objectMember(node, "base");
        QString out = render(base, previous, depth + 1);
        // A base that ends in a space, such as a relation, would otherwise be separated from its
        // script.
        if (out.endsWith(QLatin1Char(' ')))
            out.chop(1);
        if (isObjectMember(node, "sub")) {
            const QString s = script(node, "sub", depth);
            if (const auto low = lowered(s, UnicodeMath::subscripts()))
                out += *low;
            else
                out += isOneCharacter(s) ? QLatin1Char('_') + s : QStringLiteral("_(%1)").arg(s);
        }
        if (isObjectMember(node, "sup")) {
            // Primes are tested first because the superscript table has none; f'' would otherwise
            // come out with a caret and parentheses.
            const QString s = script(node, "sup", depth);
            // Primes stay as they are: KaTeX gives f'' as two single primes.
            if (isPrimes(s))
                out += s;
            else if (const auto high = lowered(s, UnicodeMath::superscripts()))
                out += *high;
            else
                out += isOneCharacter(s) ? QLatin1Char('^') + s : QStringLiteral("^(%1)").arg(s);
        }
        // The space that list adds after a named operator depends on the node being an "op", which
        // a script hides inside "supsub". Adding it here gives "∑ᵢ₌₁ⁿ k".
        if (typeOf(base) == QLatin1String("op"))
            out += QLatin1Char(' ');
        return out;
    }

    // Without a bar line the node is a binomial, written "C(n, k)". Otherwise the plain "n/d" is
    // looked up first, so 1 over 2 becomes "½", and only then are the parts grouped: a+b over 2a
    // becomes "(a + b)/(2a)".
    QString fraction(const Json &node, int depth) const
    {
        const QString n = render(objectMember(node, "numer"), QString(), depth + 1);
        const QString d = render(objectMember(node, "denom"), QString(), depth + 1);
        if (booleanMember(node, "hasBarLine", false))
            return QStringLiteral("C(%1, %2)").arg(n, d);
        const auto vulgar = UnicodeMath::vulgarFractions().constFind(n + QLatin1Char('/') + d);
        if (vulgar != UnicodeMath::vulgarFractions().constEnd())
            return *vulgar;
        return grouped(n, false) + QLatin1Char('/') + grouped(d, true);
    }

    // Only cube and fourth roots have a sign of their own here; any other index throws. The body
    // is grouped like a numerator, so x+1 gives "√(x + 1)".
    QString root(const Json &node, int depth) const
    {
        const QString body = render(objectMember(node, "body"), QString(), depth + 1);
        QString sign = QStringLiteral("√");
        if (isObjectMember(node, "index")) {
            const QString index = render(objectMember(node, "index"), QString(), depth + 1);
            if (index == QLatin1String("3"))
                sign = QStringLiteral("∛");
            else if (index == QLatin1String("4"))
                sign = QStringLiteral("∜");
            else
                throw DocsTranslationError::unsupported(QStringLiteral("an nth root"));
        }
        return sign + grouped(body, false);
    }

    // KaTeX builds \neq, \ne and \notin this way; the MathML branch holds the symbol.
    QString htmlAndMathML(const Json &node, int depth) const
    {
        const Nodes mathml = nodes(node, "mathml");
        const QString out = list(mathml, depth);
        // The relation is wrapped in a class node here, so atom never sees it and adds no spaces.
        // Testing the first node for "mrel" restores them: "a ≠ b".
        const bool relation = !mathml.empty() && typeOf(*mathml.front()) == QLatin1String("mclass")
            && textMember(*mathml.front(), "mclass") == QLatin1String("mrel");
        return relation ? QLatin1Char(' ') + out + QLatin1Char(' ') : out;
    }

    // The letters are mapped after the body has been rendered. Fonts other than these, bold or
    // upright for instance, keep their plain letters.
    QString font(const Json &node, int depth) const
    {
        const QString body = list(nodes(node, "body"), depth);
        const QString font = textMember(node, "font");
        if (font == QLatin1String("mathbb"))
            return GoogleDocsMath::mapLetters(body, GoogleDocsMath::doubleStruck());
        if (font == QLatin1String("mathcal") || font == QLatin1String("mathscr"))
            return GoogleDocsMath::mapLetters(body, GoogleDocsMath::script());
        return body;
    }

    // The combining mark follows its base and joins only the last character, so a longer base is
    // refused. An accented letter still counts as one character and can take a second accent.
    QString accent(const Json &node, int depth) const
    {
        const QString base = render(objectMember(node, "base"), QString(), depth + 1);
        const auto mark = GoogleDocsMath::combining().constFind(textMember(node, "label"));
        if (mark == GoogleDocsMath::combining().constEnd() || !isOneCharacter(base))
            throw DocsTranslationError::unsupported(QStringLiteral("an accent over a structure"));
        return base + *mark;
    }
};

// If a character were listed twice, the later pair would replace the earlier one.
QHash<char32_t, char32_t> characterTable(std::initializer_list<std::pair<char32_t, char32_t>> pairs)
{
    QHash<char32_t, char32_t> table;
    for (const auto &[from, to] : pairs)
        table.insert(from, to);
    return table;
}

} // namespace

// Both the hyphen and the true minus lead to the same superscript, since symbol() turns only math
// hyphens into minus signs. Among the small letters q is missing, and T is the only capital; a
// script with any other letter falls back to the caret.
const QHash<char32_t, char32_t> &UnicodeMath::superscripts()
{
    static const QHash<char32_t, char32_t> table = characterTable({
        {U'0', U'\u2070'}, {U'1', U'\u00B9'}, {U'2', U'\u00B2'}, {U'3', U'\u00B3'},
        {U'4', U'\u2074'}, {U'5', U'\u2075'}, {U'6', U'\u2076'}, {U'7', U'\u2077'},
        {U'8', U'\u2078'}, {U'9', U'\u2079'}, {U'+', U'\u207A'}, {U'\u2212', U'\u207B'},
        {U'-', U'\u207B'}, {U'=', U'\u207C'}, {U'(', U'\u207D'}, {U')', U'\u207E'},
        {U'a', U'\u1D43'}, {U'b', U'\u1D47'}, {U'c', U'\u1D9C'}, {U'd', U'\u1D48'},
        {U'e', U'\u1D49'}, {U'f', U'\u1DA0'}, {U'g', U'\u1D4D'}, {U'h', U'\u02B0'},
        {U'i', U'\u2071'}, {U'j', U'\u02B2'}, {U'k', U'\u1D4F'}, {U'l', U'\u02E1'},
        {U'm', U'\u1D50'}, {U'n', U'\u207F'}, {U'o', U'\u1D52'}, {U'p', U'\u1D56'},
        {U'r', U'\u02B3'}, {U's', U'\u02E2'}, {U't', U'\u1D57'}, {U'u', U'\u1D58'},
        {U'v', U'\u1D5B'}, {U'w', U'\u02B7'}, {U'x', U'\u02E3'}, {U'y', U'\u02B8'},
        {U'z', U'\u1DBB'}, {U'T', U'\u1D40'},
    });
    return table;
}

// Sparser than the superscripts: b, c, d, f, g, q, w, y, z and all capitals are missing, so
// "x_{max}" is lowered completely while "x_{ab}" keeps the underscore form.
const QHash<char32_t, char32_t> &UnicodeMath::subscripts()
{
    static const QHash<char32_t, char32_t> table = characterTable({
        {U'0', U'\u2080'}, {U'1', U'\u2081'}, {U'2', U'\u2082'}, {U'3', U'\u2083'},
        {U'4', U'\u2084'}, {U'5', U'\u2085'}, {U'6', U'\u2086'}, {U'7', U'\u2087'},
        {U'8', U'\u2088'}, {U'9', U'\u2089'}, {U'+', U'\u208A'}, {U'\u2212', U'\u208B'},
        {U'-', U'\u208B'}, {U'=', U'\u208C'}, {U'(', U'\u208D'}, {U')', U'\u208E'},
        {U'a', U'\u2090'}, {U'e', U'\u2091'}, {U'h', U'\u2095'}, {U'i', U'\u1D62'},
        {U'j', U'\u2C7C'}, {U'k', U'\u2096'}, {U'l', U'\u2097'}, {U'm', U'\u2098'},
        {U'n', U'\u2099'}, {U'o', U'\u2092'}, {U'p', U'\u209A'}, {U'r', U'\u1D63'},
        {U's', U'\u209B'}, {U't', U'\u209C'}, {U'u', U'\u1D64'}, {U'v', U'\u1D65'},
        {U'x', U'\u2093'},
    });
    return table;
}

// The keys must match the rendered numerator and denominator exactly. A fraction not listed, such
// as 2/5, keeps its slash.
const QHash<QString, QString> &UnicodeMath::vulgarFractions()
{
    static const QHash<QString, QString> table {
        {QStringLiteral("1/2"), QStringLiteral("½")}, {QStringLiteral("1/3"), QStringLiteral("⅓")},
        {QStringLiteral("2/3"), QStringLiteral("⅔")}, {QStringLiteral("1/4"), QStringLiteral("¼")},
        {QStringLiteral("3/4"), QStringLiteral("¾")}, {QStringLiteral("1/5"), QStringLiteral("⅕")},
        {QStringLiteral("1/6"), QStringLiteral("⅙")}, {QStringLiteral("1/8"), QStringLiteral("⅛")},
    };
    return table;
}

QString UnicodeMath::text(const QString &latex) const
{
    const auto decoded = ParseTree::read(*engine, latex);
    if (!decoded)
        throw DocsTranslationError::doesNotParse();
    Nodes top;
    // The pointers lead into the decoded tree, which therefore has to stay alive until the
    // rendering below is done.
    for (const Json &node : *decoded)
        top.push_back(&node);
    static const Regex spaces(QStringLiteral(" {2,}"));
    // Neighbouring nodes each add their own spaces: "a\,=b" first gives two before the equals
    // sign, which become one here. Spaces at either end are trimmed.
    return horizontallyTrimmed(spaces.replaceAll(Renderer().list(top, 0), QStringLiteral(" ")));
}

// Copies the text between the spans unchanged and converts each span in turn. In "Let $x^2$ be"
// the span runs from 4 up to 9, so "Let " is copied, "x²" is added and the cursor moves to 9. This
// relies on the spans coming in order and without overlap.
QString UnicodeMath::readable(const QString &text) const
{
    QString out;
    qsizetype cursor = 0;
    for (const DollarSplitter::MathSpan &span : DollarSplitter::mathSpans(text)) {
        out += QStringView(text).mid(cursor, span.start - cursor);
        // The try surrounds a single span, so one formula that cannot be converted does not keep
        // the others from being read.
        try {
            // The parameter hides the method of the same name, hence the explicit this.
            out += this->text(span.latex);
        } catch (const DocsTranslationError &) {
            out += QStringView(text).mid(span.start, span.end - span.start);
        }
        cursor = span.end;
    }
    // Adds what follows the last span; a text without any spans is copied whole by this line.
    out += QStringView(text).mid(cursor);
    return out;
}
