/*
 * Cuts a long text into trimmed pieces and merges the results of such pieces back into one.
 * Cutting works on user-perceived characters: the text is split into sentences, which are packed
 * greedily into a piece until the next one would pass the limit. Merging walks the results in the
 * order given, which must be piece order, and derives one text, one status and combined timings
 * from them.
 */
#include "FormatPieces.h"

#include "Support/Text.h"

#include <algorithm>

namespace {

bool isWhitespace(const QString &character)
{
    return Text::isWhitespace(character);
}

bool isCJK(const QString &character)
{
    const char32_t c = Text::firstCodePoint(character);
    return (c >= 0x3000 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF)
        || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF);
}

QList<QStringList> sentences(const QStringList &characters)
{
    static const QStringList alwaysEnds {QStringLiteral("。"), QStringLiteral("？"),
                                         QStringLiteral("！")};
    static const QStringList endsBeforeSpace {QStringLiteral("."), QStringLiteral("?"),
                                              QStringLiteral("!")};
    QList<QStringList> result;
    QStringList current;
    for (qsizetype i = 0; i < characters.size(); ++i) {
        const QString &c = characters[i];
        current.append(c);
        const bool atEnd = i + 1 == characters.size();
        // A Latin mark ends a sentence just before whitespace or at the end of the text, so the
        // point in «3.14» cuts nothing.
        if (alwaysEnds.contains(c)
            || (endsBeforeSpace.contains(c) && (atEnd || isWhitespace(characters[i + 1])))) {
            result.append(current);
            current.clear();
        }
    }
    if (!current.isEmpty())
        result.append(current);
    return result;
}

} // namespace

namespace FormatPieces {

std::optional<QStringList> pieces(const QString &text, qsizetype limit)
{
    const QStringList characters = Text::graphemes(Text::trimmed(text));
    if (limit < 1 || limit >= characters.size())
        return std::nullopt;

    QStringList result;
    QStringList current;
    const auto flush = [&] {
        const QString piece
            = Text::trimmed(current.join(QString()), Text::TrimSet::horizontalWhitespace);
        if (!piece.isEmpty())
            result.append(piece);
        current.clear();
    };

    for (QStringList sentence : sentences(characters)) {
        // Flushing first also leaves `current` empty for the loop below, which overwrites it.
        if (current.size() + sentence.size() > limit)
            flush();
        while (sentence.size() > limit) {
            qsizetype start = 0;
            while (start < sentence.size() && isWhitespace(sentence[start]))
                ++start;
            const qsizetype taken = std::min(limit, sentence.size() - start);
            qsizetype cut = start + taken;
            // Looks back for whitespace to cut at; with none the cut falls inside the word. With
            // limit 8, «hello world» is cut at index 5 and « world» stays for the next piece. The
            // search stops above `start`, so each round removes at least one character.
            for (qsizetype i = start + taken - 1; i > start; --i) {
                if (isWhitespace(sentence[i])) {
                    cut = i;
                    break;
                }
            }
            current = sentence.mid(start, cut - start);
            flush();
            sentence = sentence.mid(cut);
        }
        current.append(sentence);
    }
    flush();
    // Trimming can leave a single piece or none, which counts as no cutting.
    if (result.size() < 2)
        return std::nullopt;
    return result;
}

FormatResult joined(const QList<FormatResult> &results)
{
    FormatResult out;
    out.status = FormatResult::Status::fellBack;
    out.resolvedMode = DictationMode::dictate;
    if (results.isEmpty())
        return out;

    bool everyFellBack = true;
    bool anyNotOk = false;
    bool everyHasAttempt = true;
    double attempt = 0;
    for (const FormatResult &r : results) {
        // A space goes between two results unless the text so far already ends in whitespace or
        // both neighbours are CJK, so «好。» and «你» join directly. The space gets its own segment
        // to keep the segments in step with the text.
        if (!out.text.isEmpty()) {
            const QString last = Text::graphemes(out.text).last();
            const QStringList next = Text::graphemes(r.text);
            const bool bothCJK = isCJK(last) && !next.isEmpty() && isCJK(next.first());
            if (!isWhitespace(last) && !bothCJK) {
                out.text += QLatin1Char(' ');
                out.segments.append(Segment::text(QStringLiteral(" ")));
            }
        }
        out.text += r.text;
        out.segments += r.segments;
        out.spans += r.spans;
        out.hasMath = out.hasMath || r.hasMath;
        if (!out.problem && r.problem)
            out.problem = r.problem;
        out.llmCalls += r.llmCalls;
        // Calls add up, but the largest latency is taken, since the pieces run side by side.
        out.latencySeconds = std::max(out.latencySeconds, r.latencySeconds);
        if (r.attemptSeconds)
            attempt = std::max(attempt, *r.attemptSeconds);
        else
            everyHasAttempt = false;
        out.anyFromCache = out.anyFromCache || r.anyFromCache;
        everyFellBack = everyFellBack && r.status == FormatResult::Status::fellBack;
        anyNotOk = anyNotOk || r.status != FormatResult::Status::ok;
    }
    // One piece that fell back among good ones makes the whole repaired, not fellBack.
    out.status = everyFellBack ? FormatResult::Status::fellBack
        : anyNotOk             ? FormatResult::Status::repaired
                               : FormatResult::Status::ok;
    out.attemptSeconds = everyHasAttempt ? std::optional<double>(attempt) : std::nullopt;
    return out;
}

} // namespace FormatPieces
