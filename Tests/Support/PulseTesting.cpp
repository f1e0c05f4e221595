#include "PulseTesting.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <cmath>
#include <numbers>

namespace PulseTesting {

namespace {

constexpr int processLimitMs = 10000;

QByteArray bytesOf(const std::vector<int16_t> &samples)
{
    return QByteArray(reinterpret_cast<const char *>(samples.data()),
                      qsizetype(samples.size() * sizeof(int16_t)));
}

} // namespace

std::optional<QString> pactl(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    if (!process.waitForFinished(processLimitMs)) {
        process.kill();
        process.waitForFinished();
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

std::vector<int16_t> tone(double frequency, double amplitude, size_t count)
{
    std::vector<int16_t> samples(count);
    for (size_t i = 0; i < count; ++i)
        samples[i] = int16_t(std::lround(
            amplitude * 32767 * std::cos(2 * std::numbers::pi * frequency * double(i) / 16000)));
    return samples;
}

bool playInto(const QString &sink, const std::vector<int16_t> &samples)
{
    // On a machine with more work than cores the sound server may be slow to take a client or
    // to drain a clip: a refused connection played nothing and is tried again, and the wait
    // for the end grows with the clip. The player keeps a fifth of a second ahead: with less,
    // a player that waits for a processor falls behind and the sink fills the gap with silence,
    // which no microphone does.
    const int finishLimitMs = 30000 + int(samples.size() * 1000 / 16000);
    for (int attempt = 0; attempt < 3; ++attempt) {
        QProcess process;
        process.start(QStringLiteral("pacat"),
                      {QStringLiteral("--playback"), QStringLiteral("--raw"),
                       QStringLiteral("--device=") + sink, QStringLiteral("--format=s16le"),
                       QStringLiteral("--rate=16000"), QStringLiteral("--channels=1"),
                       QStringLiteral("--latency-msec=200")});
        if (!process.waitForStarted(processLimitMs))
            return false;
        process.write(bytesOf(samples));
        process.closeWriteChannel();
        if (!process.waitForFinished(finishLimitMs)) {
            process.kill();
            process.waitForFinished();
            return false;
        }
        if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
            return true;
        if (!process.readAllStandardError().contains("Connection failure"))
            return false;
    }
    return false;
}

bool writeToPipeSource(const std::vector<int16_t> &samples)
{
    QFile pipe(qEnvironmentVariable("PARLO_TEST_PIPE_SOURCE"));
    if (pipe.fileName().isEmpty() || !pipe.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    const QByteArray bytes = bytesOf(samples);
    return pipe.write(bytes) == bytes.size();
}

bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds limit)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limit.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    return true;
}

double rms(const float *samples, size_t count)
{
    if (count == 0)
        return 0;
    double sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(count));
}

double frequency(const float *samples, size_t count)
{
    size_t crossings = 0;
    for (size_t i = 1; i < count; ++i)
        if ((samples[i - 1] < 0) != (samples[i] < 0))
            ++crossings;
    return count > 1 ? crossings / 2.0 * 16000 / double(count - 1) : 0;
}

} // namespace PulseTesting
