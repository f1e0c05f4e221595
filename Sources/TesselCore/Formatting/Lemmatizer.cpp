#include "Lemmatizer.h"

#include "Support/Text.h"

#include <QFileInfo>
#include <hunspell/hunspell.hxx>
#include <memory>
#include <mutex>

namespace {

constexpr const char *affixPath = "/usr/share/hunspell/en_US.aff";
constexpr const char *dictionaryPath = "/usr/share/hunspell/en_US.dic";

struct Dictionary
{
    Dictionary()
    {
        if (QFileInfo(QString::fromLatin1(affixPath)).isReadable()
            && QFileInfo(QString::fromLatin1(dictionaryPath)).isReadable())
            hunspell = std::make_unique<Hunspell>(affixPath, dictionaryPath);
    }

    std::mutex lock; // a Hunspell object keeps working state between calls
    std::unique_ptr<Hunspell> hunspell;
};

Dictionary &dictionary()
{
    // Never destroyed: freeing the dictionary's many entries at exit takes 50-200 ms on a busy
    // computer, which the quit's limit cannot spare; the process's end returns the memory.
    static Dictionary &shared = *new Dictionary;
    return shared;
}

// The word unit at the start: letters, marks, digits and apostrophes.
QString firstWord(const QString &text)
{
    qsizetype end = 0;
    while (end < text.size()) {
        const QChar c = text.at(end);
        const bool partOfWord
            = c.isLetterOrNumber() || c.isMark() || c == u'\'' || c == u'\u2019' || c.isSurrogate();
        if (!partOfWord)
            break;
        ++end;
    }
    return text.left(end);
}

} // namespace

namespace Lemmatizer {

QStringList lemmas(const QString &text)
{
    const QString word = firstWord(text);
    if (word.isEmpty())
        return {};
    Dictionary &d = dictionary();
    if (!d.hunspell)
        return {};
    std::vector<std::string> stems;
    {
        const std::lock_guard guard(d.lock);
        stems = d.hunspell->stem(word.toStdString());
    }
    QStringList result;
    for (const std::string &stem : stems)
        result.append(QString::fromStdString(stem));
    return result;
}

} // namespace Lemmatizer
