#pragma once

// The pieces of a dictation done as a user does it, shared by the end-to-end tests and the
// latency benchmark: the real parlo executable in private folders, a second application with a
// text field (Tests/Helpers/DictationTarget), the talk key pressed through XTest and speech
// played into the headless desktop's microphone.

#include "Support/SpeechClips.h"
#include "TesselSettings.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

struct _XDisplay;

namespace DictationDesktop {

// The sentence the cases speak, the formatter's answer to it (prose and formula pieces), the text
// that answer becomes in a field, and how a speaking Whisper model writes the sentence: capitals
// and digits, which the stand-in recogniser (lower-case words only) never writes.
namespace Derivative {
inline const QString spoken = QStringLiteral("the derivative of x squared is two x");
inline const QStringList answer {QStringLiteral("The derivative of "), QStringLiteral("x^2"),
                                 QStringLiteral(" is "), QStringLiteral("2x"), QStringLiteral(".")};
inline const QString formatted = QStringLiteral("The derivative of $x^2$ is $2x$.");
inline const QString heard = QStringLiteral("The derivative of x squared is 2x.");
} // namespace Derivative

// The other application: its window with a text field ("text") and a password field
// ("password"), steered one command a line.
class TargetWindow
{
public:
    TargetWindow();
    ~TargetWindow();
    TargetWindow(const TargetWindow &) = delete;
    TargetWindow &operator=(const TargetWindow &) = delete;

    bool ready() const { return m_ready; }
    // Activates the window and puts the keyboard focus into the field.
    bool focus(const QString &field);
    // The field's text, or none when the helper did not answer.
    std::optional<QString> text(const QString &field);
    // The text field's text once it is no longer `length` characters long, as the helper sees
    // it change: nothing polls the window meanwhile. None when `stop` (asked every 50 ms) said
    // so or `limit` passed first.
    std::optional<QString> textOnceChanged(qsizetype length, std::chrono::milliseconds limit,
                                           const std::function<bool()> &stop);

private:
    QString readLine();

    QProcess m_process;
    bool m_ready = false;
};

// The real application with its own HOME, XDG folders and data folder, its settings written
// before it starts, and no way out to the internet (a proxy at a closed loopback port).
class ParloProcess
{
public:
    explicit ParloProcess(const TesselSettings &settings);
    ~ParloProcess();
    ParloProcess(const ParloProcess &) = delete;
    ParloProcess &operator=(const ParloProcess &) = delete;

    // The folder where the application looks for downloaded Whisper models.
    QString modelFolder() const;
    // Runs it on the first `count` processors this process may use, as on a machine with that
    // many (0: all of them); takes effect at the start.
    void setProcessors(int count) { m_processors = count; }
    // Starts the executable (as at login by default; with no arguments as `make run` does) and
    // waits until its first window is shown (20 s at most). PARLO_EXECUTABLE names another
    // build's executable to start instead of this one's.
    bool start(const QStringList &arguments = {QStringLiteral("--login-item")});
    bool running() const { return m_process.state() == QProcess::Running; }
    qint64 processId() const { return m_process.processId(); }
    QString dataFolder() const;
    // The settings as the application last saved them, and the file it keeps them in.
    TesselSettings settings() const;
    QString settingsFile() const;
    QString output();
    // Sends SIGTERM, as a logout or `kill` does, and waits for the end (10 s at most): the exit
    // status, none when it did not end or crashed.
    std::optional<int> terminate();

private:
    QTemporaryDir m_root;
    QProcess m_process;
    int m_processors = 0;
};

// The settings of a user done with setup and signed in to the service at `server` as `email`,
// who talks with right Control and has every transcript formatted, nothing shared or synced.
TesselSettings signedInSettings(const QString &email, const QUrl &server);

// A second X client that presses keys through XTest, as an accessibility tool would.
class Keyboard
{
public:
    Keyboard();
    ~Keyboard();
    Keyboard(const Keyboard &) = delete;
    Keyboard &operator=(const Keyboard &) = delete;

    bool connected() const { return m_display != nullptr; }
    void rightControl(bool down);
    // Presses and releases the key of an X keysym `count` times, with Shift held when `shift` or
    // when the keyboard map needs it.
    void tap(unsigned long keysym, int count = 1, bool shift = false);
    // Types Latin-1 text key by key into the focused window.
    void type(const QString &text);
    // Presses the key of an X keysym with the left Control key held (and Shift when `shift`),
    // as Ctrl+A or Ctrl+Z.
    void control(unsigned long keysym, bool shift = false);
    // Moves the pointer to `from` (screen coordinates), holds the first button down while it
    // moves to `to`, and lets it go there: a selection made with the mouse.
    void drag(int fromX, int fromY, int toX, int toY);

private:
    _XDisplay *m_display;
};

// The half second of silence before and after the speech of a spoken clip, in samples.
inline constexpr size_t clipPadSamples = 8000;

// `text` spoken by `voice`, with half a second of silence before and after, as 16-bit samples
// at 16 kHz (the microphone's recording starts a moment after the key goes down).
std::vector<int16_t> spokenClip(const QString &text,
                                SpeechClips::Voice voice = SpeechClips::Voice::espeak);

// A formatter model's answer: its segments are `pieces`, prose and mathematics by turns
// (prose first).
QByteArray modelAnswer(const QStringList &pieces);

// The first megabyte of a small file (a program's output, a /proc entry) as UTF-8; empty when it
// cannot be read.
QString readFile(const QString &path);

} // namespace DictationDesktop
