/*
 * Tests the comparison of prose by words. Text is reduced to lower-case words without punctuation,
 * spelled-out numbers become digits, and the word error rate is the edit distance divided by the
 * length of the reference. The tables write word lists as one string, which split() cuts at the
 * spaces.
 */
#include "Eval/ProseScorer.h"

#include <QLocale>
#include <gtest/gtest.h>

namespace {

QStringList split(const QString &text)
{
    return text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

TEST(ProseWords, ReducesToPlainLowerCaseWords)
{
    // A dot survives only inside a plain decimal number: 3.14 keeps it, while 1.2.3 becomes 123
    // and 2.5e becomes 25e. Apostrophes vanish without splitting the word, but hyphens and signs
    // such as + separate words.
    const std::vector<std::pair<QString, QString>> cases {
        {"Hello, World.", "hello world"},
        {"don't", "dont"},
        {QStringLiteral("rock\u2019n\u2019roll"), "rocknroll"},
        {"twenty-one", "21"},
        {"pi is 3.14, not 1.2.3", "pi is 3.14 not 123"},
        {"e.g. this", "eg this"},
        {"...end...", "end"},
        {"1e5 and 2.5e-3", "1e5 and 25e 3"},
        {QStringLiteral("Caf\u00e9 \u00dcber"), QStringLiteral("caf\u00e9 \u00fcber")},
        {"a+b=c", "a b c"},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(ProseScorer::words(text), split(expected)) << text.toStdString();
}

TEST(NumberWords, RunsAddAndScale)
{
    // Number words in a row are added up, and hundred or thousand multiplies what came before:
    // "nineteen eighty four" is 19 + 80 + 4 = 103. "And" ends a run. After "point" only single
    // digits are joined on, so "ten" leaves "point" as a word.
    const std::vector<std::pair<QString, QString>> cases {
        {"one hundred five", "105"},
        {"two thousand three hundred", "2300"},
        {"one hundred thousand", "100000"},
        {"one million two", "1000002"},
        {"a hundred", "a 100"},
        {"one hundred and five", "100 and 5"},
        {"three point one four", "3.14"},
        {"zero point five", "0.5"},
        {"one point oh five", "1.05"},
        {"three point ten", "3 point 10"},
        {"point five", "point 5"},
        {"oh five", "oh 5"},
        {"one oh five", "6"},
        {"zero hundred", "100"},
        {"nineteen eighty four", "103"},
        {"one two three", "6"},
        {"five point", "5 point"},
    };
    for (const auto &[words, expected] : cases)
        EXPECT_EQ(NumberWords::normalize(split(words)), split(expected)) << words.toStdString();
}

TEST(NumberWords, HugeRunsSaturateInsteadOfOverflowing)
{
    QStringList words {"nine"};
    for (int i = 0; i < 30; ++i)
        words.append("hundred");
    words.append({"million", "million", "five"});
    // The largest signed 64-bit value. The run reaches it and stays there, even when the final
    // "five" is added.
    EXPECT_EQ(NumberWords::normalize(words), QStringList {"9223372036854775807"});
}

TEST(ProseWER, CountsWordEditsAgainstTheReference)
{
    struct Case
    {
        QString reference;
        QString hypothesis;
        double rate;
    };
    // The rate can exceed 1: turning "one" into "a b c" takes one replacement and two insertions
    // over one reference word, which gives 3. The reference "..." has no words at all, and one
    // extra word then gives 1.
    const std::vector<Case> cases {
        {"Twenty one apples, please.", "21 apples please", 0},
        {"It's three point five.", "its 3.5", 0},
        {"x equals two", "x is 2", 1.0 / 3},
        {"", "", 0},
        {"...", "word", 1},
        {"", "", 0},
        {"one", "a b c", 3},
        {"the cat sat", "the sat", 1.0 / 3},
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(ProseScorer::wordErrorRate(c.reference, c.hypothesis), c.rate)
            << c.reference.toStdString() << " / " << c.hypothesis.toStdString();
    EXPECT_EQ(ProseScorer::editDistance({}, {"a", "b"}), 2);
    EXPECT_EQ(ProseScorer::editDistance({"k", "i", "t"}, {"s", "i", "t", "x"}), 2);
}

// Qt takes the C locale from the environment; numbers must not follow it.
TEST(ProseWER, NumbersIgnoreTheProcessLocale)
{
    const char *previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale call may overwrite the string that the pointer refers to.
    const std::string saved = previous ? previous : "C";
    // Returns null when the German locale, with its decimal comma, is not installed; the test then
    // runs with another one.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr)
        std::setlocale(LC_NUMERIC, "C.UTF-8");
    EXPECT_EQ(ProseScorer::words("3.14 and 2,5"), split("3.14 and 2 5"));
    // The locale belongs to the whole process, so it is put back for the tests that follow.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(ProseScorer, ProseJoinsTextSegmentsOnly)
{
    // A space stands between the two text segments where the formula was, so words on either side
    // of math can't merge.
    EXPECT_EQ(ProseScorer::prose({Segment::text("a "), Segment::math("x"), Segment::text(" b")}),
              QStringLiteral("a   b"));
}

} // namespace
