/*
 * Holds fixed phrases and prompts for mathematical dictation and builds a prompt with the user's
 * own words added. The constant texts are function-local statics, made on first use and returned
 * by reference, so those references stay valid while the program runs. `prompt` starts from the
 * default prompt and returns a new string each time.
 */
#include "MathVocabulary.h"

#include "Support/Text.h"

namespace MathVocabulary {

namespace {
// Bounds the length of the prompt however many words are passed in.
constexpr qsizetype mostPromptWords = 30;
}

const QStringList &contextualStrings()
{
    // C++ initialises a local static once even when several threads arrive together, and the list
    // is not changed afterwards.
    static const QStringList phrases {
        QStringLiteral("x squared"),
        QStringLiteral("x cubed"),
        QStringLiteral("x sub i"),
        QStringLiteral("x bar"),
        QStringLiteral("theta hat"),
        QStringLiteral("y hat"),
        QStringLiteral("d x"),
        QStringLiteral("d y d x"),
        QStringLiteral("d t"),
        QStringLiteral("the quantity"),
        QStringLiteral("all over"),
        QStringLiteral("the integral from"),
        QStringLiteral("the sum from"),
        QStringLiteral("the limit as"),
        QStringLiteral("approaches"),
        QStringLiteral("square root"),
        QStringLiteral("cube root"),
        QStringLiteral("transpose"),
        QStringLiteral("inverse"),
        QStringLiteral("determinant"),
        QStringLiteral("partial derivative"),
        QStringLiteral("alpha"),
        QStringLiteral("beta"),
        QStringLiteral("gamma"),
        QStringLiteral("delta"),
        QStringLiteral("epsilon"),
        QStringLiteral("theta"),
        QStringLiteral("lambda"),
        QStringLiteral("mu"),
        QStringLiteral("sigma"),
        QStringLiteral("sigma squared"),
        QStringLiteral("phi"),
        QStringLiteral("psi"),
        QStringLiteral("omega"),
        QStringLiteral("rho"),
        QStringLiteral("tau"),
        QStringLiteral("pi"),
        QStringLiteral("infinity"),
        QStringLiteral("the reals"),
        QStringLiteral("R squared"),
        QStringLiteral("prime"),
        QStringLiteral("sine"),
        QStringLiteral("cosine"),
        QStringLiteral("tangent"),
        QStringLiteral("natural log"),
        QStringLiteral("log base"),
        QStringLiteral("factorial"),
        QStringLiteral("choose"),
        QStringLiteral("plus or minus"),
    };
    return phrases;
}

const QString &defaultPrompt()
{
    static const QString text = QStringLiteral("Math: a, b, x, y, x squared, x sub i, d x.");
    return text;
}

const QString &extendedPrompt()
{
    static const QString text = QStringLiteral(
        "Math dictation. Single letters are variables: a, b, c, d, x, y, n. For example a times "
        "x, b squared, theta hat, x bar, x sub i, the sum from k equals one to m, the integral "
        "from a to b, d x, sigma squared, epsilon, lambda, the reals, transpose, inverse, the "
        "quantity, all over, R squared.");
    return text;
}

// " foo ", "" and "bar" give the default prompt followed by " foo, bar." Duplicates are kept.
QString prompt(const QStringList &words)
{
    QStringList kept;
    for (const QString &word : words) {
        const QString trimmed = Text::trimmed(word);
        if (!trimmed.isEmpty())
            kept.append(trimmed);
    }
    // Without this, blank input would leave a stray space and full stop after the default prompt.
    if (kept.isEmpty())
        return defaultPrompt();
    // Drops words from the front: of 32 kept words the first two go. The limit is applied after
    // blanks are removed, so they use up no places.
    if (kept.size() > mostPromptWords)
        kept = kept.mid(kept.size() - mostPromptWords);
    return defaultPrompt() + QLatin1Char(' ') + kept.join(QStringLiteral(", ")) + QLatin1Char('.');
}

} // namespace MathVocabulary
