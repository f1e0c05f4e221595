/*
 * Decodes a sound file into memory and feeds it to a PulseAudio playback stream on demand. play
 * ends any earlier sound, reads the file, then connects a stream under the loop's lock; from there
 * the server's write requests pull samples through writeLocked on the loop's thread. Once the last
 * sample is handed over, a drain reports the end through m_finished. The sample buffer, write
 * position, stream and drain are shared between both threads under that lock, and
 * closeStreamLocked resets them all.
 */
#include "PulsePlayer.h"

#include "Pulse/PulseError.h"
#include "Support/Logging.h"

#include <QFile>
#include <QFileInfo>
#include <optional>
#include <pulse/pulseaudio.h>
#include <sndfile.h>

namespace {

struct Sound
{
    std::vector<float> samples; // interleaved
    int rate = 0;
    int channels = 0;
};

// The whole file as floats; none when it is no regular sound file, or an implausible or too
// long one.
std::optional<Sound> readSound(const QString &path, double maximumSeconds)
{
    // Only regular files: opening a FIFO would wait for a writer.
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    SF_INFO info {};
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!file)
        return std::nullopt;
    std::optional<Sound> sound;
    // The limit scales with the rate: 600 seconds at 48000 Hz allow 28,800,000 frames. Checking it
    // before the buffer is made keeps a header's claim from deciding the allocation.
    if (info.channels >= 1 && info.channels <= int(PA_CHANNELS_MAX) && info.samplerate >= 1000
        && info.samplerate <= 384000 && info.frames >= 0
        && double(info.frames) <= maximumSeconds * info.samplerate) {
        Sound read {std::vector<float>(size_t(info.frames) * size_t(info.channels)),
                    info.samplerate, info.channels};
        // Counts in frames, not floats: one stereo frame fills two.
        const sf_count_t got = sf_readf_float(file, read.samples.data(), info.frames);
        if (got >= 0) {
            // A file may deliver less than its header says: 900 stereo frames out of 1000 leave
            // 1800 floats, with no silent tail.
            read.samples.resize(size_t(got) * size_t(info.channels));
            sound = std::move(read);
        }
    }
    sf_close(file);
    return sound;
}

} // namespace

PulsePlayer::PulsePlayer(std::shared_ptr<PulseServer> server) : m_server(std::move(server)) { }

PulsePlayer::PulsePlayer() : PulsePlayer(PulseServer::shared()) { }

PulsePlayer::~PulsePlayer()
{
    // The callbacks carry this object's address, so they must be detached under the lock before
    // the members go.
    auto session = m_server->hold();
    closeStreamLocked();
}

bool PulsePlayer::play(const QString &path)
{
    stop();
    // Decoded before the session opens, so the loop's lock is not held during file reading.
    std::optional<Sound> sound = readSound(path, maximumSeconds);
    if (!sound)
        return false;
    try {
        auto session = m_server->open();
        const pa_sample_spec spec {PA_SAMPLE_FLOAT32LE, uint32_t(sound->rate),
                                   uint8_t(sound->channels)};
        pa_channel_map map;
        // Also yields a map for channel counts that have no standard layout.
        pa_channel_map_init_extend(&map, unsigned(sound->channels), PA_CHANNEL_MAP_DEFAULT);
        // Filled before the stream connects, because the write callback can run as soon as
        // waitUntil releases the lock.
        m_sound = std::move(sound->samples);
        m_written = 0;
        m_finished = false;
        m_stream = pa_stream_new(session.context(), "Recording", &spec, &map);
        if (!m_stream)
            throw PulseError::failed(session.lastError());
        pa_stream_set_state_callback(
            m_stream, [](pa_stream *, void *server) { PulseServer::signalCallback(server); },
            m_server.get());
        pa_stream_set_write_callback(m_stream, &PulsePlayer::writeCallback, this);
        if (pa_stream_connect_playback(m_stream, nullptr, nullptr, pa_stream_flags_t(0), nullptr,
                                       nullptr)
            < 0)
            throw PulseError::failed(session.lastError());
        session.waitUntil([this] { return pa_stream_get_state(m_stream) != PA_STREAM_CREATING; });
        if (pa_stream_get_state(m_stream) != PA_STREAM_READY)
            throw PulseError::failed(session.lastError());
        return true;
    } catch (const PulseError &) {
        Logging::warnGivenUp(lcPlatform(), "The sound cannot be played");
        auto session = m_server->hold();
        // The try block's session has already released its lock here; a stream left by any failed
        // step is closed under a new one.
        closeStreamLocked();
        return false;
    }
}

void PulsePlayer::stop()
{
    auto session = m_server->hold();
    closeStreamLocked();
}

bool PulsePlayer::isPlaying() const
{
    return !m_finished;
}

void PulsePlayer::writeCallback(pa_stream *, size_t bytes, void *self)
{
    static_cast<PulsePlayer *>(self)->writeLocked(bytes);
}

void PulsePlayer::writeLocked(size_t bytes)
{
    const size_t left = m_sound.size() - m_written;
    // A request for 4096 bytes is 1024 floats; with 100 left, only those 100 go out and the drain
    // follows at once.
    const size_t count = std::min(left, bytes / sizeof(float));
    if (count > 0) {
        // The server copies the data before the call returns.
        if (pa_stream_write(m_stream, m_sound.data() + m_written, count * sizeof(float), nullptr, 0,
                            PA_SEEK_RELATIVE)
            < 0) {
            m_finished = true;
            return;
        }
        m_written += count;
    }
    // Further requests may arrive while draining; the m_drain check keeps a second drain from
    // replacing the first. An empty sound comes straight here.
    if (m_written == m_sound.size() && !m_drain) {
        // Draining also starts a sound shorter than the server's start threshold.
        m_drain = pa_stream_drain(
            m_stream,
            [](pa_stream *, int, void *self) {
                static_cast<PulsePlayer *>(self)->m_finished = true;
            },
            this);
        if (!m_drain)
            m_finished = true;
    }
}

void PulsePlayer::closeStreamLocked()
{
    m_finished = true;
    if (m_drain) {
        // Cancelling never calls the drain's callback.
        pa_operation_cancel(m_drain);
        pa_operation_unref(m_drain);
        m_drain = nullptr;
    }
    if (m_stream) {
        // Detached first, so that disconnecting cannot call back into this object.
        pa_stream_set_write_callback(m_stream, nullptr, nullptr);
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream)))
            pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
    }
    m_sound.clear();
    m_written = 0;
}
