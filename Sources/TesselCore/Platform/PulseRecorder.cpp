#include "PulseRecorder.h"

#include "Microphones.h"
#include "Pulse/PulseError.h"
#include "Pulse/PulseServer.h"
#include "Support/Logging.h"

#include <QMetaObject>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <pulse/pulseaudio.h>

PulseRecorder::PulseRecorder(std::shared_ptr<PulseServer> server) : m_server(std::move(server))
{
    m_window.reserve(levelWindow);
    m_opener.setMaxThreadCount(1);
}

PulseRecorder::PulseRecorder() : PulseRecorder(PulseServer::shared()) { }

PulseRecorder::~PulseRecorder()
{
    ++m_generation;
    {
        auto session = m_server->hold();
        closeStreamLocked();
    }
    // Every wait of an opening is bounded by the server's time limit.
    m_opener.waitForDone();
    auto session = m_server->hold();
    closeStreamLocked();
}

void PulseRecorder::start()
{
    const quint64 generation = ++m_generation;
    {
        auto session = m_server->hold();
        closeStreamLocked();
    }
    {
        std::lock_guard lock(m_lock);
        m_samples.clear(); // keeps its capacity for the next recording
    }
    m_opener.start([this, generation, preferred = preferredMicrophoneUID] {
        try {
            open(generation, preferred);
        } catch (const PulseError &error) {
            if (generation != m_generation)
                return;
            const QString reason = error.description();
            qCWarning(lcPlatform) << "The recording could not start:" << reason;
            QMetaObject::invokeMethod(
                m_levelTarget.get(),
                [this, generation, reason] {
                    if (generation == m_generation && onFailure)
                        onFailure(reason);
                },
                Qt::QueuedConnection);
        }
    });
}

void PulseRecorder::open(quint64 generation, const QString &preferred)
{
    if (generation != m_generation)
        return;
    // A missing or stopped server is reported here, once, before the device lookups.
    m_server->open();

    const std::vector<Microphones::Device> inputs = Microphones::inputs(*m_server);
    const std::optional<Microphones::Device> device
        = Microphones::choose(preferred, inputs, Microphones::defaultInput(*m_server));
    if (!device && inputs.empty())
        throw PulseError::noInput();
    const QByteArray source = device ? device->uid.toUtf8() : QByteArray();

    auto session = m_server->open();
    try {
        openStream(session, source, generation);
    } catch (const PulseError &error) {
        // A chosen device that vanished meanwhile gives way to the server's default; a server
        // that is gone or slow is not asked twice.
        if (source.isEmpty() || error.kind() != PulseError::Kind::failed)
            throw;
        Logging::warnGivenUp(lcPlatform(), "The chosen microphone failed; the default one records");
        openStream(session, {}, generation);
    }
}

void PulseRecorder::openStream(PulseServer::Session &session, const QByteArray &source,
                               quint64 generation)
{
    // Under the loop's lock from here on (released only while waiting): a stop or a later
    // start closes what is made here, and this opening then ends without a word.
    if (generation != m_generation)
        return;
    closeStreamLocked();
    const pa_sample_spec spec {PA_SAMPLE_FLOAT32LE, uint32_t(sampleRate), 1};
    pa_stream *const stream = pa_stream_new(session.context(), "Dictation", &spec, nullptr);
    if (!stream)
        throw PulseError::failed(session.lastError());
    m_stream = stream;
    pa_stream_set_state_callback(stream, &PulseRecorder::stateCallback, this);
    pa_stream_set_read_callback(stream, &PulseRecorder::readCallback, this);
    // Small fragments: the first samples come quickly and levels flow smoothly.
    pa_buffer_attr buffer;
    buffer.maxlength = uint32_t(-1);
    buffer.tlength = uint32_t(-1);
    buffer.prebuf = uint32_t(-1);
    buffer.minreq = uint32_t(-1);
    buffer.fragsize = uint32_t(levelWindow * sizeof(float));
    if (pa_stream_connect_record(stream, source.isEmpty() ? nullptr : source.constData(), &buffer,
                                 PA_STREAM_ADJUST_LATENCY)
        < 0) {
        const QString why = session.lastError();
        closeStreamLocked();
        throw PulseError::failed(why);
    }
    const auto superseded = [&] { return m_stream != stream || generation != m_generation; };
    try {
        session.waitUntil(
            [&] { return superseded() || pa_stream_get_state(stream) != PA_STREAM_CREATING; });
    } catch (...) {
        if (superseded())
            return;
        closeStreamLocked();
        throw;
    }
    if (superseded()) {
        if (m_stream == stream)
            closeStreamLocked();
        return;
    }
    if (pa_stream_get_state(stream) != PA_STREAM_READY) {
        const QString why = session.lastError();
        closeStreamLocked();
        throw PulseError::failed(why);
    }
    m_recording = true;
}

std::vector<float> PulseRecorder::stop()
{
    ++m_generation;
    {
        auto session = m_server->hold();
        closeStreamLocked();
    }
    return snapshot();
}

bool PulseRecorder::recording()
{
    auto session = m_server->hold();
    return m_recording;
}

std::vector<float> PulseRecorder::snapshot()
{
    std::lock_guard lock(m_lock);
    return m_samples;
}

std::vector<float> PulseRecorder::samplesSince(size_t index)
{
    std::lock_guard lock(m_lock);
    if (index >= m_samples.size())
        return {};
    return std::vector<float>(m_samples.begin() + ptrdiff_t(index), m_samples.end());
}

float PulseRecorder::level(const float *samples, size_t count)
{
    if (count == 0)
        return 0;
    // The sum in double: in float, rounding over a block pulls an RMS of exactly 1/12 below 1.
    double sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum += double(samples[i]) * double(samples[i]);
    return std::min(float(std::sqrt(sum / double(count))) * 12.0f, 1.0f);
}

void PulseRecorder::readCallback(pa_stream *stream, size_t, void *self)
{
    auto *recorder = static_cast<PulseRecorder *>(self);
    while (pa_stream_readable_size(stream) > 0) {
        const void *data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
            return;
        // A hole (no data) is skipped: the server lost those samples.
        if (data) {
            std::vector<float> block(bytes / sizeof(float));
            std::memcpy(block.data(), data, block.size() * sizeof(float));
            recorder->receive(block.data(), block.size());
        }
        pa_stream_drop(stream);
    }
}

void PulseRecorder::stateCallback(pa_stream *stream, void *self)
{
    auto *recorder = static_cast<PulseRecorder *>(self);
    recorder->m_server->signal();
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED)
        return;
    // Only a stream that was recording can end by itself: a stopped one has no callback left,
    // and one that fails while connecting is the start's failure.
    if (!recorder->m_recording)
        return;
    recorder->m_recording = false;
    const int error = pa_context_errno(pa_stream_get_context(stream));
    const QString reason = state == PA_STREAM_FAILED && error != PA_OK
        ? QString::fromUtf8(pa_strerror(error))
        : QStringLiteral("the sound server ended the recording");
    QMetaObject::invokeMethod(
        recorder->m_levelTarget.get(),
        [recorder, reason] {
            if (recorder->onFailure)
                recorder->onFailure(reason);
        },
        Qt::QueuedConnection);
}

void PulseRecorder::receive(const float *samples, size_t count)
{
    {
        std::lock_guard lock(m_lock);
        m_samples.insert(m_samples.end(), samples, samples + count);
    }
    for (size_t i = 0; i < count;) {
        const size_t take = std::min(levelWindow - m_window.size(), count - i);
        m_window.insert(m_window.end(), samples + i, samples + i + take);
        i += take;
        if (m_window.size() < levelWindow)
            break;
        const float value = level(m_window.data(), m_window.size());
        m_window.clear();
        QMetaObject::invokeMethod(
            m_levelTarget.get(),
            [this, value] {
                if (onLevel)
                    onLevel(value);
            },
            Qt::QueuedConnection);
    }
}

void PulseRecorder::closeStreamLocked()
{
    m_window.clear();
    m_recording = false;
    if (!m_stream)
        return;
    pa_stream_set_read_callback(m_stream, nullptr, nullptr);
    pa_stream_set_state_callback(m_stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream)))
        pa_stream_disconnect(m_stream);
    pa_stream_unref(m_stream);
    m_stream = nullptr;
    // An opening that waits for this stream wakes up and sees it gone.
    m_server->signal();
}
