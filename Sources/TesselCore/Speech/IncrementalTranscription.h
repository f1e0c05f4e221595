#pragma once

// Transcribes one recording while it is still being made. The controller hands it the growing
// recording five times a second; it cuts pieces in pauses once at least `minimumChunkSeconds`
// lie beyond the audio already handed out and transcribes each piece in the background, and
// after a short trailing pause it transcribes the uncut tail ahead of time (the eager
// transcript). `finish` joins the pieces with the transcript of what remains.
//
// One object serves one recording and ends with exactly one `finish` or `cancel`. Its own
// recognitions (pieces, eager tail, retries, final tail) run one at a time, in order of
// arrival, never two at once on the recogniser. Dropping the object does not stop them.

#include "Speech/Transcriber.h"

#include <QString>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class IncrementalTranscription
{
public:
    struct Tuning
    {
        double minimumChunkSeconds = 6.0; // a cut is looked for only beyond this
        double minimumPauseSeconds = 0.7; // shortest pause that may be cut
        double eagerPauseSeconds = 0.3; // trailing pause that starts an eager transcript; <= 0: off
    };

    // Receives an eager transcript that covers the whole recording, on the thread the eager
    // task runs on; the receiver moves to its own thread itself.
    using EagerCallback = std::function<void(const QString &)>;

    IncrementalTranscription(std::shared_ptr<Transcriber> transcriber, Tuning tuning);
    // With the default tuning.
    explicit IncrementalTranscription(std::shared_ptr<Transcriber> transcriber);

    // Takes the whole recording so far (read, never copied whole). May cut one piece and may
    // start one eager transcript. Cheap enough for the main thread: it measures only the tail.
    void consider(const std::vector<float> &samples);
    // The final transcript of the complete recording. Fails with the transcriber's error when
    // nothing was cut, with TranscriberError::emptyTranscript when nothing usable is left, and
    // with Cancelled when `cancel` or the token stops it.
    QCoro::Task<QString> finish(std::vector<float> samples, CancelToken cancel = {});
    // Cancels every piece and the eager transcript (and a `finish` in progress).
    void cancel();

    // Pieces whose text is missing from the final transcript because they failed twice.
    int lostPieces() const;

    EagerCallback onEagerTranscript() const;
    void setOnEagerTranscript(EagerCallback callback);

    // The 20 ms frame energies of [from, to).
    static std::vector<float> frameEnergy(const std::vector<float> &samples, std::size_t from,
                                          std::size_t to);
    // Below it a frame is silent: min(0.2 × p90, 3 × p10), at least 0.004.
    static float silenceThreshold(const std::vector<float> &energies);
    // Where to cut after `start`: the middle of the latest pause of at least
    // `minimumPauseSeconds` that lies at least `minimumChunkSeconds` after `start`.
    static std::optional<std::size_t> cutPoint(const std::vector<float> &samples, std::size_t start,
                                               const Tuning &tuning);

    struct State;

private:
    std::shared_ptr<State> m_state;
};
