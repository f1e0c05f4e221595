#pragma once

// The "--self-test" mode: the shipped recording goes once through the whole chain (Whisper with
// the user's variant, the formatter dictation would use, KaTeX), a short report goes to standard
// output, and the verdict is the exit status. Each failure line says its own reason, and the
// formatted line names the model that answered.
//
// The work runs on a thread of its own with its own event loop, so nothing of it needs the
// calling thread, which only waits; a QCoreApplication must exist (its event loop need not run).
// The whole run is bounded by `Options::timeout`.

#include "Speech/ModelDownloader.h"

#include <QDir>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QSettings;
struct FormatResult;

namespace SelfTest {

struct Options
{
    // The recording: the application's resource unless a test names another file.
    QString recording = QStringLiteral(":/Parlo/selftest.wav");
    // Where the ".env" search for the Gemini key starts.
    QString searchFolder = QDir::currentPath();
    // The stored session token (signed in: the service formats); none: the keychain's.
    std::function<std::optional<QString>()> sessionToken;
    // The suite the user's settings are read from; none: SettingsStore::standardDefaults(). Used
    // only on the test's thread while the caller waits.
    std::shared_ptr<QSettings> defaults;
    // The download folder of the speech model; none: WhisperTranscriber::modelDirectory().
    std::optional<QString> modelBase;
    // Where speech models come from.
    ModelDownloader::Options hub;
    // Makes the network session of the run, on the test's thread; none: a plain session. Tests
    // route the Gemini API's host to a fake server with it. It carries the service's requests
    // too.
    std::function<std::shared_ptr<QNetworkAccessManager>()> makeSession;
    // The built-in service's configuration file; none: parlo-service.conf in its data folder.
    std::optional<QString> serviceConfig;
    // After this the run is abandoned and reported as a failure.
    std::chrono::milliseconds timeout = std::chrono::minutes(30);
    // Receives each report line without its newline; none: standard output.
    std::function<void(const QString &)> printLine;
};

// The verdict on a formatted result of which `invalidSpans` spans KaTeX rejected: mathematics
// with at least one span, no fallback and no rejected span.
bool passes(const FormatResult &result, qsizetype invalidSpans);
// Why a result that does not pass fails, in words for the report (after "FAIL: "): a fallback
// (with its problem), no mathematics, or the formulas KaTeX rejected (with the first error).
QString failureReason(const FormatResult &result, qsizetype invalidSpans,
                      const std::optional<QString> &firstError);

// Runs the test and blocks the calling thread until the verdict: 0 pass, 1 failure.
qint32 run();
qint32 run(Options options);

} // namespace SelfTest
