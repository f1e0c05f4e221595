/*
 * Turns text into 16 kHz mono speech and scores what a recogniser made of it. Synthesis runs an
 * external program that writes a WAV file, reads the file back as floats and resamples it if its
 * rate differs. Scoring is independent of that: it splits both texts into normalised words and
 * takes their edit distance.
 */
#include "SpeechClips.h"

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <samplerate.h>
#include <sndfile.h>
#include <stdexcept>

namespace SpeechClips {

namespace {

// Samples of one frame lie side by side, so stepping by the channel count keeps the first channel
// and drops the others. The file's own rate goes out through `rate` for the caller to resample.
std::vector<float> readWav(const QString &path, int &rate)
{
    SF_INFO info {};
    SNDFILE *file = sf_open(path.toLocal8Bit().constData(), SFM_READ, &info);
    if (!file)
        throw std::runtime_error("the synthesiser wrote no readable clip");
    std::vector<float> frames(size_t(info.frames) * size_t(info.channels));
    sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    rate = info.samplerate;
    std::vector<float> mono(size_t(info.frames));
    for (size_t i = 0; i < mono.size(); ++i)
        mono[i] = frames[i * size_t(info.channels)];
    return mono;
}

// The space added at the end flushes the last word. Apostrophes stay inside words, so "Don't
// stop!" gives "don't" and "stop".
QStringList words(const QString &text)
{
    QStringList result;
    QString word;
    for (const QChar c : text.toLower() + QLatin1Char(' ')) {
        if (c.isLetterOrNumber() || c == QLatin1Char('\'')) {
            word += c;
        } else if (!word.isEmpty()) {
            result << word;
            word.clear();
        }
    }
    return result;
}

} // namespace

std::vector<float> synthesise(const QString &text, Voice voice)
{
    // The folder is deleted when the function is left, so the clip has to be read into memory
    // before then.
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("clip.wav"));
    QProcess synthesiser;
    const bool flite = voice != Voice::espeak;
    const QString program = flite ? QStringLiteral("flite") : QStringLiteral("espeak-ng");
    // flite's default voice (8 kHz) is heard as noise by the recogniser; rms and kal16 are not.
    const QString fliteVoice
        = voice == Voice::fliteKal16 ? QStringLiteral("kal16") : QStringLiteral("rms");
    if (flite)
        synthesiser.start(program,
                          {QStringLiteral("-voice"), fliteVoice, QStringLiteral("-t"), text,
                           QStringLiteral("-o"), path});
    else
        synthesiser.start(
            program,
            {QStringLiteral("-v"), QStringLiteral("en-us"), QStringLiteral("-w"), path, text});
    // Covers a program that could not be started, one still running after 30 seconds, a crash and
    // a non-zero exit code.
    if (!synthesiser.waitForFinished(30000) || synthesiser.exitStatus() != QProcess::NormalExit
        || synthesiser.exitCode() != 0) {
        synthesiser.kill();
        synthesiser.waitForFinished(1000);
        throw std::runtime_error(program.toStdString()
                                 + " failed: " + synthesiser.errorString().toStdString());
    }
    int rate = 0;
    std::vector<float> input = readWav(path, rate);
    if (rate == 16000)
        return input;
    const double ratio = 16000.0 / rate;
    // The 64 spare samples leave room for rounding: 8000 samples at 8 kHz have a ratio of 2 and
    // get 16064 slots. The resize below cuts the buffer to what was generated.
    std::vector<float> output(size_t(double(input.size()) * ratio) + 64);
    SRC_DATA data {};
    data.data_in = input.data();
    data.input_frames = long(input.size());
    data.data_out = output.data();
    data.output_frames = long(output.size());
    data.src_ratio = ratio;
    if (src_simple(&data, SRC_SINC_MEDIUM_QUALITY, 1) != 0)
        throw std::runtime_error("resampling failed");
    output.resize(size_t(data.output_frames_gen));
    return output;
}

// Extra words count as errors, so the result can exceed 1: "stop" heard as "stop it now" has two
// insertions over one word, 2.0. An empty reference would divide by zero and is settled first.
double wordErrorRate(const QString &reference, const QString &hypothesis)
{
    const QStringList expected = words(reference);
    const QStringList heard = words(hypothesis);
    if (expected.isEmpty())
        return heard.isEmpty() ? 0.0 : 1.0;
    // Levenshtein distance over words, one row at a time.
    std::vector<qsizetype> row(size_t(heard.size()) + 1);
    // Turning no words into the first j heard words takes j insertions.
    for (size_t j = 0; j < row.size(); ++j)
        row[j] = qsizetype(j);
    for (qsizetype i = 1; i <= expected.size(); ++i) {
        // Keeps the previous row's value to the left, which the update in place would otherwise
        // overwrite.
        qsizetype diagonal = row[0];
        row[0] = i;
        for (qsizetype j = 1; j <= heard.size(); ++j) {
            const qsizetype above = row[size_t(j)];
            // The cheapest of dropping the expected word, inserting the heard one, or pairing
            // them, which is free when they are equal.
            row[size_t(j)] = std::min({above + 1, row[size_t(j - 1)] + 1,
                                       diagonal + (expected[i - 1] == heard[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return double(row.back()) / double(expected.size());
}

} // namespace SpeechClips
