// The main loop of the real application (its delegate, model, windows and adapters, in this
// process) while the keyring or the sound server is in trouble: a timer beats every 5 ms and the
// longest gap between two beats is the worst stall, per phase. Run it in the headless desktop:
//   scripts/headless-desktop -- build/benchmarks/MainLoopStallBenchmark [CASE...]
//
// Each case runs in a process of its own (the keyring library reads its bus once per process),
// in private folders, signed in as far as the settings go (setup done, an account e-mail) and
// with the service at a closed loopback port, so every request fails at once:
//   stopped   no Secret Service on the session bus
//   hung      a Secret Service that takes every call and answers none
//   slow      a Secret Service that answers every call after 2 s (with a refusal)
//   refusing  a Secret Service that refuses every call at once (a locked keyring)
//   sound     the desktop's keyring; the sound server is killed 8 s after the start and its
//             socket held unanswered (as a service manager does while it starts the server
//             again); then the talk key's mute and microphone start and the microphone list are
//             tried every 2 s
//   formula   the desktop's keyring; a heavy formula (a 30 × 30 pmatrix, about 10 kB of LaTeX)
//             drawn by the formula renderer's process as the bar and the clipboard ask for it
//   service   the desktop's keyring and the built-in service address; the built-in service is
//             a stand-in that never says where it listens (as one blocked before its first
//             line), started and watched as the application does, for 30 s
// Phases: the start (8 s from the first window on; building the model and that window is not
// counted), an e-mail sign-in (5 s) and a sign-out (5 s); for "sound", the 10 s after the kill;
// for "formula", from the render's start to its end (at most 60 s), with its duration; for
// "service", the 30 s from the launcher's start, with the sentence the user was given.
//   cards     the desktop's keyring; formula cards shown as a user who dictates at once sees
//             them (the first 1 s after the first window, then one every 2 s), each with the
//             time from the card showing to its picture, and the worst gap meanwhile; with
//             QT_SCALE_FACTOR=2 in the environment at scale 2
//   late-cards  the same, the first card 3 s after the first window: the earliest a dictation's
//             card comes on a quiet machine (the model ready 1-2 s after the window, then the
//             speech and its transcription)
// The start also gives its gaps over 50 ms (how many, and their sum).
// Goal: every worst stall under 100 ms on a quiet machine.
#include "AppModel.h"
#include "Dictation/DictationController.h"
#include "Interfaces/Recorder.h"
#include "Interfaces/SoundMuter.h"
#include "Model/FormatterHolder.h"
#include "Model/LocalServiceLauncher.h"
#include "Panels/MathView.h"
#include "Platform/MathImageClient.h"
#include "Platform/Microphones.h"
#include "Shell/AppDelegate.h"
#include "Store/SettingsStore.h"
#include "Support/HeavyFormula.h"
#include "Support/StandInSecretService.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLocalServer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

const QStringList caseNames {
    QStringLiteral("stopped"),  QStringLiteral("hung"),  QStringLiteral("slow"),
    QStringLiteral("refusing"), QStringLiteral("sound"), QStringLiteral("formula"),
    QStringLiteral("service"),  QStringLiteral("cards"), QStringLiteral("late-cards")};

// Beats every 5 ms and keeps the longest gap of the current phase, and the gaps over 50 ms.
class Heartbeat
{
public:
    Heartbeat()
    {
        m_clock.start();
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { beat(); });
        m_timer.start();
        m_last = m_clock.elapsed();
    }

    // Ends the current phase: its worst gap, in ms.
    qint64 phaseEnd()
    {
        beat();
        m_longGaps = 0;
        m_longTotal = 0;
        return std::exchange(m_worst, 0);
    }
    // The current phase's gaps over 50 ms: how many, and their sum.
    QString longGaps() const
    {
        return QStringLiteral("%1 over 50 ms, %2 ms in all").arg(m_longGaps).arg(m_longTotal);
    }
    qint64 elapsed() const { return m_clock.elapsed(); }

private:
    void beat()
    {
        const qint64 now = m_clock.elapsed();
        m_worst = std::max(m_worst, now - m_last);
        if (now - m_last > 50) {
            ++m_longGaps;
            m_longTotal += now - m_last;
        }
        m_last = now;
    }

    QElapsedTimer m_clock;
    QTimer m_timer;
    qint64 m_last = 0;
    qint64 m_worst = 0;
    int m_longGaps = 0;
    qint64 m_longTotal = 0;
};

void runFor(std::chrono::milliseconds span)
{
    QEventLoop loop;
    QTimer::singleShot(span, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the loop until `done` holds or `limit` has passed; whether it holds.
bool runUntil(const std::function<bool()> &done, std::chrono::milliseconds limit)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done())
            loop.quit();
    });
    poll.start(1);
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

// Formula cards as a user who dictates at once sees them: the first `firstAfter` the first
// window, then one every 2 s; for each, the time from the card showing to its picture.
QString showCards(std::chrono::milliseconds firstAfter)
{
    const QStringList formulas {
        QStringLiteral("\\int_0^1 x^2 \\, dx = \\frac{1}{3}"), QStringLiteral("a^2 + b^2 = c^2"),
        QStringLiteral("\\sum_{i=1}^{n} i = \\frac{n(n+1)}{2}"),
        QStringLiteral("e^{i\\pi} + 1 = 0"), QStringLiteral("\\sqrt{x^2 + y^2}")};
    QStringList took;
    runFor(firstAfter);
    for (const QString &latex : formulas) {
        MathView card(latex, true, false);
        card.resize(MathView::defaultWidth, MathView::displayMinimum);
        QElapsedTimer clock;
        clock.start();
        card.show();
        const bool drawn = runUntil([&card] { return card.isDrawn(); }, 30s);
        took << (drawn ? QString::number(clock.elapsed()) : QStringLiteral("none"));
        runFor(2s);
    }
    return QStringLiteral("cards from %1 s (scale %2) %3 ms")
        .arg(double(firstAfter.count()) / 1000)
        .arg(qApp->devicePixelRatio())
        .arg(took.join(QStringLiteral(", ")));
}

// The sound server's socket.
QString soundServerSocket()
{
    QString path = qEnvironmentVariable("PULSE_SERVER");
    if (path.startsWith(QLatin1String("unix:")))
        path = path.mid(5);
    if (path.isEmpty())
        path = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/pulse/native");
    return path;
}

// The process that serves the socket, from its peer credentials.
std::optional<pid_t> soundServerProcess(const QString &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return std::nullopt;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = path.toLocal8Bit();
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", bytes.constData());
    std::optional<pid_t> pid;
    ucred credentials {};
    socklen_t length = sizeof credentials;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
        && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0)
        pid = credentials.pid;
    ::close(fd);
    return pid;
}

// One case, in this process: the application as started by hand, then the case's phases.
int runCase(const QString &name, int &argc, char **argv)
{
    QApplication application(argc, argv);
    // The formula renderer's process, which the application finds beside itself.
    MathImageClient::useProgram(QStringLiteral(PARLO_FORMULAS_EXECUTABLE));
    Heartbeat heartbeat;
    std::optional<qint64> firstWindow;
    QTimer windowWatch;
    QObject::connect(&windowWatch, &QTimer::timeout, [&] {
        if (firstWindow)
            return;
        for (const QWidget *widget : QApplication::topLevelWidgets())
            if (widget->isVisible() && widget->isWindow() && !widget->windowTitle().isEmpty())
                firstWindow = heartbeat.elapsed();
    });
    windowWatch.start(10);

    AppDelegate delegate(AppServices::real(), {QString::fromLocal8Bit(argv[0])});
    delegate.applicationDidFinishLaunching();
    AppModel &model = delegate.model();
    // Building the model and the first window stalls the loop whatever the keyring does; the
    // start is measured from the first window on.
    QEventLoop shown;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (firstWindow)
            shown.quit();
    });
    poll.start(10);
    QTimer::singleShot(30s, &shown, &QEventLoop::quit);
    shown.exec();
    heartbeat.phaseEnd();
    QStringList figures;
    figures << (firstWindow ? QStringLiteral("first window %1 s").arg(*firstWindow / 1000.0)
                            : QStringLiteral("no window"));
    if (name == QLatin1String("cards") || name == QLatin1String("late-cards")) {
        const QString cards = showCards(name == QLatin1String("cards") ? 1s : 3s);
        const QString gaps = heartbeat.longGaps();
        figures << cards
                << QStringLiteral("worst gap %1 ms (%2)").arg(heartbeat.phaseEnd()).arg(gaps);
        std::printf("%s\n", qPrintable(figures.join(QStringLiteral(", "))));
        std::fflush(stdout);
        std::_Exit(0);
    }
    runFor(8s);
    const QString startGaps = heartbeat.longGaps();
    figures << QStringLiteral("start %1 ms (%2)").arg(heartbeat.phaseEnd()).arg(startGaps);

    if (name == QLatin1String("sound")) {
        const QString socket = soundServerSocket();
        const std::optional<pid_t> server = soundServerProcess(socket);
        if (!server || ::kill(*server, SIGKILL) != 0) {
            std::fprintf(stderr, "the sound server was not found\n");
            return 1;
        }
        // As a desktop's service manager does, the socket is held while the server starts
        // again: connections are taken and not answered.
        QLocalServer restarting;
        QLocalServer::removeServer(socket);
        if (!restarting.listen(socket)) {
            std::fprintf(stderr, "the sound server's socket was not taken over\n");
            return 1;
        }
        for (int i = 0; i < 5; ++i) {
            runFor(2s);
            // What the talk key (the mute, then the microphone) and the settings' microphone
            // list ask of the server.
            if (model.controller().muter())
                model.controller().muter()->muteForDictation();
            try {
                model.recorder()->start();
            } catch (...) { }
            model.recorder()->stop();
            if (model.controller().muter())
                model.controller().muter()->restore();
            (void)Microphones::inputs();
        }
        figures << QStringLiteral("sound server killed %1 ms").arg(heartbeat.phaseEnd());
    } else if (name == QLatin1String("formula")) {
        const QString latex = HeavyFormula::matrix();
        QElapsedTimer took;
        took.start();
        std::optional<qint64> ended;
        QString outcome = QStringLiteral("drawn");
        Async::detach([&]() -> QCoro::Task<> {
            try {
                const MathImageRenderer::Image image
                    = co_await MathImageClient::shared().render(latex, true, 15, 2);
                outcome = QStringLiteral("drawn, %1 kB PNG").arg(image.png.size() / 1024);
            } catch (const TesselError &e) {
                outcome = e.description();
            } catch (...) {
                outcome = QStringLiteral("failed");
            }
            ended = took.elapsed();
        });
        QEventLoop drawn;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (ended)
                drawn.quit();
        });
        poll.start(10);
        QTimer::singleShot(60s, &drawn, &QEventLoop::quit);
        drawn.exec();
        figures << QStringLiteral("heavy formula (%1 B) %2 ms, %3 in %4 s")
                       .arg(latex.size())
                       .arg(heartbeat.phaseEnd())
                       .arg(outcome,
                            ended ? QString::number(*ended / 1000.0)
                                  : QStringLiteral("more than 60"));
    } else if (name == QLatin1String("service")) {
        // As the application starts and watches it.
        LocalServiceLauncher launcher;
        FormatterHolder &formatting = model.formatterHolder();
        launcher.problemChanged = [&formatting] { formatting.refreshFormatting(); };
        launcher.ensureRunning(model.settings().serverURL(), formatting.geminiKey());
        runFor(30s);
        figures << QStringLiteral("service hang %1 ms (\"%2\")")
                       .arg(heartbeat.phaseEnd())
                       .arg(BuiltInService::problem());
        launcher.problemChanged = nullptr;
    } else {
        Async::detach(model.account().finishEmailSignIn(QStringLiteral("stall@example.com"),
                                                        QStringLiteral("123456")));
        runFor(5s);
        figures << QStringLiteral("sign-in %1 ms").arg(heartbeat.phaseEnd());
        Async::detach(model.account().signOut());
        runFor(5s);
        figures << QStringLiteral("sign-out %1 ms").arg(heartbeat.phaseEnd());
    }
    std::printf("%s\n", qPrintable(figures.join(QStringLiteral(", "))));
    std::fflush(stdout);
    // The end of the process is not measured: a keyring call still under way may hold it.
    std::_Exit(0);
}

// Starts this program for one case in private folders, with the case's Secret Service.
int startCase(const QString &program, const QString &name)
{
    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/parlo-stall-XXXXXX"));
    for (const char *folder : {"home", "config", "data", "cache", "parlo-data"})
        QDir().mkpath(root.filePath(QLatin1String(folder)));
    TesselSettings settings;
    settings.hasCompletedOnboarding = true;
    settings.accountEmail = QStringLiteral("stall@example.com");
    // The built-in service's address for "service"; a closed port for the others.
    if (name != QLatin1String("service"))
        settings.serverURLOverride = QStringLiteral("http://127.0.0.1:9");
    settings.shareDictations = false;
    // With a data folder given, the application reads the snapshot suite of settings.
    SettingsStore(
        std::make_shared<QSettings>(
            root.filePath(QStringLiteral("config/%1.conf").arg(SettingsStore::snapshotSuiteName)),
            QSettings::IniFormat))
        .save(settings);

    std::optional<StandInSecretService> secrets;
    if (name == QLatin1String("stopped"))
        secrets.emplace(StandInSecretService::Mode::absent);
    else if (name == QLatin1String("hung"))
        secrets.emplace(StandInSecretService::Mode::silent);
    else if (name == QLatin1String("slow"))
        secrets.emplace(StandInSecretService::Mode::refusing, 2s);
    else if (name == QLatin1String("refusing"))
        secrets.emplace(StandInSecretService::Mode::refusing);
    if (secrets && !secrets->ready) {
        std::fprintf(stderr, "%s: the stand-in Secret Service did not start\n", qPrintable(name));
        return 1;
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), root.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("PARLO_DATA_DIR"),
                       root.filePath(QStringLiteral("parlo-data")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    // Every address but loopback refuses at once: the model hub is not reached.
    for (const char *proxy :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        environment.insert(QLatin1String(proxy), QStringLiteral("http://127.0.0.1:9"));
    environment.insert(QStringLiteral("no_proxy"), QStringLiteral("127.0.0.1,localhost"));
    if (secrets)
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), secrets->address);
    if (name == QLatin1String("service")) {
        // The stand-in service comes first on the path: it takes its arguments and says nothing.
        const QString folder = root.filePath(QStringLiteral("stand-in"));
        QDir().mkpath(folder);
        QFile script(folder + QStringLiteral("/parlo-service"));
        if (!script.open(QIODevice::WriteOnly) || script.write("#!/bin/sh\nexec sleep 600\n") < 0
            || !script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                      | QFileDevice::ExeOwner)) {
            std::fprintf(stderr, "the stand-in service was not written\n");
            return 1;
        }
        environment.insert(QStringLiteral("PATH"),
                           folder + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
    }

    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(90s, &loop, &QEventLoop::quit);
    process.start(program, {QStringLiteral("--case"), name});
    loop.exec(); // the stand-in answers meanwhile
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(3000);
    }
    const QString line = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    if (line.isEmpty())
        std::fprintf(stderr, "%s\n", process.readAllStandardError().right(2000).constData());
    std::printf("%-9s %s\n", qPrintable(name),
                line.isEmpty() ? "did not finish" : qPrintable(line));
    std::fflush(stdout);
    return line.isEmpty() ? 1 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && QByteArray(argv[1]) == "--case")
        return runCase(QString::fromLocal8Bit(argv[2]), argc, argv);
    QCoreApplication application(argc, argv);
    QStringList cases = application.arguments().mid(1);
    if (cases.isEmpty())
        cases = caseNames;
    // The sound server does not come back: its case comes last.
    if (cases.removeAll(QStringLiteral("sound")) > 0)
        cases.append(QStringLiteral("sound"));
    int status = 0;
    for (const QString &name : std::as_const(cases)) {
        if (!caseNames.contains(name)) {
            std::fprintf(stderr, "unknown case %s (one of %s)\n", qPrintable(name),
                         qPrintable(caseNames.join(QLatin1Char(' '))));
            return 2;
        }
        status |= startCase(application.applicationFilePath(), name);
    }
    return status;
}
