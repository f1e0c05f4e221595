// Plain prose and output assembly run on every dictation: the median time per call over a
// paragraph-length transcript, after the one-time loading of the word list and the dictionary.
#include "BenchmarkTiming.h"
#include "Formatting/OutputAssembler.h"
#include "Formatting/PlainProse.h"
#include "Formatting/WordList.h"
#include "Insertion/InsertionContext.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

int main()
{
    // One run of words with hardly any punctuation, as speech arrives. It holds a spoken "new
    // paragraph", a spoken "question mark" and a spelled-out mail address, so the calls for
    // commands and addresses have something to work on.
    const QString paragraph = QStringLiteral(
        "so I wanted to follow up on our conversation from last week about the garden project "
        "because the neighbours asked whether we could move the fence a little further back "
        "and I told them that we would think about it over the weekend new paragraph "
        "the other thing is that the hardware store on the corner closes early on Sundays so "
        "if anyone wants to pick up the paint they should go on Saturday morning and you can "
        "write to me at robin dot fields at gmail dot com if you have questions question mark "
        "I will also ask Maria whether she can bring her ladder since ours is broken and we "
        "still need to clean the gutters before the rain comes back next month and that is "
        "really all I had for today so thanks everyone for reading this long message");

    // This block must stay ahead of every other PlainProse or WordList call: an earlier use could
    // load the data outside the timer, and a later one would put the loading into the medians.
    const auto loadStart = SteadyClock::now();
    const qsizetype listed = WordList::system().size();
    PlainProse::isOrdinaryWord(QStringLiteral("gardens")); // loads the dictionary
    std::printf("one-time loading (word list of %lld lines, dictionary): %.1f ms\n",
                static_cast<long long>(listed), millisecondsSince(loadStart));

    std::printf("transcript: %lld characters\n", static_cast<long long>(paragraph.size()));
    // Declared outside the lambdas, so each call's result is stored somewhere that outlives it.
    // The three calls after the two text() runs measure single steps on the same raw paragraph,
    // not on each other's output.
    std::optional<QString> prose;
    std::printf("PlainProse::text (clean-up off): %.3f ms median\n",
                medianMilliseconds([&] { prose = PlainProse::text(paragraph, false); }));
    std::printf("PlainProse::text (clean-up on):  %.3f ms median\n",
                medianMilliseconds([&] { prose = PlainProse::text(paragraph, true); }));
    std::printf("PlainProse::tidy:                %.3f ms median\n",
                medianMilliseconds([&] { prose = PlainProse::tidy(paragraph); }));
    std::printf("PlainProse::applyingSpokenCommands: %.3f ms median\n",
                medianMilliseconds([&] { prose = PlainProse::applyingSpokenCommands(paragraph); }));
    std::printf("PlainProse::joiningSpokenAddresses: %.3f ms median\n",
                medianMilliseconds([&] { prose = PlainProse::joiningSpokenAddresses(paragraph); }));
    std::printf("PlainProse::mightBeMath:         %.3f ms median\n",
                medianMilliseconds([&] { PlainProse::mightBeMath(paragraph); }));

    // Builds a mixed dictation for the assembler: runs of eight words, each followed by a formula
    // with spaces around it.
    Segments segments;
    const QStringList sentences = PlainProse::tidy(paragraph).split(u' ');
    // The index counts words, so the formulas differ: a_0, a_8, a_16. The last run may be shorter,
    // since mid() stops at the end of the list. Twenty words would give three runs and three
    // formulas, and with the two closing segments below, eight in all.
    for (qsizetype i = 0; i < sentences.size(); i += 8) {
        segments.append(Segment::text(sentences.mid(i, 8).join(u' ')));
        segments.append(Segment::math(QStringLiteral(" \\frac{a_%1}{b} + x^2 ").arg(i)));
    }
    // A segment of line breaks alone, then a short sentence that begins in lower case, so the list
    // doesn't end on a formula.
    segments.append(Segment::text(QStringLiteral("\n\n")));
    segments.append(Segment::text(QStringLiteral("and that is all, thanks.")));
    QString text;
    std::printf("OutputAssembler::assemble (%lld segments, dictate): %.3f ms median\n",
                static_cast<long long>(segments.size()), medianMilliseconds([&] {
                    text = OutputAssembler::assemble(segments, DictationMode::dictate,
                                                     DelimiterStyle::dollar);
                }));
    // The same segments again, in the other mode and with the other delimiters, so the two medians
    // differ by mode and delimiter style together.
    std::printf("OutputAssembler::assemble (equation):              %.3f ms median\n",
                medianMilliseconds([&] {
                    text = OutputAssembler::assemble(segments, DictationMode::equation,
                                                     DelimiterStyle::latexBrackets);
                }));
    // The figures are only printed; no goal is checked, so a slow run also ends with 0.
    return 0;
}
