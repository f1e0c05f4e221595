/*
 * Drives a dictation from outside, as a user would: ParloProcess runs the application in private
 * folders, Keyboard sends it keys and mouse moves through XTest, and TargetWindow is a helper
 * process whose fields receive the text. TargetWindow talks to its helper in lines over stdin and
 * stdout, one request at a time, and reads the answers in order. ParloProcess writes settings and
 * environment in its constructor, so both are in place before start(). The free functions prepare
 * settings, audio clips and model answers for such runs.
 */
#include "DictationDesktop.h"

#include "Store/SettingsStore.h"
#include "Support/PulseTesting.h"
#include "Support/SpeechClips.h"
#include "Support/X11Testing.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcessEnvironment>
#include <QSettings>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <sched.h>
#include <sys/prctl.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace DictationDesktop {

namespace {

// The longest readLine() waits for one line of the helper.
constexpr int lineLimitMs = 8000;

// Whether a top-level window of process `pid` is among the window manager's clients.
bool hasWindowOf(qint64 pid)
{
    Display *display = X11Testing::display();
    const auto clients
        = X11Testing::property(DefaultRootWindow(display), "_NET_CLIENT_LIST", XA_WINDOW);
    // Clients that carry no _NET_WM_PID are passed over, as their process cannot be told.
    return std::any_of(clients.begin(), clients.end(), [pid](unsigned long window) {
        const auto owner = X11Testing::property(window, "_NET_WM_PID", XA_CARDINAL);
        return !owner.empty() && qint64(owner.front()) == pid;
    });
}

// The text of the helper's "text" answer.
std::optional<QString> answeredText(const QString &line)
{
    if (!line.startsWith(QLatin1String("text")))
        return std::nullopt;
    // Skips "text " and decodes the rest, so "text a%0Ab" gives two lines. An empty field arrives
    // as a bare "text", because readLine() trims the space, and gives an empty string rather than
    // nullopt.
    return QUrl::fromPercentEncoding(line.mid(5).toLatin1());
}

} // namespace

TargetWindow::TargetWindow()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral(PARLO_BINARY_DIR "/Tests/DictationTarget"), {});
    // Unless "ready" is the first line, the window counts as not ready. Reading it here also keeps
    // it from being taken for the answer to the first request.
    m_ready = m_process.waitForStarted(5000) && readLine() == QLatin1String("ready");
}

TargetWindow::~TargetWindow()
{
    // Asks first and closes the pipe, then kills the helper if it is still there after 3 s.
    m_process.write("quit\n");
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(3000)) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

bool TargetWindow::focus(const QString &field)
{
    m_process.write("focus " + field.toUtf8() + '\n');
    return readLine() == QLatin1String("ok");
}

// Gives nullopt when no answer came in time or the answer is not a text, which differs from an
// empty field.
std::optional<QString> TargetWindow::text(const QString &field)
{
    m_process.write("read " + field.toUtf8() + '\n');
    return answeredText(readLine());
}

std::optional<QString> TargetWindow::textOnceChanged(qsizetype length,
                                                     std::chrono::milliseconds limit,
                                                     const std::function<bool()> &stop)
{
    m_process.write("wait text " + QByteArray::number(length) + '\n');
    const QDeadlineTimer deadline(limit);
    // The event loop runs meanwhile: the caller may serve the application (a stand-in service).
    QEventLoop loop;
    // New output or the 50 ms tick ends each round of the loop, so `stop` and the deadline are
    // looked at even while the helper is silent.
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &loop, &QEventLoop::quit);
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, &QEventLoop::quit);
    tick.start(50);
    while (!m_process.canReadLine()) {
        if (stop() || deadline.hasExpired()) {
            // A change that came meanwhile answers first; the helper ends with "unwaited".
            m_process.write("unwait\n");
            // Reads up to "unwaited" so that a late text answer is not mistaken for the reply to
            // the next request. An empty line, which is also what a timeout gives, ends the
            // reading too.
            for (QString line = readLine(); !line.isEmpty(); line = readLine())
                if (line == QLatin1String("unwaited"))
                    break;
            return std::nullopt;
        }
        loop.exec();
    }
    return answeredText(readLine());
}

QString TargetWindow::readLine()
{
    const QDeadlineTimer deadline(lineLimitMs);
    while (!m_process.canReadLine()) {
        // Data may arrive without a full line, so the wait repeats with the time that remains. An
        // empty result stands for a timeout or an ended helper.
        if (deadline.hasExpired() || !m_process.waitForReadyRead(int(deadline.remainingTime())))
            return {};
    }
    return QString::fromUtf8(m_process.readLine()).trimmed();
}

ParloProcess::ParloProcess(const TesselSettings &settings)
    : m_root(QDir::tempPath() + QStringLiteral("/parlo-e2e-XXXXXX"))
{
    for (const char *name : {"home", "config", "data", "cache", "parlo-data"})
        QDir().mkpath(m_root.filePath(QLatin1String(name)));
    // With a data folder given, the application reads the snapshot suite of settings.
    const auto suite = std::make_shared<QSettings>(
        m_root.filePath(QStringLiteral("config/%1.conf").arg(SettingsStore::snapshotSuiteName)),
        QSettings::IniFormat);
    SettingsStore(suite).save(settings);
    QDir().mkpath(modelFolder());

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), m_root.filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                       m_root.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_root.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_root.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("PARLO_DATA_DIR"), dataFolder());
    // The window search and the XTest keys work on the X server, so the application must be its
    // client.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Qt WebEngine (the formula renderer) refuses to start as root with its sandbox, and the
    // desktop tests run as root; the test executables set this for themselves, a benchmark not.
    environment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    // Every address but loopback goes through a proxy that refuses at once: the model hub (and
    // anything else outside) fails fast instead of reaching the internet.
    const QString nowhere = QStringLiteral("http://127.0.0.1:9");
    for (const char *name :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        environment.insert(QLatin1String(name), nowhere);
    environment.insert(QStringLiteral("no_proxy"), QStringLiteral("127.0.0.1,localhost"));
    environment.insert(QStringLiteral("NO_PROXY"), QStringLiteral("127.0.0.1,localhost"));
    m_process.setProcessEnvironment(environment);
    // Puts stderr into the same stream, so output() gives both.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

ParloProcess::~ParloProcess()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

QString ParloProcess::modelFolder() const
{
    // Lies under XDG_DATA_HOME, not in dataFolder(), which is a separate folder.
    return m_root.filePath(QStringLiteral("data/Parlo/Models"));
}

QString ParloProcess::dataFolder() const
{
    return m_root.filePath(QStringLiteral("parlo-data"));
}

bool ParloProcess::start(const QStringList &arguments)
{
    if (m_processors > 0) {
        cpu_set_t allowed, first;
        CPU_ZERO(&first);
        if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0)
            return false;
        // Takes the lowest-numbered processors this process may use: with 2, 3 and 6 allowed and
        // two wanted, it picks 2 and 3. If fewer are allowed than wanted, it takes them all.
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < m_processors; ++cpu)
            if (CPU_ISSET(cpu, &allowed)) {
                CPU_SET(cpu, &first);
                ++taken;
            }
        // Runs in the child between fork and exec, so it may only make plain system calls. The set
        // is captured by value because the modifier is kept in m_process beyond this block.
        m_process.setChildProcessModifier([first] {
            ::sched_setaffinity(0, sizeof first, &first);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        });
    } else {
        // A test that dies leaves no Parlo behind to answer the next test's start.
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    }
    // Started as at login by default: no window of its own takes the focus from the user's
    // application.
    // A benchmark may compare another build's executable with this one's.
    m_process.start(
        qEnvironmentVariable("PARLO_EXECUTABLE", QStringLiteral(PARLO_BINARY_DIR "/App/parlo")),
        arguments);
    if (!m_process.waitForStarted(5000))
        return false;
    // Kept in a variable because processId() gives 0 once the process has ended.
    const qint64 pid = m_process.processId();
    // The wait also succeeds when the process ends early, which spares the full 20 s; the second
    // running() turns that case into false.
    return PulseTesting::waitUntil([&] { return !running() || hasWindowOf(pid); },
                                   std::chrono::seconds(20))
        && running();
}

TesselSettings ParloProcess::settings() const
{
    // Opens the file afresh on each call, to see what the application has saved since.
    return SettingsStore(std::make_shared<QSettings>(settingsFile(), QSettings::IniFormat)).load();
}

QString ParloProcess::settingsFile() const
{
    return m_root.filePath(QStringLiteral("config/%1.conf").arg(SettingsStore::snapshotSuiteName));
}

std::optional<int> ParloProcess::terminate()
{
    if (m_process.state() == QProcess::NotRunning)
        return std::nullopt;
    m_process.terminate();
    // A crash or an end later than 10 s gives nullopt, not an exit code. A process still running
    // then is left to the destructor.
    if (!m_process.waitForFinished(10000) || m_process.exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    return m_process.exitCode();
}

QString ParloProcess::output()
{
    // Reading empties the buffer, so each call gives only what was written since the last one.
    return QString::fromUtf8(m_process.readAll());
}

Keyboard::Keyboard() : m_display(XOpenDisplay(nullptr)) { }

Keyboard::~Keyboard()
{
    if (m_display) {
        // A key left down would stay pressed in the X server after this connection closes and
        // spoil later input.
        rightControl(false);
        XCloseDisplay(m_display);
    }
}

void Keyboard::rightControl(bool down)
{
    XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, XK_Control_R), down, 0);
    // Returns only when the server has processed the event, so what the caller does next comes
    // after it.
    XSync(m_display, False);
}

void Keyboard::tap(unsigned long keysym, int count, bool shift)
{
    const KeyCode key = XKeysymToKeycode(m_display, KeySym(keysym));
    // The layout has no key for this symbol, so nothing is pressed.
    if (key == 0)
        return;
    // The second column of the key's map is its shifted symbol.
    int perCode = 0;
    KeySym *map = XGetKeyboardMapping(m_display, key, 1, &perCode);
    // On a US layout '!' shares a key whose first symbol is '1' and second is '!', so Shift is
    // added without the caller asking.
    shift = shift || (map && perCode > 1 && map[0] != keysym && map[1] == keysym);
    if (map)
        XFree(map);
    const KeyCode shiftKey = XKeysymToKeycode(m_display, XK_Shift_L);
    if (shift)
        XTestFakeKeyEvent(m_display, shiftKey, True, 0);
    // Shift stays down over all the repeats, which suits extending a selection by several steps.
    for (int i = 0; i < count; ++i) {
        XTestFakeKeyEvent(m_display, key, True, 0);
        XTestFakeKeyEvent(m_display, key, False, 0);
    }
    if (shift)
        XTestFakeKeyEvent(m_display, shiftKey, False, 0);
    XSync(m_display, False);
}

void Keyboard::type(const QString &text)
{
    // Characters from U+0100 on are typed as question marks; one outside the basic plane is two
    // QChars and gives two.
    for (const QChar c : text) {
        // Latin-1 characters have the keysym of their code.
        tap(c.unicode() < 0x100 ? c.unicode() : XK_question);
        QThread::msleep(5);
    }
}

void Keyboard::control(unsigned long keysym, bool shift)
{
    const KeyCode control = XKeysymToKeycode(m_display, XK_Control_L);
    XTestFakeKeyEvent(m_display, control, True, 0);
    // The tap lies between Control's press and release, and Control is released even if the tap
    // finds no key.
    tap(keysym, 1, shift);
    XTestFakeKeyEvent(m_display, control, False, 0);
    XSync(m_display, False);
}

TesselSettings signedInSettings(const QString &email, const QUrl &server)
{
    TesselSettings settings;
    // Must be the key that Keyboard::rightControl presses, or the tests' key would not start a
    // dictation.
    settings.talkKey = HotkeyKey::rightControl;
    settings.hasCompletedOnboarding = true;
    settings.accountEmail = email;
    settings.serverURLOverride = server.toString();
    // Every transcript goes to the formatter, whose answer decides the text.
    settings.instantPlainProse = false;
    settings.shareDictations = false;
    settings.syncAcrossMacs = false;
    return settings;
}

void Keyboard::drag(int fromX, int fromY, int toX, int toY)
{
    XTestFakeMotionEvent(m_display, -1, fromX, fromY, 0);
    XTestFakeButtonEvent(m_display, 1, True, 0);
    XSync(m_display, False);
    // In steps, as a hand moves: an application may take a jump for a click elsewhere.
    constexpr int steps = 8;
    for (int i = 1; i <= steps; ++i) {
        QThread::msleep(20);
        // Multiplies before dividing, so the last step lands exactly on the target: from 100 to
        // 180 the moves go to 110, 120 and so on up to 180.
        XTestFakeMotionEvent(m_display, -1, fromX + (toX - fromX) * i / steps,
                             fromY + (toY - fromY) * i / steps, 0);
        XSync(m_display, False);
    }
    QThread::msleep(20);
    XTestFakeButtonEvent(m_display, 1, False, 0);
    XSync(m_display, False);
}

std::vector<int16_t> spokenClip(const QString &text, SpeechClips::Voice voice)
{
    const std::vector<float> speech = SpeechClips::synthesise(text, voice);
    constexpr size_t pad = clipPadSamples;
    // Starts with the leading silence; the same length is added after the speech.
    std::vector<int16_t> samples(pad, 0);
    samples.reserve(speech.size() + 2 * pad);
    // Clamping comes first, as a louder sample would overflow 16 bits: 1.5 becomes 32767, -1
    // becomes -32767 and 0.5 becomes 16384.
    for (const float sample : speech)
        samples.push_back(int16_t(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767.0f)));
    samples.insert(samples.end(), pad, 0);
    return samples;
}

QByteArray modelAnswer(const QStringList &pieces)
{
    Json segments = Json::array();
    // Pieces alternate, beginning with text: "Let ", "x^2", " be" become text, math, text. An
    // answer that opens with a formula needs an empty first piece.
    for (qsizetype i = 0; i < pieces.size(); ++i)
        segments.push_back(Json {{"kind", i % 2 ? "math" : "text"}, {"content", pieces[i]}});
    return JsonCoding::encode(Json {{"segments", segments}});
}

QString readFile(const QString &path)
{
    QFile file(path);
    // Reads at most 1 MiB (1 << 20 bytes). A file that cannot be opened gives an empty string,
    // just like an empty file.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.read(1 << 20)) : QString();
}

} // namespace DictationDesktop
