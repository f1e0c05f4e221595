/*
 * Counts words and neighbouring word pairs over the phrases, then writes the counts as an ARPA
 * bigram text. Unknown words cut a phrase into separate sentences, and the sentences that still
 * hold a word feed two ordered maps. The totals per history are gathered from the finished pair
 * counts before anything is written, because the back-off weights stand in the unigram lines,
 * ahead of the bigrams.
 */
#include "Speech/SphinxPhraseModel.h"

#include "Support/Text.h"

#include <QTextStream>
#include <cmath>
#include <map>
#include <utility>

namespace SphinxPhraseModel {

namespace {

const QString sentenceStart = QStringLiteral("<s>");
const QString sentenceEnd = QStringLiteral("</s>");
// Taken from every seen bigram and handed to the unigrams through the back-off weight.
constexpr double discount = 0.5;
// ARPA's stand-in for log10(0).
constexpr double logZero = -99.0;

QString number(double value)
{
    return QString::number(value, 'f', 6);
}

} // namespace

QStringList words(const QString &phrase)
{
    QStringList result;
    QString word;
    for (const char32_t c : Text::codePoints(Text::lower(phrase))) {
        if (Text::isWhitespace(c)) {
            // The exchange empties the word for the next run; the test above it keeps repeated
            // spaces from producing empty words.
            if (!word.isEmpty())
                result << std::exchange(word, QString());
        } else {
            word += QString::fromUcs4(&c, 1);
        }
    }
    if (!word.isEmpty())
        result << word;
    return result;
}

QString arpa(const QStringList &phrases, const std::function<bool(const QString &)> &isKnown)
{
    std::map<QString, double> unigrams;
    std::map<std::pair<QString, QString>, double> bigrams;
    const auto addSentence = [&](const QStringList &sentence) {
        // With only the two marks there is no word to learn, so an empty phrase or a run of
        // unknown words leaves no counts.
        if (sentence.size() <= 2)
            return;
        for (qsizetype i = 0; i < sentence.size(); ++i) {
            unigrams[sentence[i]] += 1;
            if (i > 0)
                bigrams[{sentence[i - 1], sentence[i]}] += 1;
        }
    };
    for (const QString &phrase : phrases) {
        QStringList sentence {sentenceStart};
        for (const QString &word : words(phrase)) {
            if (isKnown(word)) {
                sentence << word;
            } else {
                // With x unknown, "a x b" becomes "<s> a </s>" and "<s> b </s>", so the pair "a b"
                // is never counted.
                addSentence(sentence << sentenceEnd);
                sentence = QStringList {sentenceStart};
            }
        }
        addSentence(sentence << sentenceEnd);
    }
    if (unigrams.empty())
        return {};

    // Unigrams: plain relative frequencies (the sentence start is never predicted).
    double total = 0;
    for (const auto &[word, count] : unigrams)
        if (word != sentenceStart)
            total += count;
    const auto unigramProbability = [&](const QString &word) {
        // The zero makes the start mark's line carry logZero instead of a real logarithm.
        return word == sentenceStart ? 0.0 : unigrams.at(word) / total;
    };
    // Per history: its count, how many different words followed it, and the unigram mass of
    // those followers (which the back-off must leave out).
    struct History
    {
        double count = 0;
        double followers = 0;
        double followerMass = 0;
    };
    std::map<QString, History> histories;
    for (const auto &[pair, count] : bigrams) {
        History &history = histories[pair.first];
        history.count += count;
        // Each distinct pair is one map entry, so adding one here counts different followers, not
        // occurrences.
        history.followers += 1;
        history.followerMass += unigramProbability(pair.second);
    }

    QString text;
    QTextStream out(&text);
    out << "\\data\\\n"
        << "ngram 1=" << unigrams.size() << "\n"
        << "ngram 2=" << bigrams.size() << "\n\n\\1-grams:\n";
    for (const auto &[word, count] : unigrams) {
        const double probability = unigramProbability(word);
        out << number(probability > 0 ? std::log10(probability) : logZero) << ' ' << word;
        // The end mark never begins a pair, so it has no history and its line carries no weight.
        if (const auto found = histories.find(word); found != histories.end()) {
            const History &history = found->second;
            // For the single phrase "a b", the history "a" has count 1, one follower and follower
            // mass 1/3. That leaves 0.5 to share over 2/3, a weight of 0.75, written as -0.124939.
            const double left = discount * history.followers / history.count;
            // The followers can cover the whole unigram mass: in "a a", both "a" and the end mark
            // follow "a". The floor then keeps the division away from zero.
            const double rest = std::max(1.0 - history.followerMass, 1e-6);
            out << ' ' << number(std::log10(left / rest));
        }
        out << '\n';
    }
    out << "\n\\2-grams:\n";
    // A stored pair has a count of at least 1, so the discounted count stays positive and its
    // logarithm finite.
    for (const auto &[pair, count] : bigrams)
        out << number(std::log10((count - discount) / histories.at(pair.first).count)) << ' '
            << pair.first << ' ' << pair.second << '\n';
    out << "\n\\end\\\n";
    out.flush();
    return text;
}

} // namespace SphinxPhraseModel
