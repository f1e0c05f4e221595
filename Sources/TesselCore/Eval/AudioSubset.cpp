/*
 * Picks gold items that can be read aloud and derives the clip records for them. select filters
 * through isSpeakable and caps each category, while clips pairs whatever items it gets with each
 * voice and checks nothing, so the filtering has to come first.
 */
#include "AudioSubset.h"

#include "Support/Text.h"

#include <unicode/uchar.h>

namespace AudioSubset {

namespace {

bool isLetterCharacter(const QString &grapheme)
{
    return u_hasBinaryProperty(UChar32(Text::firstCodePoint(grapheme)), UCHAR_ALPHABETIC);
}

// "Allison (Enhanced)" becomes "allisonenhanced". Voices that differ only in digits or punctuation
// would share a key, and with it their clip ids and files.
QString voiceKey(const QString &voice)
{
    QString key;
    for (const QString &grapheme : Text::graphemes(Text::lower(voice))) {
        if (isLetterCharacter(grapheme))
            key += grapheme;
    }
    return key;
}

} // namespace

const QStringList &voices()
{
    static const QStringList list {QStringLiteral("Allison (Enhanced)"), QStringLiteral("Daniel")};
    return list;
}

bool isSpeakable(const QString &text)
{
    for (const QString &grapheme : Text::graphemes(text)) {
        if (grapheme == QLatin1String(" ") || grapheme == QLatin1String("'"))
            continue;
        if (!isLetterCharacter(grapheme))
            return false;
    }
    // An empty text has nothing to refuse and counts as speakable.
    return true;
}

QList<GoldItem> select(const QList<GoldItem> &items)
{
    QList<GoldItem> picked;
    for (const QString &category : GoldItem::categories()) {
        // Counted afresh per category: one with too few speakable items adds fewer, and its gap is
        // not filled from others.
        qsizetype taken = 0;
        for (const GoldItem &item : items) {
            if (taken == itemsPerCategory)
                break;
            if (item.category == category && isSpeakable(item.spoken)) {
                picked.append(item);
                ++taken;
            }
        }
    }
    return picked;
}

QList<Clip> clips(const QList<GoldItem> &items)
{
    QList<Clip> result;
    for (const GoldItem &item : items) {
        for (const QString &voice : voices()) {
            // Item "a1" read by "Daniel" gives "a1__daniel".
            const QString clipId = item.id + QStringLiteral("__") + voiceKey(voice);
            result.append(Clip {clipId, item.id, voice,
                                QStringLiteral("eval/audio/") + clipId + QStringLiteral(".wav"),
                                item.spoken});
        }
    }
    return result;
}

} // namespace AudioSubset
