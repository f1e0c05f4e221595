/*
 * Reads a word list, one word per line, into a set for exact lookups.
 */
#include "Formatting/WordList.h"

#include "Support/Files.h"

#include <QStringDecoder>

namespace WordList {

QSet<QString> read(const QString &path)
{
    const auto data = Files::read(path);
    if (!data)
        return {};
    const QByteArray &bytes = *data;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    // One invalid UTF-8 sequence discards the whole list, not just its line.
    if (decoder.hasError())
        return {};
    QSet<QString> words;
    words.reserve(text.count(QLatin1Char('\n')) + 1);
    qsizetype start = 0;
    while (start <= text.size()) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = text.size();
        if (end > start)
            words.insert(text.mid(start, end - start));
        // After the last line this passes the text's size, which ends the loop.
        start = end + 1;
    }
    return words;
}

const QSet<QString> &system()
{
    static const QSet<QString> words = read(QStringLiteral("/usr/share/dict/words"));
    return words;
}

} // namespace WordList
