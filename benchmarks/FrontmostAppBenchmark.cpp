// destination() on a focused line edit of a real window, in the headless desktop:
//   scripts/headless-desktop -- build/benchmarks/FrontmostAppBenchmark
// Starts the test window of widgets (build/Tests/AccessibleWindows), focuses its line edit and
// times 200 calls after 20 warm-up calls.
#include "Platform/WorkspaceFrontmostApp.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QProcess widgets;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    widgets.setProcessEnvironment(environment);
    widgets.start(
        QCoreApplication::applicationDirPath() + QStringLiteral("/../Tests/AccessibleWindows"), {});
    if (!widgets.waitForStarted(5000) || !widgets.waitForReadyRead(5000)) {
        std::fprintf(stderr, "the window of widgets did not start\n");
        return 1;
    }
    widgets.readAll();
    widgets.write("set line The quick brown fox jumps over the lazy dog\nfocus line\n");
    WorkspaceFrontmostApp provider;
    QElapsedTimer ready;
    ready.start();
    while (provider.destination().textBeforeCursor.value_or(QString()).isEmpty()) {
        if (ready.hasExpired(5000)) {
            std::fprintf(stderr, "the line edit never showed as focused\n");
            return 1;
        }
        // The window may not have been active when it was told to focus the field.
        widgets.write("focus line\n");
        widgets.waitForReadyRead(200);
        widgets.readAll();
    }
    for (int i = 0; i < 20; ++i)
        provider.destination();
    std::vector<double> milliseconds;
    for (int i = 0; i < 200; ++i) {
        QElapsedTimer timer;
        timer.start();
        const Destination destination = provider.destination();
        milliseconds.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (destination.focusTakesText != true) {
            std::fprintf(stderr, "lost the focus\n");
            return 1;
        }
    }
    std::sort(milliseconds.begin(), milliseconds.end());
    std::printf("destination() on a focused line edit: median %.2f ms, p90 %.2f ms, max %.2f ms "
                "(%zu calls)\n",
                milliseconds[milliseconds.size() / 2], milliseconds[milliseconds.size() * 9 / 10],
                milliseconds.back(), milliseconds.size());
    widgets.write("quit\n");
    widgets.waitForFinished(3000);
    return 0;
}
