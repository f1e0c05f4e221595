/*
 * Checks the transcription of a recording while it still grows: it is cut into pieces inside
 * pauses, each piece is transcribed in turn, and finish joins the texts with that of the remaining
 * tail. Recordings are synthetic, with each word at its own loudness, so the fake transcriber can
 * read the exact words back and any lost, repeated or split audio shows in the text. The fixture
 * feeds a recording in 0.2 s steps on a virtual clock, then calls finish and drives the clock
 * until the outcome is there. Further tests cover eager transcripts made before the first cut,
 * retries, lost pieces and cancellation.
 */
#include "Speech/IncrementalTranscription.h"

#include "Speech/AudioFormat.h"
#include "Support/AsyncTesting.h"
#include "Support/FakeTranscriber.h"

#include <QStringList>
#include <cmath>
#include <gtest/gtest.h>

using AsyncTesting::observe;

namespace {

// Below the lowest silence threshold, 0.004, and below the 0.05 at which decode starts to hear a
// word.
constexpr float quiet = 0.001f;

// Runs of 20 ms frames at constant levels.
std::vector<float> frames(std::initializer_list<std::pair<int, float>> runs)
{
    std::vector<float> samples;
    for (const auto &[count, level] : runs)
        samples.insert(samples.end(), std::size_t(count) * 320, level);
    return samples;
}

// The count is in frames of 320 samples, which keeps later words aligned with the frame grid
// decode reads.
void append(std::vector<float> &samples, int count, float level)
{
    samples.insert(samples.end(), std::size_t(count) * 320, level);
}

// Word k is spoken as frames at the level 0.1 + 0.01 k; `decode` hears it back as "wk". So the
// transcript of any stretch cut in pauses is exact, and pieces join to the one-shot text.
float wordLevel(int k)
{
    return 0.1f + 0.01f * float(k);
}

QString decode(const std::vector<float> &samples)
{
    const std::vector<float> energies = AudioFormat::frameEnergies(samples, 0, samples.size());
    QStringList words;
    double sum = 0;
    int length = 0;
    // The loop runs one step past the last frame, so a word that reaches the end of the samples is
    // still added. The bound is tested before energies[i] is read.
    for (std::size_t i = 0; i <= energies.size(); ++i) {
        if (i < energies.size() && energies[i] > 0.05f) {
            sum += energies[i];
            ++length;
        } else if (length > 0) {
            // Rounding absorbs the float error of the averaged level.
            words.append(QStringLiteral("w%1").arg(std::lround((sum / length - 0.1) / 0.01)));
            sum = 0;
            length = 0;
        }
    }
    // Silence is an error, not an empty text; the tests on silent pieces and tails depend on this.
    if (words.isEmpty())
        throw TranscriberError::emptyTranscript();
    return words.join(QLatin1Char(' '));
}

// `words` words of one second, each followed by a pause of `pauseFrames` frames.
std::vector<float> speech(int words, int pauseFrames)
{
    std::vector<float> samples;
    for (int k = 1; k <= words; ++k) {
        // 50 frames are one second. With a pause of 40 frames a word takes 90 frames, or 1.8 s, so
        // 16 words last 28.8 s.
        append(samples, 50, wordLevel(k));
        append(samples, pauseFrames, quiet);
    }
    return samples;
}

// The transcriber's delays run on the same virtual clock that feed and runOut advance, so a call
// ends only when a test moves time on. The clock is declared first because the transcriber's
// initialiser uses it.
struct Fixture : ::testing::Test
{
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::shared_ptr<FakeTranscriber> transcriber = std::make_shared<FakeTranscriber>(clock);

    Fixture() { transcriber->answer = decode; }

    // Hands the recording over as the controller's poll does: 0.2 s more each time.
    void feed(IncrementalTranscription &incremental, const std::vector<float> &recording)
    {
        std::vector<float> sofar;
        for (std::size_t at = 0; at < recording.size(); at += 3200) {
            const std::size_t end = std::min(at + 3200, recording.size());
            sofar.insert(sofar.end(), recording.begin() + std::ptrdiff_t(at),
                         recording.begin() + std::ptrdiff_t(end));
            // Each call passes the whole recording so far, not just the new samples. Time moves on
            // only afterwards, so a transcription started here can end before the next call.
            incremental.consider(sofar);
            clock->advance(0.2);
        }
    }

    // Alternates between letting ready work run and advancing 0.1 s, for at most 1,000 rounds or
    // 100 virtual seconds, so a task that hangs fails the test instead of blocking it. The ASSERT
    // leaves only this function, not the calling test.
    template<typename T> void runOut(const std::shared_ptr<AsyncTesting::Outcome<T>> &outcome)
    {
        for (int i = 0; i < 1000 && !outcome->ended; ++i) {
            VirtualClock::settle();
            if (!outcome->ended)
                clock->advance(0.1);
        }
        ASSERT_TRUE(outcome->ended);
    }

    std::shared_ptr<AsyncTesting::Outcome<QString>> finish(IncrementalTranscription &incremental,
                                                           std::vector<float> recording)
    {
        auto outcome = observe(incremental.finish(std::move(recording)));
        runOut(outcome);
        return outcome;
    }
};

// A pause length of zero turns eager transcripts off, so the calls counted in a test are pieces,
// retries and the tail alone.
IncrementalTranscription::Tuning withoutEager()
{
    IncrementalTranscription::Tuning tuning;
    tuning.eagerPauseSeconds = 0;
    return tuning;
}

} // namespace

TEST(IncrementalTranscriptionCut, SilenceThreshold)
{
    // Without usable energies the threshold stays at its lower limit of 0.004: for no frames, for
    // digital silence and for NaN.
    EXPECT_EQ(IncrementalTranscription::silenceThreshold({}), 0.004f);
    EXPECT_EQ(IncrementalTranscription::silenceThreshold({0, 0, 0}), 0.004f);
    // Ten frames: p10 = sorted[1], p90 = sorted[9].
    EXPECT_FLOAT_EQ(IncrementalTranscription::silenceThreshold(
                        {0.01f, 0.02f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}),
                    0.06f);
    EXPECT_FLOAT_EQ(IncrementalTranscription::silenceThreshold(
                        {0.2f, 0.2f, 0.2f, 0.2f, 0.2f, 0.2f, 0.2f, 0.2f, 0.2f, 0.1f}),
                    0.04f);
    EXPECT_EQ(IncrementalTranscription::silenceThreshold({NAN, NAN}), 0.004f);
}

TEST(IncrementalTranscriptionCut, CutPointOnEnvelopes)
{
    const float loud = 0.1f;
    struct Case
    {
        const char *name;
        std::vector<float> samples;
        std::size_t start;
        std::optional<std::size_t> cut;
    };
    // 290 + 11 frames are 301 * 320 = 96,320 samples. The single sample added next passes that
    // limit, yet there is still no cut, since the pause lasts only 0.22 s.
    std::vector<float> atTheLimit = frames({{290, loud}, {11, 0}});
    std::vector<float> justOver = atTheLimit;
    justOver.push_back(0);
    // 1,000 is no multiple of 320, so the expected cut shows that frames are counted from the
    // start position while the result is an index into the whole recording.
    std::vector<float> offset(1000, loud);
    const std::vector<float> rest = frames({{310, loud}, {35, 0}, {20, loud}});
    offset.insert(offset.end(), rest.begin(), rest.end());
    // A cut falls in the middle of the last pause of at least 0.7 s, rounded down to a whole
    // frame: 310 + 35 / 2 = 327. That middle must lie at least 6 s, or 300 frames, after the
    // start: 279 + 20 = 299 is refused, 280 + 20 = 300 gives sample 96,000.
    const Case cases[] = {
        {"96,320 samples are never cut", atTheLimit, 0, std::nullopt},
        {"one sample more may be", justOver, 0, std::nullopt},
        {"a 0.7 s pause after 6.2 s", frames({{310, loud}, {35, 0}, {20, loud}}), 0, 327 * 320},
        {"a 0.68 s pause", frames({{310, loud}, {34, 0}, {20, loud}}), 0, std::nullopt},
        {"the later of two pauses", frames({{310, loud}, {40, 0}, {50, loud}, {36, 0}, {5, loud}}),
         0, 418 * 320},
        {"a pause whose middle is just before 6 s", frames({{279, loud}, {40, 0}, {100, loud}}), 0,
         std::nullopt},
        {"a pause whose middle is at 6 s", frames({{280, loud}, {40, 0}, {100, loud}}), 0, 96000},
        {"a pause still going on", frames({{310, loud}, {40, 0}}), 0, 330 * 320},
        {"twelve seconds of digital silence", frames({{600, 0}}), 0, 96000},
        {"after committed audio", offset, 1000, 1000 + 327 * 320},
        {"nothing after the start", frames({{400, loud}}), 400 * 320, std::nullopt},
        {"start beyond the samples", frames({{10, loud}}), 10000, std::nullopt},
    };
    const IncrementalTranscription::Tuning tuning;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IncrementalTranscription::cutPoint(c.samples, c.start, tuning), c.cut);
    }
    // With 3 s and 0.3 s as minimums, 15 quiet frames are just long enough, and their middle, 160
    // + 7 = 167, lies past frame 150.
    IncrementalTranscription::Tuning shorter;
    shorter.minimumChunkSeconds = 3;
    shorter.minimumPauseSeconds = 0.3;
    EXPECT_EQ(
        IncrementalTranscription::cutPoint(frames({{160, loud}, {15, 0}, {10, loud}}), 0, shorter),
        std::size_t(167 * 320));
}

TEST_F(Fixture, PiecesAreCutInPausesAndJoinToTheOneShotText)
{
    // 16 words with 0.8 s pauses: about 29 s.
    const std::vector<float> recording = speech(16, 40);
    // The fourth pause covers frames 320 to 360, and its middle, frame 340 or 6.8 s, is the first
    // beyond 6 s. The first piece therefore holds four whole words.
    transcriber->delaySeconds = 0.5;
    IncrementalTranscription incremental(transcriber, withoutEager());
    feed(incremental, recording);
    const auto outcome = finish(incremental, recording);
    ASSERT_TRUE(outcome->succeeded()) << outcome->failureText().toStdString();
    EXPECT_EQ(*outcome->value, decode(recording));
    EXPECT_EQ(incremental.lostPieces(), 0);

    // Every call but the last (the tail) is a piece: contiguous from sample 0, at least 6 s,
    // a multiple of 320 long, and cut in a pause.
    ASSERT_GE(transcriber->received.size(), 3u);
    std::size_t at = 0;
    for (std::size_t i = 0; i + 1 < transcriber->received.size(); ++i) {
        const std::vector<float> &piece = transcriber->received[i];
        EXPECT_GE(piece.size(), 96000u);
        EXPECT_EQ(piece.size() % 320, 0u);
        EXPECT_EQ(piece.back(), quiet);
        EXPECT_TRUE(std::equal(piece.begin(), piece.end(), recording.begin() + std::ptrdiff_t(at)));
        at += piece.size();
    }
    // Together with the loop this proves that the calls cover the recording without gap or
    // overlap.
    EXPECT_EQ(transcriber->received.back().size(), recording.size() - at);
    EXPECT_EQ(transcriber->mostInFlight, 1);
}

TEST_F(Fixture, EagerTranscriptsNeverOverlapPieces)
{
    const std::vector<float> recording = speech(16, 40);
    transcriber->delaySeconds = 0.7; // longer than a poll: calls would pile up
    IncrementalTranscription incremental(transcriber);
    QStringList early;
    incremental.setOnEagerTranscript([&early](const QString &text) { early.append(text); });
    feed(incremental, recording);
    const auto outcome = finish(incremental, recording);
    ASSERT_TRUE(outcome->succeeded()) << outcome->failureText().toStdString();
    EXPECT_EQ(*outcome->value, decode(recording));
    EXPECT_EQ(transcriber->mostInFlight, 1);
    // Only transcripts of the recording from its start, made before the first cut.
    ASSERT_FALSE(early.isEmpty());
    for (const QString &text : early)
        EXPECT_TRUE(decode(recording).startsWith(text)) << text.toStdString();
    // A word and its space take three characters, so the last eager text has fewer than six words:
    // eager transcripts stop once a piece is cut.
    EXPECT_LT(early.last().size(), 6 * 3);
}

TEST_F(Fixture, EagerTranscriptServesFinishWhenNoSpeechFollows)
{
    // Each word ends in a pause long enough for an eager transcript of the whole recording.
    std::vector<float> recording = speech(3, 20);
    // The pauses of 0.4 s are too short for a cut and the recording stays under 6 s, so every call
    // made here is an eager one.
    IncrementalTranscription incremental(transcriber);
    QStringList early;
    incremental.setOnEagerTranscript([&early](const QString &text) { early.append(text); });
    // The added space and newline reveal any trimming on the way to the callback or to finish.
    transcriber->answer = [](const std::vector<float> &samples) {
        return QStringLiteral(" ") + decode(samples) + QStringLiteral("\n");
    };
    feed(incremental, recording);
    // One after each word, none repeated in a pause without new speech.
    EXPECT_EQ(early,
              (QStringList {QStringLiteral(" w1\n"), QStringLiteral(" w1 w2\n"),
                            QStringLiteral(" w1 w2 w3\n")}));
    const int callsBefore = transcriber->calls;
    // Five more loud frames do not make it outdated.
    append(recording, 5, wordLevel(9));
    const auto outcome = finish(incremental, recording);
    // Comparing the optional itself makes a failed outcome a test failure instead of a read from
    // an empty value.
    EXPECT_EQ(outcome->value, early.last()); // exactly, untrimmed
    EXPECT_EQ(transcriber->calls, callsBefore);
}

TEST_F(Fixture, OutdatedEagerTranscriptIsReplacedByTheTail)
{
    std::vector<float> recording = speech(2, 20);
    IncrementalTranscription incremental(transcriber);
    feed(incremental, recording);
    ASSERT_EQ(transcriber->calls, 2);
    // Six loud frames count as new speech, one more than the five tolerated above. No piece was
    // cut, so the tail handed over is the whole recording.
    append(recording, 6, wordLevel(5));
    const auto outcome = finish(incremental, recording);
    EXPECT_EQ(outcome->value, QStringLiteral("w1 w2 w5"));
    EXPECT_EQ(transcriber->calls, 3);
    EXPECT_EQ(transcriber->received.back().size(), recording.size());
}

TEST_F(Fixture, NoEagerTranscriptWhenTurnedOff)
{
    const std::vector<float> recording = speech(3, 20);
    IncrementalTranscription incremental(transcriber, withoutEager());
    feed(incremental, recording);
    EXPECT_EQ(transcriber->calls, 0);
}

TEST_F(Fixture, AFailedPieceIsRetriedOnceFromTheFinalSamples)
{
    const std::vector<float> recording = speech(16, 40);
    IncrementalTranscription incremental(transcriber, withoutEager());
    transcriber->answer = [this](const std::vector<float> &samples) -> QString {
        // The call counter already includes the running call, so 1 means the first piece.
        if (transcriber->calls == 1)
            throw TranscriberError::modelNotLoaded();
        return decode(samples);
    };
    feed(incremental, recording);
    const auto outcome = finish(incremental, recording);
    EXPECT_EQ(outcome->value, decode(recording));
    EXPECT_EQ(incremental.lostPieces(), 0);
    // The retry received the first piece again.
    ASSERT_GE(transcriber->received.size(), 4u);
    const auto pieces = transcriber->received.size() - 2;
    EXPECT_EQ(transcriber->received[pieces], transcriber->received[0]);
}

TEST_F(Fixture, APieceThatFailsTwiceIsLostAndTheRestKept)
{
    const std::vector<float> recording = speech(16, 40);
    IncrementalTranscription incremental(transcriber, withoutEager());
    feed(incremental, recording);
    // The first run only counts the pieces, which tells the second run the number of the retry: it
    // is the first call after all pieces, pieces + 1.
    const int pieces = transcriber->calls;
    ASSERT_GE(pieces, 2);
    // The first piece failed; its retry fails too.
    IncrementalTranscription again(transcriber, withoutEager());
    transcriber->calls = 0;
    transcriber->answer = [this, pieces](const std::vector<float> &samples) -> QString {
        if (transcriber->calls == 1 || transcriber->calls == pieces + 1)
            throw TranscriberError::audioFile(QStringLiteral("broken"));
        return decode(samples);
    };
    feed(again, recording);
    const auto outcome = finish(again, recording);
    ASSERT_TRUE(outcome->succeeded());
    EXPECT_FALSE(outcome->value->startsWith(QStringLiteral("w1 ")));
    // The remaining text must be an unbroken end of the full one, so nothing but the first piece
    // is missing.
    EXPECT_TRUE(decode(recording).endsWith(*outcome->value));
    EXPECT_EQ(again.lostPieces(), 1);
}

TEST_F(Fixture, APieceHoldingNoSpeechIsSkippedWithoutRetry)
{
    // Twelve seconds of room noise, then two words.
    std::vector<float> recording = frames({{600, quiet}});
    append(recording, 50, wordLevel(1));
    append(recording, 40, quiet);
    IncrementalTranscription incremental(transcriber, withoutEager());
    // Silence is cut once its middle reaches 6 s, which takes 12 s of it. The second piece then
    // starts at frame 300 and ends at frame 670, in the middle of the pause after the word.
    feed(incremental, recording);
    // The first half of the silence, then the rest of the silence with the word.
    ASSERT_EQ(transcriber->calls, 2);
    EXPECT_EQ(transcriber->received[0], std::vector<float>(96000, quiet));
    const auto outcome = finish(incremental, recording);
    EXPECT_EQ(outcome->value, QStringLiteral("w1"));
    EXPECT_EQ(transcriber->calls, 3); // no retry; the silent tail is dropped
    EXPECT_EQ(incremental.lostPieces(), 0);
}

TEST_F(Fixture, OnlyALostPieceLeavesNothingAndFailsEmpty)
{
    std::vector<float> recording = frames({{310, wordLevel(1)}, {40, quiet}});
    IncrementalTranscription incremental(transcriber, withoutEager());
    transcriber->answer = [](const std::vector<float> &samples) -> QString {
        // Only a whole piece is this long, so the piece and its retry both fail, while the quiet
        // tail of 20 frames reaches decode and turns out empty.
        if (samples.size() >= 96000)
            throw TranscriberError::modelNotLoaded();
        return decode(samples);
    };
    feed(incremental, recording);
    ASSERT_EQ(transcriber->calls, 1);
    const auto outcome = finish(incremental, recording);
    ASSERT_TRUE(outcome->failedWith<TranscriberError>());
    EXPECT_EQ(outcome->failureText(), QStringLiteral("No speech was recognized."));
    EXPECT_EQ(incremental.lostPieces(), 1);
}

TEST_F(Fixture, AShortTailAfterPiecesIsNotTranscribed)
{
    std::vector<float> recording = frames({{310, wordLevel(1)}, {40, quiet}});
    IncrementalTranscription incremental(transcriber, withoutEager());
    feed(incremental, recording);
    ASSERT_EQ(transcriber->calls, 1);
    const std::size_t cut = transcriber->received[0].size();
    // 4,799 samples after the cut: too short; 4,800 are transcribed.
    std::vector<float> shortTail(recording.begin(), recording.begin() + std::ptrdiff_t(cut));
    shortTail.resize(cut + 4799, wordLevel(2));
    EXPECT_EQ(finish(incremental, shortTail)->value, QStringLiteral("w1"));
    EXPECT_EQ(transcriber->calls, 1);

    IncrementalTranscription other(transcriber, withoutEager());
    feed(other, recording);
    shortTail.push_back(wordLevel(2));
    EXPECT_EQ(finish(other, shortTail)->value, QStringLiteral("w1 w2"));
}

TEST_F(Fixture, WithoutPiecesTheTranscriptAndItsFailurePassUnchanged)
{
    const std::vector<float> recording = frames({{20, wordLevel(1)}});
    IncrementalTranscription incremental(transcriber, withoutEager());
    // A scripted entry takes the place of the usual answer for a call. With no piece there is
    // nothing to join, so the text keeps its blanks and an error keeps its own type and message.
    transcriber->script.push_back(QStringLiteral("  as is \n"));
    EXPECT_EQ(finish(incremental, recording)->value, QStringLiteral("  as is \n"));

    IncrementalTranscription failing(transcriber, withoutEager());
    transcriber->script.push_back(TranscriberError::audioTooShort(0.2));
    const auto outcome = finish(failing, recording);
    ASSERT_TRUE(outcome->failedWith<TranscriberError>());
    EXPECT_EQ(outcome->failureText(), QStringLiteral("Recording too short (0.20 s)."));
}

TEST_F(Fixture, CancelStopsEveryPendingPiece)
{
    const std::vector<float> recording = speech(16, 40);
    // The recording lasts 28.8 s, so the first call is still running when it ends and holds back
    // all others.
    transcriber->delaySeconds = 60; // nothing ends while recording
    IncrementalTranscription incremental(transcriber);
    feed(incremental, recording);
    ASSERT_EQ(transcriber->calls, 1); // the rest wait for their turn
    incremental.cancel();
    clock->advance(1);
    VirtualClock::settle();
    EXPECT_EQ(transcriber->cancelledCalls, 1);
    EXPECT_EQ(transcriber->inFlight, 0);
    // After cancel, finish must fail as cancelled without starting another call, and no timer of
    // the stopped call may remain on the clock.
    const auto outcome = observe(incremental.finish(recording));
    runOut(outcome);
    EXPECT_TRUE(outcome->failedWith<Cancelled>());
    EXPECT_EQ(transcriber->calls, 1);
    EXPECT_EQ(clock->pendingTimers(), 0);
}

TEST_F(Fixture, ConsiderWithFewerSamplesChangesNothing)
{
    const std::vector<float> recording = speech(10, 40);
    IncrementalTranscription incremental(transcriber, withoutEager());
    feed(incremental, recording);
    const int calls = transcriber->calls;
    ASSERT_GE(calls, 1);
    // 1,000 samples are fewer than the pieces already cut, so there is nothing behind the last cut
    // to look at.
    incremental.consider(std::vector<float>(1000, 0.2f));
    EXPECT_EQ(transcriber->calls, calls);
}
