/*
 * Decides whether two LaTeX formulas are the same apart from spacing, delimiter size and grouping.
 * Each formula is first simplified as TeX, then rendered to MathML by the engine, and the MathML
 * is parsed into a small tree and reduced to a canonical string. Equality is plain equality of
 * those strings. The TeX pass has to come before rendering, because it removes commands whose
 * effect would otherwise show up in the MathML.
 */
#include "StrictMatcher.h"

#include "Support/Regex.h"
#include "Support/Text.h"
#include "Validation/KaTeXEngine.h"

#include <QSet>
#include <QStringList>
#include <QXmlStreamReader>
#include <memory>
#include <variant>
#include <vector>

#include <unicode/uchar.h>

namespace {

// These commands change size, style, limit placement or spacing, not the mathematics. Those listed
// take no braced argument, so removing the name is enough; spacing commands with a length go
// through skipArgument.
const QSet<QString> &droppedCommands()
{
    static const QSet<QString> set {
        QStringLiteral("left"),          QStringLiteral("right"),
        QStringLiteral("big"),           QStringLiteral("Big"),
        QStringLiteral("bigg"),          QStringLiteral("Bigg"),
        QStringLiteral("bigl"),          QStringLiteral("bigr"),
        QStringLiteral("Bigl"),          QStringLiteral("Bigr"),
        QStringLiteral("biggl"),         QStringLiteral("biggr"),
        QStringLiteral("Biggl"),         QStringLiteral("Biggr"),
        QStringLiteral("bigm"),          QStringLiteral("Bigm"),
        QStringLiteral("displaystyle"),  QStringLiteral("textstyle"),
        QStringLiteral("limits"),        QStringLiteral("nolimits"),
        QStringLiteral("quad"),          QStringLiteral("qquad"),
        QStringLiteral("thinspace"),     QStringLiteral("medspace"),
        QStringLiteral("thickspace"),    QStringLiteral("enspace"),
        QStringLiteral("negthinspace"),  QStringLiteral("negmedspace"),
        QStringLiteral("negthickspace"),
    };
    return set;
}

// The characters that form a spacing command after a backslash, as in "\," or "\!".
bool isDroppedSymbol(char32_t c)
{
    return c == U',' || c == U':' || c == U';' || c == U'!' || c == U'>' || c == U' ';
}

// The display and text variants differ only in size, so they share the plain name. An empty result
// tells the caller to keep the name it has.
std::optional<QString> synonym(const QString &name)
{
    if (name == QLatin1String("dfrac") || name == QLatin1String("tfrac"))
        return QStringLiteral("frac");
    if (name == QLatin1String("dbinom") || name == QLatin1String("tbinom"))
        return QStringLiteral("binom");
    return std::nullopt;
}

// The position after a braced argument that starts at `b` (after spaces); without a brace there,
// the position of the first character that is not a space.
qsizetype skipArgument(const QList<char32_t> &chars, qsizetype b)
{
    qsizetype i = b;
    while (i < chars.size() && chars[i] == U' ')
        ++i;
    if (i >= chars.size() || chars[i] != U'{')
        return i;
    // Depth counting finds the matching brace, so "{a{b}c}" is skipped whole. If the brace is
    // never closed, the rest of the input is skipped.
    qint64 depth = 0;
    for (; i < chars.size(); ++i) {
        if (chars[i] == U'{')
            ++depth;
        else if (chars[i] == U'}' && --depth == 0)
            return i + 1;
    }
    return chars.size();
}

// A parsed MathML element: only what the reduction reads.
struct Node
{
    QString name;
    std::vector<std::pair<QString, QString>> attributes;
    std::vector<std::unique_ptr<Node>> children; // the child elements, owned
    // The pointers refer to nodes owned by children and stay valid when that vector grows, because
    // only the owning pointers move.
    std::vector<std::variant<QString, Node *>> content; // text and elements in document order
};

// Builds the tree with a stack of open elements, whose top receives text and child elements.
// Malformed XML or a second top-level element gives null.
std::unique_ptr<Node> parse(const QString &xml)
{
    QXmlStreamReader reader(xml);
    std::unique_ptr<Node> root;
    std::vector<Node *> open;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            auto node = std::make_unique<Node>();
            node->name = reader.qualifiedName().toString();
            for (const QXmlStreamAttribute &a : reader.attributes())
                node->attributes.emplace_back(a.qualifiedName().toString(), a.value().toString());
            // Taken before ownership moves away, since the node is still needed on the stack.
            Node *raw = node.get();
            if (open.empty()) {
                if (root)
                    return nullptr;
                root = std::move(node);
            } else {
                open.back()->content.emplace_back(raw);
                open.back()->children.push_back(std::move(node));
            }
            open.push_back(raw);
            break;
        }
        case QXmlStreamReader::EndElement:
            if (!open.empty())
                open.pop_back();
            break;
        case QXmlStreamReader::Characters:
            if (!open.empty())
                open.back()->content.emplace_back(reader.text().toString());
            break;
        default:
            break;
        }
    }
    // A partly built root can exist when the reader fails, so the error is checked before it is
    // returned.
    if (reader.hasError())
        return nullptr;
    return root;
}

QString stringValue(const Node &node)
{
    QString text;
    for (const auto &piece : node.content) {
        if (const auto *s = std::get_if<QString>(&piece))
            text += *s;
        else
            text += stringValue(*std::get<Node *>(piece));
    }
    return text;
}

// Covers Unicode space separators, including the no-break space, as well as tab and the line-break
// controls.
bool isTokenSpace(char32_t c)
{
    return u_charType(UChar32(c)) == U_SPACE_SEPARATOR || c == U'\t' || (c >= 0x0A && c <= 0x0D)
        || c == 0x85;
}

// Only attributes that can change what a formula says are kept; linethickness, for instance,
// separates a binomial from a fraction. Sorting makes the order in the source irrelevant.
QString attributesText(const Node &node)
{
    static const QSet<QString> kept {QStringLiteral("mathvariant"), QStringLiteral("accent"),
                                     QStringLiteral("accentunder"), QStringLiteral("linethickness"),
                                     QStringLiteral("columnalign")};
    QStringList parts;
    for (const auto &[name, value] : node.attributes) {
        if (kept.contains(name))
            parts.append(QStringLiteral(" ") + name + QStringLiteral("=\"") + value
                         + QStringLiteral("\""));
    }
    parts.sort();
    return parts.join(QString());
}

// Returns a list of pieces rather than one string so that a grouping element can dissolve into its
// parent. "<mrow><mi>x</mi></mrow>" yields the single piece "<mi>x</mi>", just as the bare element
// does.
QStringList normalize(const Node &node)
{
    static const QSet<QString> tokens {QStringLiteral("mi"), QStringLiteral("mo"),
                                       QStringLiteral("mn"), QStringLiteral("mtext"),
                                       QStringLiteral("ms")};
    static const QSet<QString> positional {QStringLiteral("msup"),    QStringLiteral("msub"),
                                           QStringLiteral("msubsup"), QStringLiteral("mfrac"),
                                           QStringLiteral("mroot"),   QStringLiteral("munder"),
                                           QStringLiteral("mover"),   QStringLiteral("munderover")};
    static const QSet<QString> grouping {QStringLiteral("mrow"), QStringLiteral("semantics"),
                                         QStringLiteral("math")};
    // Unicode's invisible operators: function application, times, separator and plus. They print
    // nothing, so a token holding only one of them is dropped.
    static const QSet<QString> invisible {QString(QChar(0x2061)), QString(QChar(0x2062)),
                                          QString(QChar(0x2063)), QString(QChar(0x2064))};

    if (node.name.isEmpty() || node.name == QLatin1String("mspace"))
        return {};
    const QString open
        = QStringLiteral("<") + node.name + attributesText(node) + QStringLiteral(">");
    const QString close = QStringLiteral("</") + node.name + QStringLiteral(">");
    if (tokens.contains(node.name)) {
        QStringList words;
        QString word;
        // Runs of white space collapse to one space and the ends are trimmed: " a  b " becomes "a
        // b".
        for (const char32_t c : Text::codePoints(stringValue(node))) {
            if (isTokenSpace(c)) {
                if (!word.isEmpty())
                    words.append(std::exchange(word, QString()));
            } else {
                word += QString::fromUcs4(&c, 1);
            }
        }
        if (!word.isEmpty())
            words.append(word);
        const QString text = words.join(QLatin1Char(' '));
        if (text.isEmpty() || invisible.contains(text))
            return {};
        return {open + text + close};
    }
    QStringList pieces;
    const bool isPositional = positional.contains(node.name);
    // Only child elements are visited, so text lying directly in a non-token element, such as
    // indentation, has no effect.
    for (const auto &child : node.children) {
        const QStringList childPieces = normalize(*child);
        // In these elements the place of a child gives its role, so each must remain exactly one
        // piece. An exponent "n+1" gives three pieces and is wrapped in one mrow; an empty child
        // becomes an empty mrow that holds its place. A single piece needs no wrapper, so "x^{2}"
        // equals "x^2".
        if (isPositional && childPieces.size() != 1)
            pieces.append(QStringLiteral("<mrow>") + childPieces.join(QString())
                          + QStringLiteral("</mrow>"));
        else
            pieces.append(childPieces);
    }
    if (grouping.contains(node.name))
        return pieces;
    return {open + pieces.join(QString()) + close};
}

} // namespace

// A formula that cannot be rendered matches nothing, not even an identical string. Both sides use
// the same display mode, as the mode can alter the MathML.
bool StrictMatcher::matches(const QString &first, const QString &second, bool displayMode) const
{
    const auto a = canonicalMathML(first, displayMode);
    if (!a)
        return false;
    const auto b = canonicalMathML(second, displayMode);
    return b && *a == *b;
}

std::optional<QString> StrictMatcher::canonicalMathML(const QString &latex, bool displayMode) const
{
    const auto mathML = engine->mathML(normalizeTeX(latex), displayMode);
    if (!mathML)
        return std::nullopt;
    return canonicalize(*mathML);
}

// Walks the code points once and copies what matters. Removed commands leave a space instead of
// nothing, so that neighbours do not fuse: "\alpha\,x" becomes "\alpha x", not "\alphax".
QString StrictMatcher::normalizeTeX(const QString &latex)
{
    const QList<char32_t> chars = Text::codePoints(latex);
    const qsizetype n = chars.size();
    QList<char32_t> out;
    out.reserve(n);
    const auto append = [&out](const QString &text) { out.append(Text::codePoints(text)); };
    qsizetype i = 0;
    while (i < n) {
        const char32_t c = chars[i];
        if (c == U'~') {
            out.append(U' ');
            ++i;
            continue;
        }
        // A backslash at the very end has no command after it and is copied like an ordinary
        // character.
        if (c != U'\\' || i + 1 >= n) {
            out.append(c);
            ++i;
            continue;
        }
        const char32_t next = chars[i + 1];
        if (Text::isLetter(next)) {
            // A command name is the longest run of letters. For "\frac" at position 0, b ends at 5
            // and the name has 4 letters.
            qsizetype b = i + 1;
            while (b < n && Text::isLetter(chars[b]))
                ++b;
            const QString name = QString::fromUcs4(chars.constData() + i + 1, b - i - 1);
            if (name == QLatin1String("left") || name == QLatin1String("right")) {
                out.append(U' ');
                qsizetype k = b;
                while (k < n && chars[k] == U' ')
                    ++k;
                // A dot here is TeX's empty delimiter and must go with its command, or it would be
                // printed as a full stop. Other delimiters stay: "\left(" becomes " (".
                i = k < n && chars[k] == U'.' ? k + 1 : b;
            } else if (name == QLatin1String("hspace") || name == QLatin1String("kern")
                       || name == QLatin1String("mkern")) {
                out.append(U' ');
                i = skipArgument(chars, b);
            } else if (droppedCommands().contains(name)) {
                out.append(U' ');
                i = b;
            } else {
                out.append(U'\\');
                append(synonym(name).value_or(name));
                i = b;
            }
            continue;
        }
        // A row break is consumed as a pair. Otherwise its second backslash could join the next
        // character, and the comma in "a\\,b" would be lost as spacing.
        if (next == U'\\') {
            out.append(U'\\');
            out.append(U'\\');
        } else if (isDroppedSymbol(next)) {
            out.append(U' ');
        } else {
            out.append(U'\\');
            out.append(next);
        }
        i += 2;
    }
    return QString::fromUcs4(out.constData(), out.size());
}

std::optional<QString> StrictMatcher::canonicalize(const QString &mathML)
{
    // KaTeX stores the TeX source in this element, so it is removed before the math is cut out and
    // parsed. The lazy match stops at the first closing tag.
    static const Regex annotation(QStringLiteral("<annotation[^>]*>[\\s\\S]*?</annotation>"));
    QString text = mathML;
    if (const auto match = annotation.firstMatch(text)) {
        const RegexRange range = match->range();
        text.remove(range.start, range.length);
    }
    // Markup around the math element is cut away, as the parser accepts a single root only. The 7
    // added below is the length of "</math>".
    const qsizetype start = text.indexOf(QLatin1String("<math"));
    const qsizetype end = text.lastIndexOf(QLatin1String("</math>"));
    if (start < 0 || end < 0 || end < start)
        return std::nullopt;
    const auto root = parse(text.mid(start, end + 7 - start));
    if (!root)
        return std::nullopt;
    // math, semantics and mrow all dissolve, so the result begins directly with the formula's own
    // elements and has no outer wrapper.
    return normalize(*root).join(QString());
}
