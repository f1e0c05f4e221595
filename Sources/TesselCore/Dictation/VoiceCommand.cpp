/*
 * Classifies an utterance by comparing its normalised text with fixed phrase lists. The three
 * classifiers do not call one another, but each starts with normalized, so a list entry must look
 * like its output: lower-case letter runs with single spaces between them. An entry with a digit
 * or a hyphen could never match. The lists are built on first use and stay constant afterwards.
 */
#include "Dictation/VoiceCommand.h"

#include "Support/Text.h"

#include <QStringList>
#include <unicode/uchar.h>

namespace {

// The phrases are written the way the transcript looks once normalised.
const QStringList &undoPhrases()
{
    static const QStringList phrases {
        QStringLiteral("scratch that"), QStringLiteral("undo that"),
        QStringLiteral("delete that"),  QStringLiteral("remove that"),
        QStringLiteral("undo last"),    QStringLiteral("undo the last one"),
    };
    return phrases;
}

const QStringList &useMyWordsPhrases()
{
    static const QStringList phrases {
        QStringLiteral("use my words"),        QStringLiteral("use what i said"),
        QStringLiteral("keep what i said"),    QStringLiteral("keep my words"),
        QStringLiteral("undo the formatting"), QStringLiteral("no formatting"),
    };
    return phrases;
}

const QStringList &readBackPhrases()
{
    static const QStringList phrases {
        QStringLiteral("read that back"),     QStringLiteral("read it back"),
        QStringLiteral("read that"),          QStringLiteral("read that aloud"),
        QStringLiteral("read that out loud"), QStringLiteral("read it to me"),
        QStringLiteral("read this"),          QStringLiteral("read this aloud"),
        QStringLiteral("read this out loud"), QStringLiteral("say that back"),
        QStringLiteral("read back"),
    };
    return phrases;
}

// Each ends in a space, so the instruction itself must follow.
const QStringList &editPrefixes()
{
    static const QStringList prefixes {
        QStringLiteral("make that "),      QStringLiteral("change that "),
        QStringLiteral("change it to "),   QStringLiteral("replace that "),
        QStringLiteral("turn that into "), QStringLiteral("instead make it "),
        QStringLiteral("edit that "),
    };
    return prefixes;
}

const QStringList &solvePhrases()
{
    // Entries here may hold a straight apostrophe, because isSolveRequest normalises with
    // keepApostrophe set. Without it "what's the answer" would arrive as "what s the answer" and
    // miss its entry.
    static const QStringList phrases {
        QStringLiteral("solve"),
        QStringLiteral("compute"),
        QStringLiteral("calculate"),
        QStringLiteral("evaluate"),
        QStringLiteral("factor"),
        QStringLiteral("differentiate"),
        QStringLiteral("integrate"),
        QStringLiteral("work out"),
        QStringLiteral("work this out"),
        QStringLiteral("find the answer"),
        QStringLiteral("find the derivative"),
        QStringLiteral("find the integral"),
        QStringLiteral("what's the answer"),
        QStringLiteral("what is the answer"),
        QStringLiteral("check my answer"),
        QStringLiteral("check this answer"),
        QStringLiteral("check the math"),
        QStringLiteral("do the math"),
        QStringLiteral("answer this"),
        QStringLiteral("answer the question"),
    };
    return phrases;
}

// "simplify" asks for mathematics unless it is about the words themselves.
const QStringList &proseWords()
{
    static const QStringList words {
        QStringLiteral("wording"), QStringLiteral("language"), QStringLiteral("sentence"),
        QStringLiteral("text"),    QStringLiteral("writing"),
    };
    return words;
}

// A trailing space is part of a prefix where one is shown: "fix the " needs a following word,
// "fix this" does not ("fix thistle" counts).
const QStringList &selectionPrefixes()
{
    static const QStringList prefixes {
        QStringLiteral("make this "),
        QStringLiteral("make it "),
        QStringLiteral("make these "),
        QStringLiteral("turn this "),
        QStringLiteral("turn it "),
        QStringLiteral("turn these "),
        QStringLiteral("rewrite "),
        QStringLiteral("rephrase "),
        QStringLiteral("reword "),
        QStringLiteral("translate "),
        QStringLiteral("summarize "),
        QStringLiteral("shorten "),
        QStringLiteral("expand "),
        QStringLiteral("fix the "),
        QStringLiteral("fix this"),
        QStringLiteral("fix my "),
        QStringLiteral("correct the "),
        QStringLiteral("correct this"),
        QStringLiteral("format this"),
        QStringLiteral("format it"),
        QStringLiteral("convert this"),
        QStringLiteral("convert it"),
        QStringLiteral("change this "),
        QStringLiteral("put this "),
        QStringLiteral("write this "),
        QStringLiteral("make the "),
        QStringLiteral("clean this"),
        QStringLiteral("clean up"),
        QStringLiteral("simplify the wording"),
        QStringLiteral("proofread"),
    };
    return prefixes;
}

// Has no word boundary of its own: where one is wanted, the prefix must end in a space. An empty
// prefix would match every text.
bool startsWithAny(const QString &text, const QStringList &prefixes)
{
    for (const QString &prefix : prefixes) {
        if (text.startsWith(prefix))
            return true;
    }
    return false;
}

} // namespace

// Works on whole graphemes, each judged by its first code point, so a letter keeps the combining
// marks that follow it. Everything else, digits included, only separates runs: "Make it 2x bigger"
// becomes "make it x bigger".
QString VoiceCommand::normalized(const QString &transcript, bool keepApostrophe)
{
    const QString lowered = Text::lower(transcript);
    const QList<qsizetype> bounds = Text::graphemeBoundaries(lowered);
    QStringList runs;
    QString run;
    // Each grapheme lies between two neighbouring boundaries, so n graphemes need n + 1 entries,
    // and a list with fewer than two entries skips the loop.
    for (qsizetype i = 0; i + 1 < bounds.size(); ++i) {
        const QString grapheme = lowered.mid(bounds[i], bounds[i + 1] - bounds[i]);
        const char32_t first = Text::firstCodePoint(grapheme);
        const bool kept = u_hasBinaryProperty(UChar32(first), UCHAR_ALPHABETIC)
            || (keepApostrophe && first == U'\'');
        if (kept) {
            run += grapheme;
        } else if (!run.isEmpty()) {
            // A run is stored only when it holds something, so the comma and the space in "no,
            // wait" cause one cut, and the joined text has no double or leading space.
            runs.append(run);
            run.clear();
        }
    }
    // Text that ends in a letter has no separator after it to store the last run.
    if (!run.isEmpty())
        runs.append(run);
    return runs.join(u' ');
}

// The first matching list decides. Today no whole-utterance phrase begins with an edit prefix, so
// the order of the tests does not show, but an added phrase such as "change that back" is
// recognised only because the exact lists are tried before the prefixes.
std::optional<VoiceCommand> VoiceCommand::from(const QString &transcript)
{
    const QString text = normalized(transcript);
    if (undoPhrases().contains(text))
        return undoLast;
    if (useMyWordsPhrases().contains(text))
        return useMyWords;
    if (readBackPhrases().contains(text))
        return readBack;
    // Normalised text never ends in a space, so "Make that." becomes "make that", misses the
    // prefix "make that " and gives no command, while "make that bold" is an edit.
    if (startsWithAny(text, editPrefixes()))
        return editLast;
    return std::nullopt;
}

bool VoiceCommand::isSolveRequest(const QString &transcript)
{
    const QString text = normalized(transcript, true);
    for (const QString &phrase : solvePhrases()) {
        // The added space is the word boundary: "solve for x" passes and "solver settings" does
        // not. A match returns here, before the prose words are looked at, so those limit
        // "simplify" alone.
        if (text == phrase || text.startsWith(phrase + u' '))
            return true;
    }
    // No boundary is asked for here, so "simplifying this" also goes on to the prose check.
    if (!text.startsWith(QLatin1String("simplify")))
        return false;
    for (const QString &word : proseWords()) {
        // The word may stand anywhere, even inside a longer one: "simplify these sentences" is
        // refused because it contains "sentence".
        if (text.contains(word))
            return false;
    }
    return true;
}

bool VoiceCommand::isSelectionCommand(const QString &transcript)
{
    const QString text = normalized(transcript);
    // An utterance without letters, such as "42", normalises to an empty text and ends here.
    if (text.isEmpty())
        return false;
    for (const QString &prefix : selectionPrefixes()) {
        // The trimmed comparison lets the bare phrase count: "translate" alone matches the entry
        // "translate ", while "translated" matches neither way.
        if (text.startsWith(prefix) || text == prefix.trimmed())
            return true;
    }
    return false;
}

QString VoiceCommand::name() const
{
    switch (m_case) {
    case undoLast:
        return QStringLiteral("undoLast");
    case editLast:
        return QStringLiteral("editLast");
    case useMyWords:
        return QStringLiteral("useMyWords");
    case readBack:
        return QStringLiteral("readBack");
    }
    // Reached only when m_case holds a value outside the enum. The switch has no default, so a
    // compiler can warn when a new case lacks its name.
    return {};
}
