/*
 * Pins down which transcripts count as noise, and how transcriber errors read and compare. A table
 * runs each text through the noise check for a silent, a steady and a varying recording. The error
 * tests then fix the exact messages and the equality rule, which other tests also rely on when
 * they compare failure texts.
 */
#include "Speech/TranscriberError.h"
#include "Speech/TranscriptNoise.h"

#include <gtest/gtest.h>

namespace {

// One transcript with the verdict expected for each kind of recording.
struct Case
{
    const char *transcript;
    bool silent; // noise over a silent recording
    bool steady;
    bool varying;
};

} // namespace

TEST(TranscriptNoise, TableOfTranscripts)
{
    // In every row silent and steady agree. A varying recording loses only texts with nothing left
    // once tags, note signs and spaces are gone. Stock phrases match regardless of case and
    // closing punctuation but must be the whole text: "OKAY" is noise, "Okay, thanks." is not. A
    // single remaining character is noise as well, while "[9x]" is no tag and leaves two
    // characters, so it is kept.
    const Case cases[] = {
        {"", true, true, true},
        {"   \n", true, true, true},
        {"[BLANK_AUDIO]", true, true, true},
        {"(music) ♪", true, true, true},
        {"*laughs* ♫", true, true, true},
        {"[MUSIC] Thank you.", true, true, false},
        {"Thank you very much!", true, true, false},
        {"Thanks for watching!", true, true, false},
        {"Thank you so much for watching.", true, true, false},
        {"Subtitles by the Amara.org community", true, true, false},
        {"Please subscribe.", true, true, false},
        {"Bye.", true, true, false},
        {"you", true, true, false},
        {"Okay.", true, true, false},
        {"OKAY", true, true, false},
        {"Okay, thanks.", false, false, false},
        {"Thank you for the integral", false, false, false},
        {"I", true, true, false},
        {"7", true, true, false},
        {"'", true, true, false},
        {"x y", false, false, false},
        // No tag: a tag needs two characters between its marks, so the letter a remains.
        {"[a]", true, true, false},
        // A typographic apostrophe separates words, the plain one does not.
        {"thank you’", true, true, false},
        {"thank you'", false, false, false},
        // Case-sensitive tag patterns that list both cases; tags in the middle split words.
        {"Thank [Music] you", true, true, false},
        {"[music]", true, true, true},
        {"[9x]", false, false, false},
    };
    for (const Case &c : cases) {
        // The expectations are the same lines for each row, so the trace tells which transcript
        // failed.
        SCOPED_TRACE(c.transcript);
        // The table holds note signs and a typographic apostrophe, which need decoding as UTF-8.
        const QString text = QString::fromUtf8(c.transcript);
        EXPECT_EQ(TranscriptNoise::isNoise(text, SpeechPresence::silent), c.silent);
        EXPECT_EQ(TranscriptNoise::isNoise(text, SpeechPresence::steady), c.steady);
        EXPECT_EQ(TranscriptNoise::isNoise(text, SpeechPresence::varying), c.varying);
    }
    EXPECT_EQ(TranscriptNoise::stockPhrases().size(), 10);
}

TEST(TranscriberError, Descriptions)
{
    // Seconds are rounded to two decimals, not cut: 0.2999 reads 0.30, where cutting would give
    // 0.29.
    const std::pair<TranscriberError, QString> cases[] = {
        {TranscriberError::audioTooShort(0.123), QStringLiteral("Recording too short (0.12 s).")},
        {TranscriberError::audioTooShort(0.2999), QStringLiteral("Recording too short (0.30 s).")},
        {TranscriberError::audioFile(QStringLiteral("x")),
         QStringLiteral("Could not read audio: x")},
        {TranscriberError::modelNotLoaded(), QStringLiteral("The speech model is not loaded yet.")},
        {TranscriberError::modelStillLoading(),
         QStringLiteral("The speech model is still getting ready. Try again in a moment.")},
        {TranscriberError::emptyTranscript(), QStringLiteral("No speech was recognized.")},
    };
    for (const auto &[error, description] : cases) {
        EXPECT_EQ(error.description(), description);
        // what() must carry the same text as description(), encoded as UTF-8.
        EXPECT_EQ(QString::fromUtf8(error.what()), description);
    }
}

TEST(TranscriberError, EqualityComparesCaseAndPayload)
{
    EXPECT_EQ(TranscriberError::audioTooShort(0.1), TranscriberError::audioTooShort(0.1));
    EXPECT_NE(TranscriberError::audioTooShort(0.1), TranscriberError::audioTooShort(0.2));
    EXPECT_EQ(TranscriberError::audioFile(QStringLiteral("a")),
              TranscriberError::audioFile(QStringLiteral("a")));
    EXPECT_NE(TranscriberError::audioFile(QStringLiteral("a")),
              TranscriberError::audioFile(QStringLiteral("b")));
    // Neither error has a payload, so only the kind can tell them apart.
    EXPECT_NE(TranscriberError::modelNotLoaded(), TranscriberError::modelStillLoading());
}
