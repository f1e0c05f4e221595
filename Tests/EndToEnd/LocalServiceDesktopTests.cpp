// A fresh install as `make run` starts it: no session token stored and no service address set.
// The application starts its built-in Parlo service itself; the user signs in through the setup
// window's sign-in panel with the code that the service hands back (read off the panel, typed
// back in through the keyboard), and dictations then arrive in another application's field. With
// a model server named in the service's own file, mathematics arrives formatted (readable in the
// practice box, LaTeX in Mousepad); with nothing named, setup says what to do and the tidied
// transcript arrives with a note that says it too; a program on the old fixed address is sent
// nothing while the application signs in and syncs with its own service; a service killed with
// SIGKILL is back and formats the next dictation; a FIFO as the service's file gives the window
// at once and a sentence that names it.
#include "Account/SyncBase.h"
#include "EndToEnd/AccessibleApp.h"
#include "LLM/ParloServer.h"
#include "Model/LocalServiceLauncher.h"
#include "Store/HistoryStore.h"
#include "Store/KeychainStore.h"
#include "Support/AccessibleReading.h"
#include "Support/DictationDesktop.h"
#include "Support/FakeHttpServer.h"
#include "Support/MousepadEditor.h"
#include "Support/PulseTesting.h"
#include "Support/X11Testing.h"
#include "Tessel.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <atspi/atspi.h>

namespace {

using namespace DictationDesktop;
using namespace DictationDesktop::Derivative;
using PulseTesting::waitUntil;

// Asks the window manager to make `window` the active one.
void activate(unsigned long window)
{
    Display *display = X11Testing::display();
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2; // from a pager: honoured at once
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, DefaultRootWindow(display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display);
}

bool focused(AtspiAccessible *node)
{
    return AccessibleApp::hasState(node, ATSPI_STATE_FOCUSED);
}

// Gives the keyboard focus to a field of process `pid`: its window is made active (whichever of
// the process's windows holds it) and the field takes the focus, as a click would give it.
bool focusField(qint64 pid, AtspiAccessible *field)
{
    return waitUntil(
        [&] {
            for (const unsigned long window : X11Testing::windowsOf(pid)) {
                activate(window);
                QThread::msleep(200);
                AccessibleApp::focus(field);
                QThread::msleep(200);
                if (focused(field))
                    return true;
            }
            return false;
        },
        std::chrono::seconds(10));
}

// The built-in service's folder of this installation, and the service answering on its socket
// with the proof of the owner's secret kept there.
QString serviceFolder(const ParloProcess &parlo)
{
    return parlo.dataFolder() + QStringLiteral("/service");
}

std::optional<BuiltInService::Endpoint> ownService(const ParloProcess &parlo)
{
    return LocalServiceLauncher::find(serviceFolder(parlo), 500);
}

// Names a stand-in model server in the built-in service's own file, as the README says.
void nameModelServer(const ParloProcess &parlo, const QUrl &server)
{
    QDir().mkpath(serviceFolder(parlo));
    QFile config(serviceFolder(parlo) + QStringLiteral("/parlo-service.conf"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write("openai-url = " + server.toString().toUtf8() + "/v1\n");
    config.write("openai-model = stand-in\n");
}

// An OpenAI-compatible chat-completions server whose every answer is the formatter's answer to
// the spoken sentence.
void answerLikeAModelServer(FakeHttpServer &server)
{
    server.setHandler([](const FakeHttpServer::Received &request) {
        if (request.path != QLatin1String("/v1/chat/completions"))
            return FakeHttpServer::respond(404, "{}");
        const Json body {{"choices",
                          Json::array({{{"index", 0},
                                        {"message",
                                         {{"role", "assistant"},
                                          {"content", modelAnswer(answer).toStdString()}}},
                                        {"finish_reason", "stop"}}})}};
        return FakeHttpServer::json(200, body);
    });
}

// The name the kernel gives process `pid` (/proc/PID/comm), as ps, top and the task list show it.
QString processName(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/comm").arg(pid));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
}

// The children of process `pid` named `name`.
QList<qint64> childrenNamed(qint64 pid, const QString &name)
{
    QList<qint64> found;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 child = entry.toLongLong(&number);
        if (!number || processName(child) != name)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(child));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (comm) state ppid …"; the name ends at the last parenthesis.
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toLongLong() == pid)
            found.append(child);
    }
    return found;
}

// The environment process `pid` was started with.
QList<QByteArray> environmentOf(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/environ").arg(pid));
    return file.open(QIODevice::ReadOnly) ? file.readAll().split('\0') : QList<QByteArray>();
}

class LocalServiceEndToEnd : public testing::Test
{
protected:
    void SetUp() override
    {
        KeychainStore::saveSessionToken(std::nullopt);
        ASSERT_TRUE(keyboard.connected()) << "no X display";
        // As `make run`: nothing but the talk key that the test's keyboard presses.
        settings.talkKey = HotkeyKey::rightControl;
        parlo = std::make_unique<ParloProcess>(settings);
    }
    void TearDown() override
    {
        KeychainStore::saveSessionToken(std::nullopt);
        KeychainStore::saveAPIKey(QString());
    }

    bool start()
    {
        if (!parlo->start({}))
            return false;
        app = std::make_unique<AccessibleApp>(parlo->processId());
        return waitUntil([&] { return ownService(*parlo).has_value(); }, std::chrono::seconds(10));
    }

    Node waitFor(AtspiRole role, const QString &name, bool prefix = false, int seconds = 20)
    {
        Node node;
        waitUntil(
            [&] {
                node.reset(app->find(role, name, prefix));
                return bool(node);
            },
            std::chrono::seconds(seconds));
        return node;
    }

    // From the welcome page through the sign-in panel, with the code the service shows.
    void signInThroughSetup()
    {
        Node next = waitFor(ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Get started"));
        ASSERT_TRUE(next) << qPrintable(parlo->output());
        ASSERT_TRUE(AccessibleApp::press(next.get()));
        Node email = waitFor(ATSPI_ROLE_INVALID, QStringLiteral("Email"));
        ASSERT_TRUE(email) << "no e-mail field on the sign-in panel";
        ASSERT_TRUE(focusField(parlo->processId(), email.get()))
            << "the e-mail field took no focus";
        keyboard.type(QStringLiteral("first.user@example.com"));
        Node send(app->find(ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Send code")));
        ASSERT_TRUE(send);
        ASSERT_TRUE(AccessibleApp::press(send.get()));

        // The built-in service hands the code back; the panel says so and shows it.
        Node label = waitFor(ATSPI_ROLE_INVALID, QStringLiteral("Your code is "), true);
        ASSERT_TRUE(label) << "no code shown\n" << qPrintable(parlo->output());
        EXPECT_TRUE(waitFor(ATSPI_ROLE_INVALID, QStringLiteral("No e-mail was sent"), true, 2));
        EXPECT_FALSE(Node(app->find(ATSPI_ROLE_INVALID, QStringLiteral("We sent"), true)));
        const auto match = QRegularExpression(QStringLiteral("([0-9]{6})"))
                               .match(AccessibleApp::nameOf(label.get()));
        ASSERT_TRUE(match.hasMatch()) << AccessibleApp::nameOf(label.get()).toStdString();
        Node code = waitFor(ATSPI_ROLE_INVALID, QStringLiteral("Code"), false, 10);
        ASSERT_TRUE(code);
        ASSERT_TRUE(focusField(parlo->processId(), code.get())) << "the code field took no focus";
        keyboard.type(match.captured(1));
        keyboard.tap(XK_Return);
        ASSERT_TRUE(waitUntil([] { return KeychainStore::loadSessionToken().has_value(); },
                              std::chrono::seconds(20)))
            << "not signed in\n"
            << qPrintable(parlo->output());
    }

    // Moves on through setup until a text that starts with `text` shows; the node, or null.
    Node advanceTo(const QString &text)
    {
        for (int step = 0; step < 10; ++step) {
            if (Node found = waitFor(ATSPI_ROLE_INVALID, text, true, 2))
                return found;
            Node next(app->find(ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Continue")));
            if (!next)
                next.reset(app->find(ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Skip for now")));
            if (next)
                AccessibleApp::press(next.get());
        }
        return Node(app->find(ATSPI_ROLE_INVALID, text, true));
    }

    // Dictates the sentence until something new arrives in what `read` reads (the stand-in
    // recogniser needs a moment to load) and, when `asked` counts the model's requests, until
    // the model was asked (a transcript the recogniser heard as plain prose is inserted without
    // it); gives what arrived in all.
    QString dictateInto(const std::function<bool()> &focus, const std::function<QString()> &read,
                        const std::function<size_t()> &asked = {})
    {
        const std::vector<int16_t> clip = spokenClip(spoken);
        const auto records = [&] { return HistoryStore(parlo->dataFolder()).load().size(); };
        qsizetype recordsBefore = 0;
        bool arrived = false;
        for (int attempt = 0; attempt < 5; ++attempt) {
            const QString before = read();
            const size_t askedBefore = asked ? asked() : 0;
            recordsBefore = records();
            if (!focus())
                return {};
            keyboard.rightControl(true);
            const bool played = PulseTesting::playInto(QStringLiteral("parlo_mic_feed"), clip);
            keyboard.rightControl(false);
            if (!played)
                return {};
            arrived = waitUntil([&] { return read() != before || !parlo->running(); },
                                std::chrono::seconds(15));
            // The record follows the text by a moment: it is written once the field took it.
            if (arrived
                && (!asked
                    || waitUntil([&] { return asked() > askedBefore; }, std::chrono::seconds(15))))
                break;
        }
        // The dictation's record is written once the field took all of it: what the field holds
        // then is what arrived.
        if (arrived)
            waitUntil([&] { return records() > recordsBefore || !parlo->running(); },
                      std::chrono::seconds(15));
        return read();
    }

    QString dictateIntoMousepad(MousepadEditor &mousepad, const std::function<size_t()> &asked = {})
    {
        return dictateInto([&] { return mousepad.activate(); },
                           [&] { return mousepad.text().value_or(QString()); }, asked);
    }

    TesselSettings settings;
    Keyboard keyboard;
    std::unique_ptr<ParloProcess> parlo;
    std::unique_ptr<AccessibleApp> app;
    QTemporaryDir folder;
    AccessibleReading::Announcements announcements;
};

// ps, top, `pgrep -x parlo` and the task list know both processes by their names whatever the
// recogniser's start needs, and the built-in service, started by the application, is started
// with the environment the application was given: the spin count the recogniser's start sets
// for itself does not reach it.
TEST_F(LocalServiceEndToEnd, TheApplicationAndItsServiceKeepTheirNamesAndTheirEnvironment)
{
    ASSERT_TRUE(start()) << qPrintable(parlo->output());
    EXPECT_EQ(processName(parlo->processId()), QStringLiteral("parlo"));
    const QList<qint64> services
        = childrenNamed(parlo->processId(), QStringLiteral("parlo-service"));
    ASSERT_EQ(services.size(), 1) << qPrintable(parlo->output());
    const QList<QByteArray> environment = environmentOf(services.front());
    ASSERT_FALSE(environment.isEmpty());
    EXPECT_TRUE(environment.contains("PARLO_DATA_DIR=" + parlo->dataFolder().toUtf8()));
    for (const QByteArray &variable : environment) {
        EXPECT_FALSE(variable.startsWith("GOMP_SPINCOUNT=")) << variable.toStdString();
        EXPECT_FALSE(variable.startsWith("PARLO_WHISPER_SPIN")) << variable.toStdString();
    }
}

TEST_F(LocalServiceEndToEnd, AModelServerNamedInTheServicesFileFormatsMathematics)
{
    FakeHttpServer modelServer;
    answerLikeAModelServer(modelServer);
    nameModelServer(*parlo, modelServer.url());
    ASSERT_TRUE(start()) << "the application did not start its service\n"
                         << qPrintable(parlo->output());
    signInThroughSetup();
    if (HasFatalFailure())
        return;

    // The practice box receives readable mathematics, and the line under it says so.
    Node box = advanceTo(QStringLiteral("Practice box"));
    ASSERT_TRUE(box) << "no practice box\n" << qPrintable(parlo->output());
    const auto asked
        = [&] { return modelServer.received(QStringLiteral("/v1/chat/completions")).size(); };
    const QString practiced = dictateInto([&] { return focusField(parlo->processId(), box.get()); },
                                          [&] { return AccessibleApp::textOf(box.get()); }, asked);
    EXPECT_TRUE(practiced.endsWith(QStringLiteral("The derivative of x² is 2x.")))
        << practiced.toStdString() << "\n"
        << qPrintable(parlo->output());
    EXPECT_TRUE(
        waitFor(ATSPI_ROLE_INVALID, QStringLiteral("Here math arrives as readable text"), true, 5));

    // The math page says math is on, because the service said it can format.
    EXPECT_TRUE(advanceTo(QStringLiteral("Math formatting is on."))) << qPrintable(parlo->output());
    EXPECT_TRUE(Node(app->find(ATSPI_ROLE_INVALID, QStringLiteral("Math is on"))));

    // Mousepad receives the LaTeX.
    MousepadEditor mousepad(folder.filePath("notes.txt"));
    ASSERT_TRUE(mousepad.ready()) << "Mousepad did not show its window";
    // Nothing was edited in the practice box, which setup has left behind meanwhile: its watch
    // ended with the box, and the bar has said nothing of an edit it lost track of.
    QString log;
    EXPECT_TRUE(waitUntil(
        [&] {
            log += parlo->output();
            return log.contains(QStringLiteral("the watch ends"));
        },
        std::chrono::seconds(30)))
        << qPrintable(log);
    EXPECT_TRUE(log.contains(QStringLiteral("edit watcher: the field was closed with its window")))
        << qPrintable(log);
    ASSERT_TRUE(announcements.listening());
    EXPECT_FALSE(
        announcements.heard().contains(QStringLiteral("Lost track of your edit, nothing learned")))
        << qPrintable(announcements.heard().join(QStringLiteral(" | ")));
    const QString text = dictateIntoMousepad(mousepad, asked);
    EXPECT_TRUE(text.endsWith(formatted)) << text.toStdString() << "\n"
                                          << qPrintable(parlo->output());
}

TEST_F(LocalServiceEndToEnd, WithoutAModelSetupSaysWhatToDoAndTheCardWhy)
{
    ASSERT_TRUE(start()) << "the application did not start its service\n"
                         << qPrintable(parlo->output());
    signInThroughSetup();
    if (HasFatalFailure())
        return;

    // The math page: no "Math is on", one sentence of what to do.
    Node what
        = advanceTo(QStringLiteral("To format math, paste a Gemini key in Settings → Models"));
    EXPECT_TRUE(what) << qPrintable(parlo->output());
    EXPECT_TRUE(Node(app->find(ATSPI_ROLE_INVALID, QStringLiteral("Math needs a language model"))));
    EXPECT_FALSE(Node(app->find(ATSPI_ROLE_INVALID, QStringLiteral("Math is on"))));
    EXPECT_FALSE(Node(app->find(ATSPI_ROLE_INVALID, QStringLiteral("Math formatting is on."))));

    // The transcript arrives as it was tidied, with a note that says why.
    MousepadEditor mousepad(folder.filePath("notes.txt"));
    ASSERT_TRUE(mousepad.ready()) << "Mousepad did not show its window";
    // Until the formatter was asked for (a transcript heard as plain prose needs none).
    using FormatStatus = decltype(DictationRecord {}.status);
    const auto fellBack = [&] {
        const DictationRecords records = HistoryStore(parlo->dataFolder()).load();
        return size_t(std::count_if(records.begin(), records.end(), [](const auto &record) {
            return record.status == FormatStatus::fellBack;
        }));
    };
    const QString text = dictateIntoMousepad(mousepad, fellBack);
    ASSERT_GT(fellBack(), 0u) << qPrintable(parlo->output());
    // The dictation that fell back: its words arrived, and its note says in one line why they
    // are as said (what to do stands once, on the math page and in Settings → Models).
    const DictationRecords records = HistoryStore(parlo->dataFolder()).load();
    const auto record = std::find_if(records.begin(), records.end(), [](const auto &record) {
        return record.status == FormatStatus::fellBack;
    });
    ASSERT_NE(record, records.end());
    EXPECT_TRUE(text.contains(record->output.trimmed()))
        << text.toStdString() << " / " << record->output.toStdString();
    const QString note = record->note.value_or(QString());
    EXPECT_TRUE(note.contains(QStringLiteral("no language model is set up to format math")))
        << note.toStdString();
    EXPECT_FALSE(note.contains(QStringLiteral("HTTP"))) << note.toStdString();
}

// The parlo-service process the application started.
qint64 serviceProcess(qint64 parent)
{
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (line.contains("(parlo-service)") && fields.size() > 1
            && fields[1].toLongLong() == parent)
            return pid;
    }
    return 0;
}

TEST_F(LocalServiceEndToEnd, TheGeminiKeyOfSettingsFormatsThroughTheBuiltInService)
{
    // The key in the keyring item that Settings → Models saves, and the stand-in Gemini address
    // named in the service's own file (its documented "gemini-url").
    const QString key = QStringLiteral("AIzaSy-e2e-key-5d1c0b");
    ASSERT_TRUE(KeychainStore::saveAPIKey(key));
    FakeHttpServer gemini;
    gemini.setHandler([](const FakeHttpServer::Received &) {
        const Json body {
            {"candidates",
             Json::array(
                 {{{"content",
                    {{"role", "model"},
                     {"parts", Json::array({{{"text", modelAnswer(answer).toStdString()}}})}}},
                   {"finishReason", "STOP"}}})}};
        return FakeHttpServer::json(200, body);
    });
    QDir().mkpath(serviceFolder(*parlo));
    {
        QFile config(serviceFolder(*parlo) + QStringLiteral("/parlo-service.conf"));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write("gemini-url = " + gemini.url().toString().toUtf8() + "/v1beta/models\n");
    }
    ASSERT_TRUE(start()) << qPrintable(parlo->output());
    signInThroughSetup();
    if (HasFatalFailure()) {
        KeychainStore::saveAPIKey(QString());
        return;
    }

    MousepadEditor mousepad(folder.filePath("notes.txt"));
    ASSERT_TRUE(mousepad.ready()) << "Mousepad did not show its window";
    const QString text = dictateIntoMousepad(mousepad, [&] { return gemini.received().size(); });
    EXPECT_TRUE(text.endsWith(formatted)) << text.toStdString() << "\n"
                                          << qPrintable(parlo->output());
    ASSERT_FALSE(gemini.received().empty());
    EXPECT_EQ(gemini.received().back().header("x-goog-api-key"), key.toUtf8());

    // The key went over the service's pipe: not on its command line, not in its environment.
    const qint64 service = serviceProcess(parlo->processId());
    ASSERT_GT(service, 0);
    for (const char *file : {"cmdline", "environ"}) {
        QFile proc(QStringLiteral("/proc/%1/%2").arg(service).arg(QLatin1String(file)));
        ASSERT_TRUE(proc.open(QIODevice::ReadOnly)) << file;
        EXPECT_FALSE(proc.readAll().contains(key.toUtf8())) << file;
    }
    KeychainStore::saveAPIKey(QString());
}

// Whatever connects to it is read and kept, and answered with a 200 and an empty object.
class Squatter
{
public:
    explicit Squatter(quint16 port)
    {
        listening = server.listen(QHostAddress::LocalHost, port);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    received += socket->readAll();
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                  "Content-Length: 2\r\nConnection: close\r\n\r\n{}");
                    socket->disconnectFromHost();
                });
            }
        });
    }
    QUrl url() const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()));
    }
    bool listening = false;
    QByteArray received;

private:
    QTcpServer server;
};

TEST_F(LocalServiceEndToEnd, AProgramOnTheOldAddressIsSentNothingWhileTheAccountSyncs)
{
    // Another user's program holds the build's fixed address, and an address file of an earlier
    // version names it too.
    Squatter squatter(quint16(Tessel::defaultServerURL().port()));
    ASSERT_TRUE(squatter.listening) << "the fixed port is taken";
    QDir().mkpath(serviceFolder(*parlo));
    {
        QFile address(serviceFolder(*parlo) + QStringLiteral("/service.address"));
        ASSERT_TRUE(address.open(QIODevice::WriteOnly));
        address.write(squatter.url().toString().toUtf8() + '\n');
        address.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    ASSERT_TRUE(start()) << qPrintable(parlo->output());

    signInThroughSetup();
    if (HasFatalFailure())
        return;
    // The first sync after sign-in went to the application's own service.
    EXPECT_TRUE(waitUntil(
        [&] { return QFile::exists(parlo->dataFolder() + QLatin1Char('/') + SyncBase::fileName); },
        std::chrono::seconds(20)))
        << qPrintable(parlo->output());
    QCoreApplication::processEvents();
    // Nothing at all reached the program: the application speaks to its service on its socket.
    EXPECT_TRUE(squatter.received.isEmpty()) << squatter.received.toStdString();
}

TEST_F(LocalServiceEndToEnd, AKilledServiceIsBackAndFormatsTheNextDictation)
{
    FakeHttpServer modelServer;
    answerLikeAModelServer(modelServer);
    nameModelServer(*parlo, modelServer.url());
    ASSERT_TRUE(start()) << qPrintable(parlo->output());
    signInThroughSetup();
    if (HasFatalFailure())
        return;
    MousepadEditor mousepad(folder.filePath("notes.txt"));
    ASSERT_TRUE(mousepad.ready()) << "Mousepad did not show its window";

    const qint64 killed = serviceProcess(parlo->processId());
    ASSERT_GT(killed, 0);
    ASSERT_EQ(::kill(pid_t(killed), SIGKILL), 0);
    ASSERT_TRUE(waitUntil(
        [&] {
            const qint64 now = serviceProcess(parlo->processId());
            return now != 0 && now != killed && ownService(*parlo).has_value();
        },
        std::chrono::seconds(5)))
        << "no service came back\n"
        << qPrintable(parlo->output());

    const auto asked
        = [&] { return modelServer.received(QStringLiteral("/v1/chat/completions")).size(); };
    const QString text = dictateIntoMousepad(mousepad, asked);
    EXPECT_TRUE(text.endsWith(formatted)) << text.toStdString() << "\n"
                                          << qPrintable(parlo->output());
}

TEST_F(LocalServiceEndToEnd, AFifoAsTheServicesFileGivesAWindowAtOnceAndASentence)
{
    QDir().mkpath(serviceFolder(*parlo));
    const QString config = serviceFolder(*parlo) + QStringLiteral("/parlo-service.conf");
    ASSERT_EQ(::mkfifo(QFile::encodeName(config).constData(), 0600), 0);
    ASSERT_TRUE(parlo->start({})) << qPrintable(parlo->output());
    app = std::make_unique<AccessibleApp>(parlo->processId());
    EXPECT_TRUE(waitFor(ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Get started")))
        << "no window\n"
        << qPrintable(parlo->output());
    EXPECT_TRUE(waitUntil(
        [&] {
            return parlo->output().contains(
                QStringLiteral("the configuration file %1 is not a regular file").arg(config));
        },
        std::chrono::seconds(10)))
        << qPrintable(parlo->output());
}

} // namespace
