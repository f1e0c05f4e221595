/*
 * Turns LaTeX into English words by walking KaTeX's parse tree: say words one node by its type,
 * and sayList joins a list of nodes and settles what depends on neighbours, such as signs, whole
 * numbers and pauses. The two call each other through the helpers for scripts, fractions and
 * roots. Those helpers choose their phrasing by looking at the finished words of the inner nodes,
 * so a changed table word can change the grammar around it. The joined words hold stray spaces and
 * commas until cleanUp runs as the last step.
 */
#include "MathSpeech.h"

#include "ParseTree.h"

#include "Formatting/DollarSplitter.h"

#include "Support/Json.h"
#include "Support/Regex.h"
#include "Support/Text.h"
#include "Validation/KaTeXEngine.h"

#include <QHash>
#include <QSet>
#include <QStringList>

namespace {

using Table = QHash<QString, QString>;

// Keyed by the name an op node carries. An operator that is not listed is read by its name without
// the backslash, so \gcd becomes "gcd".
const Table &operators()
{
    static const Table table {
        {"\\sum", "the sum"},
        {"\\prod", "the product"},
        {"\\int", "the integral"},
        {"\\oint", "the contour integral"},
        {"\\lim", "the limit"},
        {"\\sin", "sine"},
        {"\\cos", "cosine"},
        {"\\tan", "tangent"},
        {"\\sec", "secant"},
        {"\\csc", "cosecant"},
        {"\\cot", "cotangent"},
        {"\\log", "log"},
        {"\\ln", "natural log"},
        {"\\exp", "exp"},
        {"\\max", "max"},
        {"\\min", "min"},
        {"\\det", "the determinant of"},
        {"\\arcsin", "arc sine"},
        {"\\arccos", "arc cosine"},
        {"\\arctan", "arc tangent"},
        {"\\sinh", "hyperbolic sine"},
        {"\\cosh", "hyperbolic cosine"},
    };
    return table;
}

const Table &accents()
{
    static const Table table {
        {"\\bar", "bar"}, {"\\hat", "hat"},         {"\\tilde", "tilde"},  {"\\vec", "vector"},
        {"\\dot", "dot"}, {"\\ddot", "double dot"}, {"\\overline", "bar"},
    };
    return table;
}

// An empty entry differs from a missing one: brackets map to nothing and stay silent, while a
// character without an entry is read out as it stands.
const Table &symbolWords()
{
    static const Table table = [] {
        Table t {
            // relations and operators
            {"+", "plus"},
            {"=", "equals"},
            {"<", "is less than"},
            {">", "is greater than"},
            {"/", "over"},
            {"!", "factorial"},
            {"'", "prime"},
            {"\\prime", "prime"},
            {"|", "given"},
            {"\\mid", "given"},
            {"%", "percent"},
            {"\\%", "percent"},
            {"\\pm", "plus or minus"},
            {"\\mp", "minus or plus"},
            {"\\times", "times"},
            {"\\cdot", "times"},
            {"\\div", "divided by"},
            {"\\leq", "is less than or equal to"},
            {"\\le", "is less than or equal to"},
            {"\\geq", "is greater than or equal to"},
            {"\\ge", "is greater than or equal to"},
            {"\\neq", "is not equal to"},
            {"\\ne", "is not equal to"},
            {"\\approx", "is approximately"},
            {"\\equiv", "is equivalent to"},
            {"\\sim", "is distributed as"},
            {"\\propto", "is proportional to"},
            // brackets are silent
            {"(", ""},
            {")", ""},
            {"[", ""},
            {"]", ""},
            // arrows and logic
            {"\\to", "approaches"},
            {"\\rightarrow", "goes to"},
            {"\\Rightarrow", "implies"},
            {"\\implies", "implies"},
            {"\\iff", "if and only if"},
            {"\\forall", "for all"},
            {"\\exists", "there exists"},
            {"\\neg", "not"},
            {"\\land", "and"},
            {"\\lor", "or"},
            // sets
            {"\\in", "in"},
            {"\\notin", "not in"},
            {"\\subset", "is a subset of"},
            {"\\subseteq", "is a subset of"},
            {"\\cup", "union"},
            {"\\cap", "intersect"},
            {"\\emptyset", "the empty set"},
            // other symbols
            {"\\infty", "infinity"},
            {"\\partial", "partial"},
            {"\\nabla", "del"},
            {"\\ldots", "dot dot dot"},
            {"\\dots", "dot dot dot"},
            {"\\cdots", "dot dot dot"},
            {"\\varepsilon", "epsilon"},
            {"\\varphi", "phi"},
            // capital Greek
            {"\\Gamma", "capital gamma"},
            {"\\Delta", "capital delta"},
            {"\\Theta", "capital theta"},
            {"\\Lambda", "capital lambda"},
            {"\\Sigma", "capital sigma"},
            {"\\Phi", "capital phi"},
            {"\\Psi", "capital psi"},
            {"\\Omega", "capital omega"},
            {"\\Pi", "capital pi"},
        };
        // These words equal what wordOf would give by dropping the backslash, but the table is
        // also handed out by MathSpeech::symbolWords, where the letters must be present.
        for (const char *letter :
             {"alpha", "beta",  "gamma",   "delta", "epsilon", "zeta", "eta",  "theta",
              "iota",  "kappa", "lambda",  "mu",    "nu",      "xi",   "pi",   "rho",
              "sigma", "tau",   "upsilon", "phi",   "chi",     "psi",  "omega"})
            t.insert(QStringLiteral("\\") + QLatin1String(letter), QLatin1String(letter));
        return t;
    }();
    return table;
}

using ParseTree::hasObject;
using ParseTree::member;
using ParseTree::object;
using ParseTree::text;

bool isListOfObjects(const Json &value)
{
    return ParseTree::isArrayOfObjects(value);
}

// A member as a list of nodes: an array of objects as it is, one object as a list of one.
Json list(const Json &value)
{
    if (isListOfObjects(value))
        return value;
    if (value.is_object())
        return Json::array({value});
    // Null, a string or a mixed array becomes the empty list, which sayList turns into no words.
    return Json::array();
}

// Decides whether words need an end marker. Trimming comes first because silent brackets leave
// spaces at the edges: (x) arrives as " x " and still counts as one word, while "x plus 1" does
// not.
bool holdsSpace(const QString &words)
{
    return Text::trimmed(words).contains(u' ');
}

// KaTeX writes some symbols of the table under other names in its tree: \implies and \iff as
// long arrows, \neq and \notin as their characters.
const Table &katexForms()
{
    static const Table table {
        {"\\Longrightarrow", "\\implies"},
        {"\\Longleftrightarrow", "\\iff"},
        {QString(QChar(0x2260)), "\\neq"},
        {QString(QChar(0x2209)), "\\notin"},
    };
    return table;
}

// Looks a symbol up after mapping KaTeX's own spelling to the table's, so \Longrightarrow is found
// as \implies. An unlisted command loses its backslash, \aleph giving "aleph", and an unlisted
// character such as x stands for itself.
QString wordOf(const QString &written)
{
    const QString symbol = katexForms().value(written, written);
    const Table &table = symbolWords();
    if (const auto it = table.constFind(symbol); it != table.constEnd())
        return *it;
    if (symbol.startsWith(u'\\'))
        return symbol.mid(1);
    return symbol;
}

// Takes the words of a root's index, not a number, so "k" gives "kth". The index 3 doesn't get
// here, since root says "cube" for it.
QString ordinal(const QString &r)
{
    if (r == u"4")
        return QStringLiteral("fourth");
    if (r == u"5")
        return QStringLiteral("fifth");
    if (r == u"n")
        return QStringLiteral("nth");
    return r + QStringLiteral("th");
}

// Text-mode content, depth first.
void plainText(const Json &value, QString &out)
{
    // Pieces are appended with no separator, so the letters of a word stay together; sayList would
    // put a space between them.
    if (value.is_array()) {
        for (const Json &element : value)
            plainText(element, out);
        return;
    }
    if (!value.is_object())
        return;
    if (value.contains("text") && value.at("text").is_string()) {
        const QString t = text(value, "text");
        // The commands for a space in text mode are read as one ordinary space, not by name.
        const bool space = t == u"\\ " || t == u"~" || t == u"\\nobreakspace";
        out += space ? QStringLiteral(" ") : t;
    }
    // An absent body reads as null, which ends the recursion.
    plainText(member(value, "body"), out);
}

QString plainText(const Json &value)
{
    QString out;
    plainText(value, out);
    return out;
}

// Declared ahead because the helpers below call say and sayList, which in turn call the helpers.
QString say(const Json &node);

QString sayList(const Json &nodes);

// A superscript's words; two primes are one "double prime".
QString sayPower(const Json &node)
{
    const QString s = say(object(node, "sup"));
    return s == u"prime prime" ? QStringLiteral("double prime") : s;
}

// Powers that supsub words with a fixed phrase and that need no pause after them. The list must
// match the phrases there, because endsOpen relies on it.
bool isSilentPower(const QString &words)
{
    return words == u"2" || words == u"3" || words == u"prime" || words == u"double prime";
}

QString supsub(const Json &node)
{
    const Json &base = object(node, "base");
    QString out = say(base);
    // On an operator the scripts are bounds: \sum_{i=1}^{n} becomes "the sum from i equals 1 to n
    // of", and the closing "of" leads into whatever follows.
    if (text(base, "type") == u"op") {
        if (hasObject(node, "sub"))
            out += QStringLiteral(" from ") + say(object(node, "sub"));
        if (hasObject(node, "sup"))
            out += QStringLiteral(" to ") + say(object(node, "sup"));
        // A limit approaches its bound, so \lim_{x \to 0} becomes "the limit as x approaches 0
        // of".
        if (text(base, "name") == u"\\lim")
            out.replace(QStringLiteral(" from "), QStringLiteral(" as "));
        return out + QStringLiteral(" of");
    }
    // The subscript is said before the power, so x_i^2 is "x sub i squared".
    if (hasObject(node, "sub"))
        out += QStringLiteral(" sub ") + say(object(node, "sub"));
    if (hasObject(node, "sup")) {
        // The words of the power choose the form: x^n is "x to the n", but x^{n+1} is "x to the
        // power n plus 1, end power", so that a listener hears where the exponent stops.
        const QString s = sayPower(node);
        if (s == u"2")
            out += QStringLiteral(" squared");
        else if (s == u"3")
            out += QStringLiteral(" cubed");
        else if (s == u"prime")
            out += QStringLiteral(" prime");
        else if (s == u"double prime")
            out += QStringLiteral(" double prime");
        else if (holdsSpace(s))
            out += QStringLiteral(" to the power ") + s + QStringLiteral(", end power");
        else
            out += QStringLiteral(" to the ") + s;
    }
    return out;
}

// Only an explicit false marks a binomial; a node without the member, or with another kind of
// value there, is read as an ordinary fraction.
bool isBinomial(const Json &node)
{
    const Json &bar = member(node, "hasBarLine");
    return bar.is_boolean() && !bar.get<bool>();
}

// One multi-word part is enough to require the long form: \frac{1}{2} is "1 over 2", and
// \frac{x+1}{2} is "the fraction x plus 1, over 2, end fraction". Binomials are settled first and
// get no marker.
QString fraction(const Json &node)
{
    const QString n = say(object(node, "numer"));
    const QString d = say(object(node, "denom"));
    if (isBinomial(node))
        return n + QStringLiteral(" choose ") + d;
    if (holdsSpace(n) || holdsSpace(d))
        return QStringLiteral("the fraction ") + n + QStringLiteral(", over ") + d
            + QStringLiteral(", end fraction");
    return n + QStringLiteral(" over ") + d;
}

// A root without an index is a square root. \sqrt[4]{x+1} becomes "the fourth root of x plus 1,
// end root"; a one-word body has no end marker and relies on the pause that endsOpen asks for.
QString root(const Json &node)
{
    const QString b = say(object(node, "body"));
    QString opening = QStringLiteral("the square root of");
    if (hasObject(node, "index")) {
        const QString r = say(object(node, "index"));
        opening = r == u"3" ? QStringLiteral("the cube root of")
                            : QStringLiteral("the ") + ordinal(r) + QStringLiteral(" root of");
    }
    if (holdsSpace(b))
        return opening + u' ' + b + QStringLiteral(", end root");
    return opening + u' ' + b;
}

QString say(const Json &node)
{
    const QString type = text(node, "type");
    if (type == u"mathord" || type == u"textord")
        return wordOf(text(node, "text"));
    if (type == u"atom") {
        // The minus sign has no table entry because it has two readings. sayList takes the
        // negative ones before calling here, so what arrives is a subtraction.
        const QString t = text(node, "text");
        if (t == u"-")
            return QStringLiteral("minus");
        if (t == u",")
            return QStringLiteral(",");
        return wordOf(t);
    }
    // Wrappers add no words of their own. Their body may be an array or a single node, and list
    // evens that out.
    if (type == u"ordgroup" || type == u"styling" || type == u"sizing" || type == u"mclass"
        || type == u"font")
        return sayList(list(member(node, "body")));
    if (type == u"text")
        return plainText(member(node, "body"));
    // The empty words still get a joining space in sayList, which cleanUp later removes.
    if (type == u"spacing" || type == u"kern")
        return {};
    if (type == u"supsub")
        return supsub(node);
    if (type == u"genfrac")
        return fraction(node);
    if (type == u"sqrt")
        return root(node);
    if (type == u"op") {
        // An operator built from other nodes carries no name, so its contents are read instead.
        if (!(node.contains("name") && node.at("name").is_string()))
            return sayList(list(member(node, "body")));
        const QString name = text(node, "name");
        const Table &table = operators();
        if (const auto it = table.constFind(name); it != table.constEnd())
            return *it;
        return name.mid(1);
    }
    // The name is held as separate letters; plainText keeps them joined, so \operatorname{argmax}
    // is read as "argmax".
    if (type == u"operatorname")
        return plainText(member(node, "body"));
    if (type == u"accent") {
        const QString label = text(node, "label");
        return say(object(node, "base")) + u' ' + accents().value(label, QStringLiteral("accent"));
    }
    // Symbols KaTeX builds from parts (\neq, \notin) are read from their MathML side.
    if (type == u"htmlmathml")
        return sayList(list(member(node, "mathml")));
    // Delimiters are members of this node, not entries of its body, so they are silent except for
    // a left bar, which makes \left|x\right| "the absolute value of x".
    if (type == u"leftright" || type == u"middle") {
        const QString b = sayList(list(member(node, "body")));
        if (text(node, "left") == u"|")
            return QStringLiteral("the absolute value of ") + b;
        return b;
    }
    if (type == u"array")
        return QStringLiteral("a matrix");
    // An unknown node type is silent.
    return {};
}

// Whether the node's words end without a marker, so that a pause must follow.
bool endsOpen(const Json &node)
{
    // Mirrors the choices made in root, fraction and supsub, and must change together with them. A
    // multi-word form already closes with its end marker; a short one such as "1 over 2" does not,
    // so \frac{1}{2}+x needs the comma in "1 over 2, plus x".
    const QString type = text(node, "type");
    if (type == u"sqrt")
        return !holdsSpace(say(object(node, "body")));
    if (type == u"genfrac") {
        if (isBinomial(node) || holdsSpace(say(object(node, "numer"))))
            return false;
        return !holdsSpace(say(object(node, "denom")));
    }
    if (type == u"supsub") {
        // Bounds end in "of", which must run straight on to the operand, and a lone subscript
        // takes no pause.
        if (text(object(node, "base"), "type") == u"op" || !hasObject(node, "sup"))
            return false;
        const QString s = sayPower(node);
        return !isSilentPower(s) && !holdsSpace(s);
    }
    return false;
}

// The atom family of a node, also for symbols KaTeX wraps in a class ("mrel" is "rel").
QString family(const Json &node)
{
    const QString type = text(node, "type");
    if (type == u"mclass") {
        const QString mclass = text(node, "mclass");
        return mclass.startsWith(u'm') ? mclass.mid(1) : QString();
    }
    if (type == u"htmlmathml") {
        // \neq arrives in this form. Its first MathML node gives the family "rel", so the minus in
        // x \neq -1 is read as "negative". The empty check must come before front.
        const Json mathml = list(member(node, "mathml"));
        return mathml.empty() ? QString() : family(mathml.front());
    }
    return text(node, "family");
}

bool isDigit(const Json &node)
{
    const QString t = text(node, "text");
    return text(node, "type") == u"textord" && t.size() == 1 && t[0].isDigit();
}

bool isDecimalPoint(const Json &node)
{
    return text(node, "type") == u"textord" && text(node, "text") == u".";
}

QString sayList(const Json &nodes)
{
    // Families after which a minus is a sign and not a subtraction; the start of a list counts
    // too. So -x is "negative x" and a-b is "a minus b", while the last minus in a=-b is
    // "negative".
    static const QSet<QString> negativeAfter {"rel", "bin", "open", "punct"};
    QStringList parts;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const Json &node = nodes[i];
        if (text(node, "type") == u"atom" && text(node, "text") == u"-"
            && (i == 0 || negativeAfter.contains(family(nodes[i - 1])))) {
            parts << QStringLiteral("negative");
            // The sign is a part of its own, and the number or symbol after it is worded in the
            // next round.
            continue;
        }
        // KaTeX keeps each digit apart; a number is read as one ("10", "3.14").
        const bool continuesNumber = i > 0 && !parts.isEmpty()
            && ((isDigit(node) && (isDigit(nodes[i - 1]) || isDecimalPoint(nodes[i - 1])))
                || (isDecimalPoint(node) && isDigit(nodes[i - 1]) && i + 1 < nodes.size()
                    && isDigit(nodes[i + 1])));
        if (continuesNumber) {
            // A digit adds no comma after itself, so the last part is still the number being
            // built: 3.14 grows from "3" to "3.", "3.1" and "3.14".
            parts.last() += text(node, "text");
            continue;
        }
        parts << say(node);
        // The last node gets no comma, because the list ends there and the caller's own words
        // follow.
        if (i + 1 < nodes.size() && endsOpen(node))
            parts << QStringLiteral(",");
    }
    return parts.join(u' ');
}

// The order matters: white space shrinks first, so that a comma has at most one space before it,
// and doubled commas meet only once that space is gone. For example "1 over 2 , , x" becomes "1
// over 2,, x" and then "1 over 2, x".
QString cleanUp(const QString &spoken)
{
    static const Regex whiteSpace(QStringLiteral("\\s+"));
    QString out = whiteSpace.replaceAll(spoken, QStringLiteral(" "));
    out.replace(QStringLiteral(" ,"), QStringLiteral(","));
    out.replace(QStringLiteral(",,"), QStringLiteral(","));
    return Text::trimmed(out, Text::TrimSet::horizontalWhitespace);
}

// The parse tree as a list of nodes; nothing when KaTeX cannot parse the LaTeX.
std::optional<Json> parseTree(const KaTeXEngine &engine, const QString &latex)
{
    return ParseTree::read(engine, latex);
}

} // namespace

const QHash<QString, QString> &MathSpeech::symbolWords()
{
    // The leading colons reach the table function above; the plain name would find this member and
    // recurse.
    return ::symbolWords();
}

const QHash<QString, QString> &MathSpeech::accentWords()
{
    return accents();
}

QString MathSpeech::words(const QString &latex) const
{
    const std::optional<Json> tree = parseTree(*m_engine, latex);
    // LaTeX that doesn't parse is returned without cleanUp, with its spacing unchanged.
    if (!tree)
        return latex;
    return cleanUp(sayList(*tree));
}

QString MathSpeech::wordsForText(const QString &text) const
{
    QString out;
    qsizetype cursor = 0;
    // The cursor marks the end of what has been copied, so the prose before a span goes out first
    // and the rest follows after the loop. This needs spans in text order that do not overlap.
    for (const DollarSplitter::MathSpan &span : DollarSplitter::mathSpans(text)) {
        out += text.mid(cursor, span.start - cursor);
        // A span that doesn't parse falls back to its LaTeX alone; the other spans are still put
        // into words.
        if (const std::optional<Json> tree = parseTree(*m_engine, span.latex))
            out += cleanUp(sayList(*tree));
        else
            out += span.latex;
        cursor = span.end;
    }
    out += text.mid(cursor);
    // This pass covers the prose as well, so line breaks and runs of spaces in it also become
    // single spaces.
    return cleanUp(out);
}
