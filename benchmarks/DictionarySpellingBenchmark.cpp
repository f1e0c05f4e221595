// Dictionary spelling runs on every dictation: the median time of one pass over a
// paragraph-length transcript with 500 dictionary entries, and of snippet matching.
#include "BenchmarkTiming.h"
#include "Formatting/DictionarySpelling.h"
#include "Formatting/PlainProse.h"
#include "Formatting/SnippetMatching.h"

#include <QRandomGenerator>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Draws a repeatable set of invented dictionary entries from a fixed seed, plants altered forms of
// three of them in a paragraph of prose, and times the spelling pass over that paragraph. The same
// transcript is then matched against 100 snippets built from the first entries. Made-up words
// alternate a consonant and a vowel for two to four syllables, so they have four, six or eight
// letters, the first in upper case.
QString madeUpWord(QRandomGenerator &random)
{
    static const QString consonants = QStringLiteral("bcdfghklmnprstvz");
    static const QString vowels = QStringLiteral("aeiou");
    QString word;
    const int syllables = 2 + random.bounded(3);
    for (int i = 0; i < syllables; ++i) {
        word += consonants.at(random.bounded(consonants.size()));
        word += vowels.at(random.bounded(vowels.size()));
    }
    word[0] = word[0].toUpper();
    return word;
}

} // namespace

int main()
{
    // The fixed seed gives every run the same entries and transcript, so times from different runs
    // compare the same work.
    QRandomGenerator random(7);
    QStringList entries;
    while (entries.size() < 500) {
        const QString word = madeUpWord(random);
        // About one entry in four is two words. Duplicates are not removed, so 500 counts entries
        // and not distinct words.
        entries.append(random.bounded(4) == 0 ? word + u' ' + madeUpWord(random) : word);
    }
    QStringList longEntries;
    for (const QString &entry : entries) {
        // The transcript below reads indexes 3, 10 and 42 of this list, so at least 43 entries
        // must pass this filter.
        if (DictionarySpelling::letters(entry).size() > 5)
            longEntries.append(entry);
    }
    // Some near misses of real entries among ordinary prose.
    const QString transcript
        = QStringLiteral(
              "so I wanted to follow up with %1 about the garden project because the neighbours "
              "asked "
              "whether we could move the fence a little further back and %2 told them that we "
              "would "
              "think about it over the weekend the other thing is that the hardware store on the "
              "corner closes early on Sundays so if anyone wants to pick up the paint they should "
              "go "
              "on Saturday morning and you can write to %3 if you have questions I will also ask "
              "Maria whether she can bring her ladder since ours is broken and we still need to "
              "clean "
              "the gutters before the rain comes back next month and that is all for today")
              .arg(longEntries[3].toLower(), longEntries[10].toLower() + u'x',
                   longEntries[42].toLower().replace(u'a', u'e'));

    PlainProse::isOrdinaryWord(QStringLiteral("garden")); // one-time loading, not measured
    QString result;
    std::printf(
        "DictionarySpelling::apply, %lld entries, %lld characters: %.3f ms median\n",
        static_cast<long long>(entries.size()), static_cast<long long>(transcript.size()),
        medianMilliseconds([&] { result = DictionarySpelling::apply(transcript, entries); }));

    // The result is left over from the last timed pass. Its first 120 characters reach the first
    // planted word but end before the second.
    std::printf("corrected: %s\n", qPrintable(result.left(120)));

    QList<Snippet> snippets;
    // The word "signature" is not in the transcript, so no snippet's whole phrase appears there.
    for (qsizetype i = 0; i < 100; ++i)
        snippets.append({QUuid::createUuid(), entries[i] + QStringLiteral(" signature"),
                         QStringLiteral("text")});
    std::optional<Snippet> match;
    std::printf("SnippetMatching::matching, %lld snippets: %.3f ms median\n",
                static_cast<long long>(snippets.size()), medianMilliseconds([&] {
                    match = SnippetMatching::matching(transcript, snippets);
                }));
    return 0;
}
