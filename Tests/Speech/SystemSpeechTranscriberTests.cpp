/*
 * Runs the Sphinx-based transcriber on synthesised speech and checks the phrase model's arithmetic
 * as text. Clips go through transcribe or a streaming session, the helpers wait for the task to
 * end, and the recognised text is scored by word error rate or compared with another run. Decoding
 * takes real time here, so waits are bounded by a timeout and not driven by a virtual clock. Other
 * tests cover cancellation, a missing model and an unsupported language.
 */
#include "Speech/SystemSpeechTranscriber.h"

#include "Speech/MathVocabulary.h"
#include "Speech/SphinxError.h"
#include "Speech/SphinxModel.h"
#include "Speech/SphinxPhraseModel.h"
#include "Speech/TranscriberError.h"
#include "Support/AsyncTesting.h"
#include "Support/SpeechClips.h"

#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <thread>

using AsyncTesting::observe;
using AsyncTesting::runUntil;

namespace {

// Upper bound for one awaited task. The wait ends as soon as the task does.
constexpr int recognitionTimeoutMs = 60000;

// Starts the task and waits for its end. A timeout is recorded as a failure but the outcome is
// still returned, so callers check it before using its value.
template<typename T> std::shared_ptr<AsyncTesting::Outcome<T>> finished(QCoro::Task<T> task)
{
    auto outcome = observe(std::move(task));
    EXPECT_TRUE(runUntil([&] { return outcome->ended; }, recognitionTimeoutMs));
    return outcome;
}

// Returns the recognised text. A failed task yields an empty string as well, but is recorded as a
// failure, so a test expecting empty text cannot pass on an error.
QString transcript(SystemSpeechTranscriber &transcriber, const std::vector<float> &samples)
{
    auto outcome = finished(transcriber.transcribe(samples, {}));
    EXPECT_TRUE(outcome->succeeded()) << outcome->failureText().toStdString();
    return outcome->value.value_or(QString());
}

const QLocale english(QStringLiteral("en_US"));

// The text is both the synthesiser's input and the reference for scoring. The rate counts errors
// per reference word.
struct Clip
{
    const char *text;
    // Measured on espeak-ng's en-us voice: 0.71 for the sentence, 0.40 for the formula.
    double maximumWordErrorRate;
};

} // namespace

// Synthetic voices are hard for the general English model; these bounds sit a little above
// what it measures with the mathematics phrases.
TEST(SystemSpeechTranscriberTests, RecognisesASentenceAndAFormula)
{
    SystemSpeechTranscriber transcriber(english, MathVocabulary::contextualStrings());
    // The sentence has seven words, so 0.8 admits five errors (0.71) but not six (0.86). The
    // formula has five, so 0.5 admits two (0.40) but not three (0.60).
    for (const Clip &clip : {Clip {"please send me the report tomorrow morning", 0.8},
                             Clip {"x squared plus y squared", 0.5}}) {
        const QString text = transcript(transcriber, SpeechClips::synthesise(clip.text));
        EXPECT_LE(SpeechClips::wordErrorRate(clip.text, text), clip.maximumWordErrorRate)
            << clip.text << " heard as: " << text.toStdString();
    }
}

TEST(SystemSpeechTranscriberTests, ContextPhrasesBiasRecognitionTowardTheirWords)
{
    const char *formula = "the square root of x squared plus y squared";
    const std::vector<float> clip = SpeechClips::synthesise(formula);
    // Both transcribers hear the same clip in the same language, so the phrases are the only
    // difference between the two rates.
    SystemSpeechTranscriber biased(english, MathVocabulary::contextualStrings());
    SystemSpeechTranscriber plain(english, {});
    const double biasedRate = SpeechClips::wordErrorRate(formula, transcript(biased, clip));
    const double plainRate = SpeechClips::wordErrorRate(formula, transcript(plain, clip));
    // Measured 0.44 with the phrases and 1.11 without.
    EXPECT_LE(biasedRate, 0.5);
    // With nine reference words, 0.3 asks for at least three fewer errors (0.33). The measured gap
    // is six, from ten errors to four. A rate above one is possible because inserted words count
    // too.
    EXPECT_GE(plainRate - biasedRate, 0.3);
}

TEST(SystemSpeechTranscriberTests, StreamedPiecesFromAnotherThreadGiveTheSameWordsAsOneAppend)
{
    const std::vector<float> clip = SpeechClips::synthesise("x squared plus y squared");
    SystemSpeechTranscriber transcriber(english, MathVocabulary::contextualStrings());
    // The one-call result is the baseline for the streamed one, from the same transcriber.
    const QString whole = transcript(transcriber, clip);

    auto started = finished(transcriber.startStreaming());
    ASSERT_TRUE(started->succeeded()) << started->failureText().toStdString();
    std::unique_ptr<SystemSpeechTranscriber::Session> session = std::move(*started->value);
    std::thread feeder([&] {
        // The last piece takes what is left: a clip of 700 samples would be fed as 320, 320 and
        // 60.
        for (size_t at = 0; at < clip.size(); at += 320)
            session->append(std::span(clip).subspan(at, std::min<size_t>(320, clip.size() - at)));
    });
    // Joining first makes sure the whole clip is appended before finish is called, and that the
    // thread is done with the clip and session it holds by reference.
    feeder.join();
    auto text = finished(session->finish());
    ASSERT_TRUE(text->succeeded());
    EXPECT_EQ(*text->value, whole);
    // Without this, two empty texts would count as equal and the test would prove nothing.
    EXPECT_FALSE(whole.isEmpty());
}

// Nothing recognised is an empty text, not a failure: the controller drops it as no speech.
TEST(SystemSpeechTranscriberTests, SilenceAndNoSamplesGiveAnEmptyText)
{
    SystemSpeechTranscriber transcriber(english, MathVocabulary::contextualStrings());
    EXPECT_EQ(transcript(transcriber, std::vector<float>(32000, 0.0F)), QString());
    EXPECT_EQ(transcript(transcriber, {}), QString());
}

TEST(SystemSpeechTranscriberTests, AbandonedSessionsEndWithoutAWordAndFreeTheirDecoder)
{
    const std::vector<float> clip = SpeechClips::synthesise("x squared");
    SystemSpeechTranscriber transcriber(english, {});
    auto started = finished(transcriber.startStreaming());
    ASSERT_TRUE(started->succeeded());
    std::unique_ptr<SystemSpeechTranscriber::Session> session = std::move(*started->value);
    session->append(clip);
    CancelSource source;
    // Cancelled before finish is called, so finish starts with a token that is already cancelled
    // and must end in Cancelled, even though audio was appended.
    source.cancel();
    EXPECT_TRUE(finished(session->finish(source.token()))->failedWith<Cancelled>());
    // The session is destroyed before the transcriber is used again, so the next call shows that
    // giving up a session does not spoil later work.
    session.reset();
    // The decoder goes back to the pool in a usable state.
    EXPECT_FALSE(transcript(transcriber, clip).isEmpty());
}

TEST(SystemSpeechTranscriberTests, MissingModelFailsPrepareNamingThePackage)
{
    QTemporaryDir empty;
    // The third argument is the folder searched for the model; an empty one lacks its parts.
    SystemSpeechTranscriber transcriber(english, MathVocabulary::contextualStrings(), empty.path());
    auto prepared = finished(transcriber.prepare());
    ASSERT_TRUE(prepared->failedWith<SphinxError>());
    EXPECT_TRUE(prepared->failureText().contains(QLatin1String("pocketsphinx-en-us")))
        << prepared->failureText().toStdString();
    // The message must name both the package to install and the folder that was searched.
    EXPECT_TRUE(prepared->failureText().contains(empty.path()));

    auto transcribed = finished(transcriber.transcribe(std::vector<float>(16000, 0.0F), {}));
    // After a failed prepare, transcribing reports the not-loaded state as a TranscriberError and
    // does not repeat the SphinxError.
    ASSERT_TRUE(transcribed->failedWith<TranscriberError>());
    EXPECT_EQ(transcribed->failureText(), QStringLiteral("The speech model is not loaded yet."));
}

TEST(SystemSpeechTranscriberTests, PrepareLoadsTheInstalledModelAndRefusesOtherLanguages)
{
    // These tests need the model installed in the default folder. Stopping here tells a missing
    // installation apart from a prepare that fails.
    ASSERT_TRUE(SphinxModel::missingParts(SphinxModel::defaultFolder()).isEmpty());
    SystemSpeechTranscriber transcriber(english, MathVocabulary::contextualStrings());
    EXPECT_TRUE(finished(transcriber.prepare())->succeeded());

    SystemSpeechTranscriber german(QLocale(QStringLiteral("de_DE")), {});
    auto refused = finished(german.prepare());
    ASSERT_TRUE(refused->failedWith<SphinxError>());
    // The message shows the language with a hyphen, although the locale was built from "de_DE".
    EXPECT_TRUE(refused->failureText().contains(QLatin1String("de-DE")));
}

// Every history's seen bigrams plus its back-off share of the unseen words must sum to one, or
// the mixed model over- or under-rates the phrases.
TEST(SphinxPhraseModelTests, ProbabilitiesOfEveryHistorySumToOne)
{
    // The predicate says which words the dictionary knows; "zzqx" is the one it rejects. The
    // phrases also cover a doubled space, upper case, and "squared" following two different words.
    const QString arpa = SphinxPhraseModel::arpa(
        {QStringLiteral("x squared"), QStringLiteral("x  SUB i"), QStringLiteral("sigma squared"),
         QStringLiteral("the zzqx limit as")},
        [](const QString &word) { return word != QLatin1String("zzqx"); });
    // ARPA files store base-10 logarithms. They are turned back into probabilities here, so that a
    // field of -1 becomes 0.1 and sums can be taken.
    std::map<QString, double> unigram, backoff;
    std::map<QString, std::map<QString, double>> bigram;
    // 0 is the header, 1 the single words, 2 the pairs. Header lines match neither branch below
    // and are dropped.
    int section = 0;
    for (const QString &line : arpa.split(QLatin1Char('\n'))) {
        if (line == QLatin1String("\\1-grams:") || line == QLatin1String("\\2-grams:")) {
            ++section;
            continue;
        }
        const QStringList fields = line.split(QLatin1Char(' '));
        // A single-word line is logarithm, word and an optional back-off weight. Blank lines and
        // the end marker split into one field and are skipped.
        if (section == 1 && fields.size() >= 2) {
            unigram[fields[1]] = std::pow(10.0, fields[0].toDouble());
            if (fields.size() == 3)
                backoff[fields[1]] = std::pow(10.0, fields[2].toDouble());
        } else if (section == 2 && fields.size() == 3) {
            // Keyed by history first, then by the word that follows it.
            bigram[fields[1]][fields[2]] = std::pow(10.0, fields[0].toDouble());
        }
    }
    EXPECT_FALSE(unigram.contains(QStringLiteral("zzqx")));
    EXPECT_TRUE(unigram.contains(QStringLiteral("sub")));
    // "the" and "limit" were split apart by the unknown word.
    EXPECT_FALSE(bigram[QStringLiteral("the")].contains(QStringLiteral("limit")));
    double total = 0;
    // The sentence start <s> serves as a history but is not predicted after another word, so it
    // has no share in the sum.
    for (const auto &[word, p] : unigram)
        if (word != QLatin1String("<s>"))
            total += p;
    EXPECT_NEAR(total, 1.0, 1e-4);
    // The lookup of "the" above adds an empty entry if there was none; such a history would be
    // checked on its back-off share alone.
    for (const auto &[history, followers] : bigram) {
        double sum = 0;
        // A seen pair counts with its own probability, an unseen word with its single-word
        // probability times the history's back-off. With a seen pair at 0.6, a back-off of 0.5 and
        // unseen words adding up to 0.8, the sum is 0.6 + 0.5 × 0.8 = 1. A history without a
        // back-off weight makes at() throw and fails the test.
        for (const auto &[word, p] : unigram)
            if (word != QLatin1String("<s>"))
                sum += followers.contains(word) ? followers.at(word) : backoff.at(history) * p;
        EXPECT_NEAR(sum, 1.0, 1e-4) << history.toStdString();
    }
    // A phrase of nothing but spaces holds no words, so no model text results even though the
    // predicate accepts everything.
    EXPECT_TRUE(SphinxPhraseModel::arpa({QStringLiteral(" ")}, [](const QString &) {
                    return true;
                }).isEmpty());
}
