#pragma once

// The system's own recogniser: PocketSphinx with the Debian English model, biased toward the
// context phrases it is made with. The application model lets it stand in for Whisper while the
// Whisper model is missing or loading: it makes one for "en-US" with the spoken-mathematics
// phrases, calls `prepare`, and hands it to the stand-in transcriber.
//
// A transcription is a short streaming session: samples go to a decoder on the session's own
// worker thread as they arrive, and `finish` ends the utterance and gives its words. Loaded
// decoders are kept and reused by later sessions.

#include "Speech/SphinxModel.h"
#include "Speech/Transcriber.h"

#include <QLocale>
#include <QStringList>
#include <memory>
#include <span>

class SystemSpeechTranscriber : public Transcriber
{
public:
    class Session;

    // Audio beyond this length in one session is dropped (ten minutes).
    static constexpr double maximumSessionSeconds = 600;

    // `modelFolder` holds the English model (another folder only in tests).
    SystemSpeechTranscriber(QLocale locale, QStringList contextualStrings,
                            QString modelFolder = SphinxModel::defaultFolder());
    ~SystemSpeechTranscriber() override;

    const QLocale &locale() const { return m_locale; }
    const QStringList &contextualStrings() const { return m_contextualStrings; }

    // Makes sure the model for `locale` is installed and loads one decoder so the first
    // transcription starts at once. Fails with SphinxError::unsupportedLocale for a language
    // other than English, SphinxError::modelMissing (naming the package to install) when a
    // model file is missing, TranscriberError::modelNotLoaded when the decoder refuses the
    // model, or Cancelled.
    QCoro::Task<> prepare(CancelToken cancel = {});

    // One session over all the samples. Nothing recognised (silence, no samples) gives an
    // empty text, not a failure.
    QCoro::Task<QString> transcribe(std::vector<float> samples, CancelToken cancel) override;

    // A running session. Fails with TranscriberError::modelNotLoaded when the model is missing
    // or cannot be loaded, or with Cancelled.
    QCoro::Task<std::unique_ptr<Session>> startStreaming(CancelToken cancel = {});

    // The loaded decoders kept for later sessions (shared with the sessions).
    struct Decoders;

private:
    QLocale m_locale;
    QStringList m_contextualStrings;
    std::shared_ptr<Decoders> m_decoders;
};

class SystemSpeechTranscriber::Session
{
public:
    ~Session(); // abandons a session that was not finished
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Hands samples to the decoder's thread and returns at once. Any thread; samples are
    // decoded in the order of the calls. Nothing happens after `finish` or `cancel`.
    void append(std::span<const float> samples);
    // Ends the input and gives the recognised words, trimmed; empty when nothing was
    // recognised. Fails only with Cancelled (the session is then abandoned).
    QCoro::Task<QString> finish(CancelToken cancel = {});
    // Abandons the session: the decoder stops at its next block. Never fails.
    QCoro::Task<> cancel();

private:
    friend class SystemSpeechTranscriber;
    struct Worker;
    explicit Session(std::shared_ptr<Worker> worker);
    std::shared_ptr<Worker> m_worker;
};
