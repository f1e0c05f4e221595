/*
 * Decides whether a transcript holds nothing but noise. Tags are removed, the rest is lowered and
 * split into words, and a text without words is noise whatever the recording was like. The tests
 * for a single character and for stock phrases apply only when the presence is not varying, so a
 * real "okay" is kept.
 */
#include "TranscriptNoise.h"

#include "Support/Regex.h"
#include "Support/Text.h"

#include <QStringList>

namespace TranscriptNoise {

const QSet<QString> &stockPhrases()
{
    // Entries must look like the output of words() joined by single spaces, hence "amara org"
    // without its dot. Any other form would never match.
    static const QSet<QString> phrases {
        QStringLiteral("thank you"),
        QStringLiteral("thanks for watching"),
        QStringLiteral("thank you for watching"),
        QStringLiteral("thank you so much for watching"),
        QStringLiteral("bye"),
        QStringLiteral("you"),
        QStringLiteral("okay"),
        QStringLiteral("please subscribe"),
        QStringLiteral("subtitles by the amara org community"),
        QStringLiteral("thank you very much"),
    };
    return phrases;
}

namespace {

// Bracketed, parenthesised and starred tags ("[BLANK_AUDIO]", "(music)") and music notes.
QString withoutTags(QString text)
{
    // A tag needs a letter and at least one more character from the class, so "(x)" and "[2]" stay
    // in the text.
    static const Regex tags[] = {
        Regex(QStringLiteral("\\[[A-Za-z][A-Za-z _-]+\\]")),
        Regex(QStringLiteral("\\([A-Za-z][A-Za-z _-]+\\)")),
        Regex(QStringLiteral("\\*[A-Za-z][A-Za-z _-]+\\*")),
        Regex(QStringLiteral("[\\u266A\\u266B]")),
    };
    // Putting in a space keeps the neighbours apart: "a[music]b" becomes "a b", not "ab".
    for (const Regex &tag : tags)
        text = tag.replaceAll(text, QStringLiteral(" "));
    return text;
}

// Runs of letters, numbers and U+0027; everything else (U+2019 too) separates.
QStringList words(const QString &text)
{
    QStringList result;
    QString word;
    for (const char32_t c : Text::codePoints(text)) {
        if (Text::isLetter(c) || Text::isNumber(c) || c == U'\'') {
            word += QString::fromUcs4(&c, 1);
        } else if (!word.isEmpty()) {
            result.append(word);
            word.clear();
        }
    }
    if (!word.isEmpty())
        result.append(word);
    return result;
}

} // namespace

bool isNoise(const QString &transcript, SpeechPresence presence)
{
    const QStringList found = words(Text::lower(withoutTags(transcript)));
    if (found.isEmpty())
        return true;
    if (presence == SpeechPresence::varying)
        return false;
    // One code point is one character here: every letter, digit and the apostrophe is.
    if (found.size() == 1 && Text::codePoints(found.first()).size() == 1)
        return true;
    // The whole transcript has to match: "Thank you." is noise, "Thank you all" is not.
    return stockPhrases().contains(found.join(QLatin1Char(' ')));
}

} // namespace TranscriptNoise
