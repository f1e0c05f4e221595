// The real parlo at rest after a dictation into a busy Chromium page: the CPU time it spends
// (user and system, every thread, from /proc/PID/stat) over SECONDS (60) right after the
// dictation went in, while the edit watcher follows the field, beside the same stretch before
// the dictation. Run it in the headless desktop:
//   scripts/headless-desktop -- build/benchmarks/ChromiumIdleCpuBenchmark [SECONDS]
// PARLO_EXECUTABLE=/other/build/App/parlo measures another build the same way.
//
// The page holds a focused text area and, beside it, forty lines that change every 50 ms. The
// application is signed in to a stand-in service on 127.0.0.1 that answers the formatting, as
// in the end-to-end tests. Goal: at most 1 % of a core after the dictation.
#include "ProcessCpu.h"
#include "Store/HistoryStore.h"
#include "Store/KeychainStore.h"
#include "Support/DesktopApplication.h"
#include "Support/DictationDesktop.h"
#include "Support/FakeParloServer.h"
#include "Support/PulseTesting.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <cstdio>

using namespace DictationDesktop;

namespace {

constexpr double goalShare = 0.01;
constexpr int beforeSeconds = 20;

const char *const busyPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>loading</title></head>
<body><textarea id="text" cols="80" rows="6" autofocus></textarea><div id="lines"></div>
<script>
const lines = document.getElementById('lines');
let round = 0;
setInterval(() => {
  ++round;
  const fresh = [];
  for (let i = 0; i < 40; ++i) {
    const line = document.createElement('p');
    line.textContent = 'line ' + i + ' of round ' + round;
    fresh.push(line);
  }
  lines.replaceChildren(...fresh);
}, 50);
const text = document.getElementById('text');
setInterval(() => {
  document.title = (document.activeElement === text ? 'ready ' : 'away ') + text.value.length;
}, 100);
</script></body></html>
)";

// The page's own title: the window's name ends with the browser's (" - Chromium").
QString pageTitle(const DesktopApplication &browser)
{
    const QString title = browser.title();
    const qsizetype browserName = title.lastIndexOf(QLatin1String(" - "));
    return browserName < 0 ? title : title.left(browserName);
}

// Parlo's CPU over `seconds`, printed with its busiest threads; the share of one core.
double share(qint64 pid, int seconds, const char *what)
{
    const std::optional<double> start = cpuSeconds(pid);
    const auto startThreads = threadTicks(pid);
    QTest::qWait(seconds * 1000);
    const std::optional<double> end = cpuSeconds(pid);
    if (!start || !end)
        return -1;
    const double used = *end - *start;
    std::printf("%-32s %.2f s of CPU over %d s: %.2f %% of a core (%s)\n", what, used, seconds,
                100 * used / seconds, qPrintable(busiestThreads(startThreads, threadTicks(pid))));
    return used / seconds;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    const int seconds = arguments.isEmpty() ? 60 : std::max(1, arguments.front().toInt());

    FakeParloServer server;
    const QString email = QStringLiteral("dictating.user@example.com");
    KeychainStore::saveSessionToken(server.signIn(email));
    TesselSettings settings = signedInSettings(email, server.baseURL());
    settings.transcribeWhileSpeaking = false;
    ParloProcess parlo(settings);
    if (!parlo.start()) {
        std::fprintf(stderr, "parlo did not start\n%s\n", qPrintable(parlo.output().right(4000)));
        return 1;
    }

    QTemporaryDir folder;
    QFile page(folder.filePath("busy.html"));
    if (!page.open(QIODevice::WriteOnly) || page.write(busyPage) < 0)
        return 1;
    page.close();
    DesktopApplication chromium(
        QStringLiteral("chromium"),
        chromiumArguments(folder.filePath("profile"), QUrl::fromLocalFile(page.fileName())),
        std::chrono::seconds(30));
    const bool ready
        = chromium.ready()
        && PulseTesting::waitUntil(
              [&] {
                  if (chromium.isActive() && chromium.title().startsWith(QLatin1String("ready")))
                      return true;
                  chromium.activate();
                  return false;
              },
              std::chrono::seconds(30));
    if (!ready) {
        std::fprintf(stderr, "Chromium did not show its page (apt-get install chromium)\n");
        return 1;
    }
    // Start-up work settles first.
    QTest::qWait(15000);
    const qint64 pid = parlo.processId();
    share(pid, beforeSeconds, "before the dictation");

    Keyboard keyboard;
    const std::vector<int16_t> clip = spokenClip(QStringLiteral("the garden is green"));
    const auto answered = [&] { return server.received(QStringLiteral("/v1/complete")).size(); };
    for (int attempt = 0; attempt < 4 && answered() == 0; ++attempt) {
        server.enqueue(QStringLiteral("/v1/complete"),
                       FakeParloServer::completion(QString::fromUtf8(
                           modelAnswer({QStringLiteral("The garden is green.")}))));
        keyboard.rightControl(true);
        PulseTesting::playInto(QStringLiteral("parlo_mic_feed"), clip);
        keyboard.rightControl(false);
        PulseTesting::waitUntil([&] { return answered() > 0; }, std::chrono::seconds(8));
    }
    // "The garden is green." is 20 characters.
    const bool typed = PulseTesting::waitUntil(
        [&] { return pageTitle(chromium) == QLatin1String("ready 20"); }, std::chrono::seconds(30));
    const bool recorded = PulseTesting::waitUntil(
        [&] { return !HistoryStore(parlo.dataFolder()).load().isEmpty(); },
        std::chrono::seconds(30));
    if (!typed || !recorded) {
        std::fprintf(stderr, "the dictation did not arrive: %s (the page: %s), %s\n%s\n",
                     typed ? "typed" : "not typed", qPrintable(pageTitle(chromium)),
                     recorded ? "in History" : "not in History",
                     qPrintable(parlo.output().right(4000)));
        return 1;
    }
    const double after = share(pid, seconds, "after the dictation");
    std::printf("goal: at most %.0f %% of a core after the dictation: %s\n", goalShare * 100,
                after >= 0 && after <= goalShare ? "met" : "MISSED");
    return 0;
}
