/*
 * Turns LaTeX into the keystrokes that build the same formula in the Google Docs equation editor.
 * KaTeX's parse tree is walked node by node, and each step adds typed text or cursor moves to one
 * growing list, with the moves taken from the grammar. Symbols, accents and styled capitals are
 * typed as Unicode characters from tables that are built on first use and then shared. A refused
 * construct throws DocsTranslationError before anything is returned, so a caller gets the whole
 * sequence or none. The order of the actions is the cursor's path through the editor's fields, so
 * it must be preserved.
 */
#include "Insertion/GoogleDocsMath.h"
#include "Insertion/ParseTree.h"

#include "Support/Json.h"
#include "Validation/KaTeXEngine.h"

namespace {

struct SymbolEntry
{
    const char *command;
    // One UTF-16 unit, so an entry can hold only characters up to U+FFFF. The styled alphabets
    // start at U+1D49C and U+1D538 and therefore use char32_t tables.
    char16_t character;
};

// Lookup is by exact command, so aliases such as \le and \leq need an entry each. A command
// without an entry makes symbolLookup throw. Keep commands unique: when the table is built, a
// later duplicate replaces the earlier entry.
constexpr SymbolEntry symbolEntries[] = {
    // Greek, lower case
    {"\\alpha", u'\u03B1'},
    {"\\beta", u'\u03B2'},
    {"\\gamma", u'\u03B3'},
    {"\\delta", u'\u03B4'},
    {"\\epsilon", u'\u03F5'},
    {"\\varepsilon", u'\u03B5'},
    {"\\zeta", u'\u03B6'},
    {"\\eta", u'\u03B7'},
    {"\\theta", u'\u03B8'},
    {"\\vartheta", u'\u03D1'},
    {"\\iota", u'\u03B9'},
    {"\\kappa", u'\u03BA'},
    {"\\lambda", u'\u03BB'},
    {"\\mu", u'\u03BC'},
    {"\\nu", u'\u03BD'},
    {"\\xi", u'\u03BE'},
    {"\\pi", u'\u03C0'},
    {"\\varpi", u'\u03D6'},
    {"\\rho", u'\u03C1'},
    {"\\varrho", u'\u03F1'},
    {"\\sigma", u'\u03C3'},
    {"\\varsigma", u'\u03C2'},
    {"\\tau", u'\u03C4'},
    {"\\upsilon", u'\u03C5'},
    {"\\phi", u'\u03D5'},
    {"\\varphi", u'\u03C6'},
    {"\\chi", u'\u03C7'},
    {"\\psi", u'\u03C8'},
    {"\\omega", u'\u03C9'},
    // Greek, capitals
    {"\\Gamma", u'\u0393'},
    {"\\Delta", u'\u0394'},
    {"\\Theta", u'\u0398'},
    {"\\Lambda", u'\u039B'},
    {"\\Xi", u'\u039E'},
    {"\\Pi", u'\u03A0'},
    {"\\Sigma", u'\u03A3'},
    {"\\Upsilon", u'\u03A5'},
    {"\\Phi", u'\u03A6'},
    {"\\Psi", u'\u03A8'},
    {"\\Omega", u'\u03A9'},
    // Calculus and arithmetic
    {"\\infty", u'\u221E'},
    {"\\partial", u'\u2202'},
    {"\\nabla", u'\u2207'},
    {"\\pm", u'\u00B1'},
    {"\\mp", u'\u2213'},
    {"\\times", u'\u00D7'},
    {"\\cdot", u'\u00B7'},
    {"\\div", u'\u00F7'},
    // Relations
    {"\\leq", u'\u2264'},
    {"\\le", u'\u2264'},
    {"\\geq", u'\u2265'},
    {"\\ge", u'\u2265'},
    {"\\neq", u'\u2260'},
    {"\\ne", u'\u2260'},
    {"\\approx", u'\u2248'},
    {"\\equiv", u'\u2261'},
    {"\\sim", u'\u223C'},
    {"\\simeq", u'\u2243'},
    {"\\cong", u'\u2245'},
    {"\\propto", u'\u221D'},
    // Arrows
    {"\\to", u'\u2192'},
    {"\\rightarrow", u'\u2192'},
    {"\\leftarrow", u'\u2190'},
    {"\\gets", u'\u2190'},
    {"\\Rightarrow", u'\u21D2'},
    {"\\Leftarrow", u'\u21D0'},
    {"\\implies", u'\u27F9'},
    {"\\iff", u'\u27FA'},
    {"\\Leftrightarrow", u'\u21D4'},
    {"\\Longrightarrow", u'\u27F9'},
    {"\\Longleftarrow", u'\u27F8'},
    {"\\Longleftrightarrow", u'\u27FA'},
    {"\\impliedby", u'\u27F8'},
    {"\\longrightarrow", u'\u27F6'},
    {"\\longleftarrow", u'\u27F5'},
    {"\\longmapsto", u'\u27FC'},
    {"\\mapsto", u'\u21A6'},
    // Sets
    {"\\in", u'\u2208'},
    {"\\notin", u'\u2209'},
    {"\\ni", u'\u220B'},
    {"\\subset", u'\u2282'},
    {"\\subseteq", u'\u2286'},
    {"\\supset", u'\u2283'},
    {"\\supseteq", u'\u2287'},
    {"\\cup", u'\u222A'},
    {"\\cap", u'\u2229'},
    {"\\setminus", u'\u2216'},
    {"\\emptyset", u'\u2205'},
    {"\\varnothing", u'\u2205'},
    // Logic
    {"\\forall", u'\u2200'},
    {"\\exists", u'\u2203'},
    {"\\nexists", u'\u2204'},
    {"\\neg", u'\u00AC'},
    {"\\lnot", u'\u00AC'},
    {"\\land", u'\u2227'},
    {"\\wedge", u'\u2227'},
    {"\\lor", u'\u2228'},
    {"\\vee", u'\u2228'},
    // Dots
    {"\\ldots", u'\u2026'},
    {"\\dots", u'\u2026'},
    {"\\cdots", u'\u22EF'},
    {"\\vdots", u'\u22EE'},
    {"\\ddots", u'\u22F1'},
    // Other symbols
    {"\\prime", u'\u2032'},
    {"\\top", u'\u22A4'},
    {"\\perp", u'\u22A5'},
    {"\\mid", u'\u2223'},
    {"\\parallel", u'\u2225'},
    {"\\circ", u'\u2218'},
    {"\\star", u'\u22C6'},
    {"\\ast", u'\u2217'},
    {"\\angle", u'\u2220'},
    {"\\degree", u'\u00B0'},
    {"\\hbar", u'\u210F'},
    {"\\ell", u'\u2113'},
    {"\\Re", u'\u211C'},
    {"\\Im", u'\u2111'},
    {"\\aleph", u'\u2135'},
    // Delimiters
    {"\\langle", u'\u27E8'},
    {"\\rangle", u'\u27E9'},
    {"\\lvert", u'|'},
    {"\\rvert", u'|'},
    {"\\vert", u'|'},
    {"\\lVert", u'\u2016'},
    {"\\rVert", u'\u2016'},
    {"\\Vert", u'\u2016'},
    {"\\|", u'\u2016'},
    {"\\{", u'{'},
    {"\\}", u'}'},
    {"\\lbrace", u'{'},
    {"\\rbrace", u'}'},
    {"\\lbrack", u'['},
    {"\\rbrack", u']'},
    // Escaped characters
    {"\\%", u'%'},
    {"\\$", u'$'},
    {"\\#", u'#'},
    {"\\&", u'&'},
    {"\\_", u'_'},
    // Large operators
    {"\\sum", u'\u2211'},
    {"\\prod", u'\u220F'},
    {"\\coprod", u'\u2210'},
    {"\\int", u'\u222B'},
    {"\\iint", u'\u222C'},
    {"\\iiint", u'\u222D'},
    {"\\oint", u'\u222E'},
    {"\\bigcup", u'\u22C3'},
    {"\\bigcap", u'\u22C2'},
    {"\\bigvee", u'\u22C1'},
    {"\\bigwedge", u'\u22C0'},
    // Floors, ceilings, vertical arrows, shapes and the rest
    {"\\lfloor", u'\u230A'},
    {"\\rfloor", u'\u230B'},
    {"\\lceil", u'\u2308'},
    {"\\rceil", u'\u2309'},
    {"\\uparrow", u'\u2191'},
    {"\\downarrow", u'\u2193'},
    {"\\triangle", u'\u25B3'},
    {"\\square", u'\u25A1'},
    {"\\checkmark", u'\u2713'},
    {"\\colon", u':'},
    {"\\backslash", u'\\'},
    {"\\bullet", u'\u2022'},
    {"\\oplus", u'\u2295'},
    {"\\otimes", u'\u2297'},
};

// A combining mark attaches to the character before it, which is why accent() types it after the
// base. \hat and \widehat share U+0302, while \bar and \overline have different marks.
constexpr SymbolEntry combiningEntries[] = {
    {"\\bar", u'\u0304'},     {"\\overline", u'\u0305'}, {"\\hat", u'\u0302'},
    {"\\widehat", u'\u0302'}, {"\\tilde", u'\u0303'},    {"\\widetilde", u'\u0303'},
    {"\\dot", u'\u0307'},     {"\\ddot", u'\u0308'},     {"\\vec", u'\u20D7'},
    {"\\check", u'\u030C'},   {"\\acute", u'\u0301'},    {"\\grave", u'\u0300'},
    {"\\breve", u'\u0306'},
};

// Taking the array by reference keeps its length in the type, so one loop serves both entry lists
// despite their different sizes.
QHash<QString, QString> tableOf(const auto &entries)
{
    QHash<QString, QString> table;
    for (const SymbolEntry &entry : entries)
        table.insert(QString::fromLatin1(entry.command), QString(QChar(entry.character)));
    return table;
}

// Letterlike characters first; the other capitals come from the mathematical alphabet block.
QHash<char32_t, char32_t> capitals(std::initializer_list<std::pair<char32_t, char32_t>> letterlike,
                                   char32_t alphabetStart)
{
    QHash<char32_t, char32_t> table;
    for (const auto &[letter, character] : letterlike)
        table.insert(letter, character);
    // Unicode leaves gaps in these alphabets for capitals it had already encoded elsewhere, so a
    // plain offset would hit an unassigned code point there. In the script table B keeps U+212C
    // from the list, while C gets U+1D49C + 2 = U+1D49E.
    for (char32_t letter = U'A'; letter <= U'Z'; ++letter) {
        if (!table.contains(letter))
            table.insert(letter, alphabetStart + (letter - U'A'));
    }
    return table;
}

using ParseTree::isArrayOfObjects;
using ParseTree::maxDepth;

QString typeOf(const Json &node)
{
    return ParseTree::type(node);
}
// Gives nullopt when there is no text under the key, so each caller picks its own fallback: op()
// turns to the body, delimited() types nothing.
std::optional<QString> textMember(const Json &node, const char *key)
{
    return ParseTree::hasText(node, key) ? std::optional(ParseTree::text(node, key)) : std::nullopt;
}
const Json &nodeMember(const Json &node, const char *key)
{
    return ParseTree::object(node, key);
}
const Json &anyMember(const Json &node, const char *key)
{
    return ParseTree::member(node, key);
}
// Null when there is no object under the key; supsub() relies on this to tell a missing limit from
// one that must be typed.
const Json *objectMember(const Json &node, const char *key)
{
    return ParseTree::hasObject(node, key) ? &ParseTree::object(node, key) : nullptr;
}

// Characters such as x or + pass through unchanged; only text starting with a backslash is looked
// up. An unknown command throws with its name in backquotes, so raw LaTeX is not typed as if it
// were a symbol.
QString symbolLookup(const QString &text)
{
    if (!text.startsWith(QLatin1Char('\\')))
        return text;
    const auto found = GoogleDocsMath::symbols().constFind(text);
    if (found == GoogleDocsMath::symbols().constEnd())
        throw DocsTranslationError::unsupported(QLatin1Char('`') + text + QLatin1Char('`'));
    return *found;
}

// Walks the tree recursively and collects the actions in m_actions. A handler must leave the
// cursor just after what it typed and outside any field it opened, because the next sibling is
// typed from there. In x^2+1 the exitField after the 2 is what keeps +1 out of the exponent.
class Translator
{
public:
    explicit Translator(const DocsEquationGrammar &grammar) : m_grammar(grammar) { }

    // Dispatches on the KaTeX node type. Groups, styling and sizing only pass on to their
    // contents, so size and style changes are lost, and spacing and kerns add no action.
    void node(const Json &node, int depth)
    {
        // Checked before any recursion, so a very deeply nested formula ends in an error and not
        // in an exhausted stack.
        if (depth > maxDepth)
            throw DocsTranslationError::unsupported(QStringLiteral("a formula nested this deeply"));
        const QString kind = typeOf(node);
        if (kind == QLatin1String("mathord") || kind == QLatin1String("textord")
            || kind == QLatin1String("atom")) {
            // A node without text adds an empty text, which has no effect once merged() has run.
            text(symbolLookup(textMember(node, "text").value_or(QString())));
        } else if (kind == QLatin1String("ordgroup") || kind == QLatin1String("styling")
                   || kind == QLatin1String("sizing") || kind == QLatin1String("mclass")) {
            children(node, "body", depth);
        } else if (kind == QLatin1String("text") || kind == QLatin1String("operatorname")) {
            // Flattened to a single string in which spaces count, so the blank in \text{if }
            // survives although spacing nodes in mathematics are skipped.
            text(plainText(anyMember(node, "body"), depth));
        } else if (kind == QLatin1String("spacing") || kind == QLatin1String("kern")) {
        } else if (kind == QLatin1String("supsub")) {
            supsub(node, depth);
        } else if (kind == QLatin1String("genfrac")) {
            fraction(node, depth);
        } else if (kind == QLatin1String("sqrt")) {
            root(node, depth);
        } else if (kind == QLatin1String("op")) {
            op(node, depth);
        } else if (kind == QLatin1String("font")) {
            font(node, depth);
        } else if (kind == QLatin1String("accent")) {
            accent(node, depth);
        } else if (kind == QLatin1String("leftright") || kind == QLatin1String("middle")) {
            delimited(node, depth);
        } else if (kind == QLatin1String("htmlmathml")) {
            // KaTeX builds \neq, \ne and \notin this way; the MathML branch holds the symbol.
            children(node, "mathml", depth);
        } else if (kind == QLatin1String("array")) {
            // Refused under a readable name; the last branch would report only the node type.
            throw DocsTranslationError::unsupported(
                QStringLiteral("a matrix or piecewise definition"));
        } else {
            // Reports the node type by name, so a type without a branch shows up in the error
            // message.
            throw DocsTranslationError::unsupported(QLatin1Char('`') + kind + QLatin1Char('`'));
        }
    }

    // The member may be one node or an array of nodes. A missing key or a value of another shape
    // adds nothing. Children go one level deeper, which is what feeds the depth check in node().
    void children(const Json &node, const char *key, int depth)
    {
        const auto it = node.find(key);
        if (it == node.end())
            return;
        if (it->is_object()) {
            this->node(*it, depth + 1);
        } else if (isArrayOfObjects(*it)) {
            for (const Json &child : *it)
                this->node(child, depth + 1);
        }
    }

    // Hands over the actions and leaves the list empty, so the same actions cannot be taken twice.
    KeyActions take() { return std::exchange(m_actions, {}); }

private:
    void text(const QString &text) { m_actions.append(KeyAction::text(text)); }
    void keys(const KeyActions &actions) { m_actions.append(actions); }

    // Passes the depth on, so that the walk and the flattening count against the same limit.
    static QString plainText(const Json &value, int depth)
    {
        QString out;
        GoogleDocsMath::appendPlainText(value, out, depth + 1);
        return out;
    }

    // Chooses between two ways of typing limits. Operators listed in stackedLimits(), and \lim
    // with only a lower limit, use an editor command that brings its own fields. Everything else
    // types the base and then opens a subscript and a superscript field in turn.
    void supsub(const Json &node, int depth)
    {
        const Json *sub = objectMember(node, "sub");
        const Json *sup = objectMember(node, "sup");
        if (const Json *base = objectMember(node, "base");
            base && typeOf(*base) == QLatin1String("op")) {
            if (const auto name = textMember(*base, "name")) {
                // \sum_{i}^{n} becomes \sumab, commandEnd, i, nextField, n, exitField.
                if (const auto stacked = GoogleDocsMath::stackedLimits().constFind(*name);
                    stacked != GoogleDocsMath::stackedLimits().constEnd()) {
                    text(*stacked);
                    keys(m_grammar.commandEnd);
                    if (sub)
                        this->node(*sub, depth + 1);
                    // Sent even without a lower limit, because the fields are reached in order:
                    // \sum^{n} must step over the empty first field before n is typed.
                    keys(m_grammar.nextField);
                    if (sup)
                        this->node(*sup, depth + 1);
                    keys(m_grammar.exitField);
                    return;
                }
                // This path fills a single field, so \lim with an upper limit falls through to the
                // general case below.
                if (*name == QLatin1String("\\lim") && sub && !sup) {
                    text(*name);
                    keys(m_grammar.commandEnd);
                    this->node(*sub, depth + 1);
                    keys(m_grammar.exitField);
                    return;
                }
            }
        }
        this->node(nodeMember(node, "base"), depth + 1);
        // Each script is left before the next one opens; otherwise the 2 of x_1^2 would land
        // inside the subscript.
        if (sub) {
            keys(m_grammar.subscript);
            this->node(*sub, depth + 1);
            keys(m_grammar.exitField);
        }
        if (sup) {
            keys(m_grammar.superscript);
            this->node(*sup, depth + 1);
            keys(m_grammar.exitField);
        }
    }

    // \frac{1}{2} becomes \frac, commandEnd, 1, nextField, 2, exitField. The command has to be
    // ended before the numerator, or the 1 would be typed onto the command's name.
    void fraction(const Json &node, int depth)
    {
        // KaTeX gives \binom the same node type as \frac but without a bar line. A missing flag
        // counts as having a bar.
        if (const auto bar = node.find("hasBarLine"); bar != node.end() && *bar == false)
            throw DocsTranslationError::unsupported(QStringLiteral("a binomial coefficient"));
        text(QStringLiteral("\\frac"));
        keys(m_grammar.commandEnd);
        this->node(nodeMember(node, "numer"), depth + 1);
        keys(m_grammar.nextField);
        this->node(nodeMember(node, "denom"), depth + 1);
        keys(m_grammar.exitField);
    }

    void root(const Json &node, int depth)
    {
        // An index is present for \sqrt[3]{x}; absent and null both mean a plain square root.
        if (const auto index = node.find("index"); index != node.end() && !index->is_null())
            throw DocsTranslationError::unsupported(QStringLiteral("an nth root"));
        text(QStringLiteral("\\sqrt"));
        keys(m_grammar.commandEnd);
        this->node(nodeMember(node, "body"), depth + 1);
        keys(m_grammar.exitField);
    }

    void op(const Json &node, int depth)
    {
        const auto name = textMember(node, "name");
        // An operator without a name, as \mathop can produce, carries its contents in the body.
        if (!name) {
            children(node, "body", depth);
            return;
        }
        // A symbol operator is looked up, so \prod is typed as U+220F. A named function only loses
        // its backslash, so \sin is typed as sin.
        if (const auto symbol = node.find("symbol"); symbol != node.end() && *symbol == true)
            text(symbolLookup(*name));
        else
            text(name->mid(1));
    }

    // Double-struck and script letters are characters of their own, so their contents are
    // flattened and mapped: \mathbb{R} gives R and then U+211D. The roman, italic and bold fonts
    // keep the structure of their contents and lose only the styling. Other fonts, such as
    // mathfrak, throw.
    void font(const Json &node, int depth)
    {
        const QString font = textMember(node, "font").value_or(QString());
        if (font == QLatin1String("mathbb")) {
            text(GoogleDocsMath::mapLetters(plainText(anyMember(node, "body"), depth),
                                            GoogleDocsMath::doubleStruck()));
        } else if (font == QLatin1String("mathcal") || font == QLatin1String("mathscr")) {
            text(GoogleDocsMath::mapLetters(plainText(anyMember(node, "body"), depth),
                                            GoogleDocsMath::script()));
        } else if (font == QLatin1String("mathrm") || font == QLatin1String("mathit")
                   || font == QLatin1String("mathbf") || font == QLatin1String("textrm")
                   || font == QLatin1String("textbf") || font == QLatin1String("boldsymbol")
                   || font == QLatin1String("bm")) {
            children(node, "body", depth);
        } else {
            throw DocsTranslationError::unsupported(QStringLiteral("`\\") + font
                                                    + QLatin1Char('`'));
        }
    }

    void accent(const Json &node, int depth)
    {
        const QString label = textMember(node, "label").value_or(QString());
        const auto mark = GoogleDocsMath::combining().constFind(label);
        if (mark == GoogleDocsMath::combining().constEnd())
            throw DocsTranslationError::unsupported(QLatin1Char('`') + label + QLatin1Char('`'));
        // A separate translator keeps the base's actions out of m_actions, so they can be checked
        // before they are added.
        Translator base(m_grammar);
        base.node(nodeMember(node, "base"), depth + 1);
        const KeyActions actions = base.take();
        // The mark needs a typed character directly before it, and a cursor move would come
        // between them. \hat{x} passes as x followed by U+0302, while \hat{\frac{1}{2}} throws.
        for (const KeyAction &action : actions) {
            if (action.kind() != KeyAction::Kind::text)
                throw DocsTranslationError::unsupported(
                    QStringLiteral("an accent over a structure"));
        }
        keys(actions);
        text(*mark);
    }

    void delimited(const Json &node, int depth)
    {
        // A dot is LaTeX's invisible delimiter, as in \left. x \right|, and yields an empty string
        // that merged() removes.
        const auto delimiter = [&](const char *key) {
            const auto value = textMember(node, key);
            return value && *value != QLatin1String(".") ? symbolLookup(*value) : QString();
        };
        const QString left = delimiter("left");
        const QString right = delimiter("right");
        text(left);
        children(node, "body", depth);
        text(right);
    }

    // Held by reference, so the grammar must outlive the translator. body() meets this by using
    // its translator only within the call.
    const DocsEquationGrammar &m_grammar;
    KeyActions m_actions;
};

// Adjacent texts become one; empty texts go.
KeyActions merged(const KeyActions &actions)
{
    KeyActions out;
    for (const KeyAction &action : actions) {
        const auto *text = action.as<KeyAction::Text>();
        if (!text) {
            // Actions other than text are kept as they are and end the current run of text, so
            // text is not moved across a key press or a pause.
            out.append(action);
        } else if (!out.isEmpty() && out.last().kind() == KeyAction::Kind::text) {
            // The texts x, ^ and 2 of x^2 become one action "x^2"; the exitField key after them
            // stays separate.
            out.last() = KeyAction::text(out.last().as<KeyAction::Text>()->text + text->text);
        } else if (!text->text.isEmpty()) {
            out.append(action);
        }
    }
    return out;
}

} // namespace

// The function-local static is initialised once, on the first call, and C++ makes that step
// thread-safe. Callers compare iterators obtained from separate calls, which is valid only because
// each call returns the same table.
const QHash<QString, QString> &GoogleDocsMath::symbols()
{
    static const QHash<QString, QString> table = tableOf(symbolEntries);
    return table;
}

const QHash<QString, QString> &GoogleDocsMath::combining()
{
    static const QHash<QString, QString> table = tableOf(combiningEntries);
    return table;
}

// Keys are KaTeX operator names; values are the editor commands that offer fields for both limits.
// An operator not listed, such as \bigcup, gets its limits through the ordinary subscript and
// superscript.
const QHash<QString, QString> &GoogleDocsMath::stackedLimits()
{
    static const QHash<QString, QString> table {
        {QStringLiteral("\\sum"), QStringLiteral("\\sumab")},
        {QStringLiteral("\\int"), QStringLiteral("\\intab")},
        {QStringLiteral("\\prod"), QStringLiteral("\\prodab")},
    };
    return table;
}

const QHash<char32_t, char32_t> &GoogleDocsMath::doubleStruck()
{
    // The listed capitals have code points outside the block; the others count from U+1D538, so A
    // is U+1D538 and B is U+1D539.
    static const QHash<char32_t, char32_t> table = capitals({{U'C', U'\u2102'},
                                                             {U'H', U'\u210D'},
                                                             {U'N', U'\u2115'},
                                                             {U'P', U'\u2119'},
                                                             {U'Q', U'\u211A'},
                                                             {U'R', U'\u211D'},
                                                             {U'Z', U'\u2124'}},
                                                            U'\U0001D538');
    return table;
}

// Serves both \mathcal and \mathscr. It holds capitals only, so mapLetters leaves lower-case
// letters and digits as they are.
const QHash<char32_t, char32_t> &GoogleDocsMath::script()
{
    static const QHash<char32_t, char32_t> table = capitals({{U'B', U'\u212C'},
                                                             {U'E', U'\u2130'},
                                                             {U'F', U'\u2131'},
                                                             {U'H', U'\u210B'},
                                                             {U'I', U'\u2110'},
                                                             {U'L', U'\u2112'},
                                                             {U'M', U'\u2133'},
                                                             {U'R', U'\u211B'}},
                                                            U'\U0001D49C');
    return table;
}

QString GoogleDocsMath::mapLetters(const QString &text, const QHash<char32_t, char32_t> &letters)
{
    QString out;
    out.reserve(text.size());
    // Goes by code point and not by UTF-16 unit, so a surrogate pair is not split. A mapped
    // capital may itself take two units, which makes the reserved size only a starting estimate.
    for (const char32_t c : text.toUcs4()) {
        const char32_t mapped = letters.value(c, c);
        out += QString::fromUcs4(&mapped, 1);
    }
    return out;
}

// Appends to the caller's string in reading order and emits no cursor moves, which suits text,
// operator names and the letters of a mapped font.
void GoogleDocsMath::appendPlainText(const Json &value, QString &out, int depth)
{
    if (depth > maxDepth)
        throw DocsTranslationError::unsupported(QStringLiteral("a formula nested this deeply"));
    if (value.is_array()) {
        // An array of anything but objects adds nothing, and neither does a bare string, number or
        // null further down.
        if (!isArrayOfObjects(value))
            return;
        for (const Json &element : value)
            appendPlainText(element, out, depth + 1);
        return;
    }
    if (!value.is_object())
        return;
    // A known command becomes its character. Unlike in symbolLookup, an unknown one is kept as
    // written and does not throw.
    const auto text = textMember(value, "text");
    if (text) {
        // KaTeX writes a text-mode "~" as \nobreakspace.
        if (*text == QLatin1String("\\ ") || *text == QLatin1String("~")
            || *text == QLatin1String("\\nobreakspace"))
            out += QLatin1Char(' ');
        else
            out += symbols().value(*text, *text);
    } else if (typeOf(value) == QLatin1String("spacing")) {
        out += QLatin1Char(' ');
    }
    // Runs whether or not text was found, so a wrapper that holds only a body is still descended
    // into.
    if (const auto it = value.find("body"); it != value.end())
        appendPlainText(*it, out, depth + 1);
}

// Produces the keys for the inside of an equation, assuming the cursor is already in one. It
// throws doesNotParse when KaTeX yields no tree, and passes on whatever the translator throws.
KeyActions GoogleDocsMath::body(const QString &latex) const
{
    const auto nodes = ParseTree::read(*engine, latex);
    if (!nodes)
        throw DocsTranslationError::doesNotParse();
    Translator translator(grammar);
    // One translator handles the top-level nodes in order, so their texts sit next to each other
    // and merged() can join them.
    for (const Json &node : *nodes)
        translator.node(node, 0);
    return merged(translator.take());
}

// Adds the keys that enter and leave the equation around body(). If the body throws, the opening
// keys are not returned either, so no empty equation is left behind.
KeyActions GoogleDocsMath::equation(const QString &latex) const
{
    return grammar.open + body(latex) + grammar.close;
}
