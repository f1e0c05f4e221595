// Typing 1,000 characters through XTest into a focused Qt text field on the X server (run it in
// scripts/headless-desktop): from the start of `type` until the field holds every character.
#include "Platform/KeystrokeTyper.h"
#include "Platform/X11/X11InputFocus.h"
#include "Platform/X11/X11Keyboard.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

bool runUntil(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// 1,000 characters in lines of 40: prose with shifted characters, a few outside the keymap
// and one outside the basic plane per line. (Short lines keep the field's own layout work per
// key small; one 1,000-character line costs a Qt field more than the typing.)
QString sampleText()
{
    const QString line = QStringLiteral("Let x = (a+b)/2, so café ≤ Ω and 😀 #%*!\n");
    QString text;
    while (text.toUcs4().size() < 1000)
        text += line;
    const QList<uint> codePoints = text.toUcs4().mid(0, 1000);
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(codePoints.data()),
                             codePoints.size());
}

QCoro::Task<> typeAll(const KeystrokeTyper &typer, QString text, bool *ended)
{
    const KeyActions actions {KeyAction::text(text)};
    co_await typer.type(actions);
    *ended = true;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
        std::fprintf(stderr, "run inside scripts/headless-desktop (needs an X server)\n");
        return 1;
    }
    QPlainTextEdit field;
    field.resize(800, 600);
    field.show();
    field.activateWindow();
    field.setFocus();
    if (!runUntil([&] { return field.isActiveWindow() && field.hasFocus(); }, 10000)) {
        std::fprintf(stderr, "the text field got no focus\n");
        return 1;
    }

    auto keyboard = std::make_shared<X11Keyboard>(std::make_shared<SyntheticKeyLog>());
    auto focus = std::make_shared<X11InputFocus>();
    const KeystrokeTyper typer(0, keyboard, [focus] { return focus->focusedElement(); });
    const QString text = sampleText();

    std::vector<double> times, sendTimes;
    int lost = 0;
    for (int round = 0; round < 7; ++round) {
        field.clear();
        runUntil([] { return false; }, 50);
        QElapsedTimer timer;
        timer.start();
        bool ended = false;
        typeAll(typer, text, &ended);
        sendTimes.push_back(timer.nsecsElapsed() / 1e6); // the typer itself ends here
        const bool arrived = runUntil([&] { return ended && field.toPlainText() == text; }, 10000);
        times.push_back(timer.nsecsElapsed() / 1e6);
        if (!arrived)
            ++lost;
    }
    std::sort(times.begin(), times.end());
    std::sort(sendTimes.begin(), sendTimes.end());
    std::printf("keys sent (the typer's own time): median %.1f ms\n",
                sendTimes[sendTimes.size() / 2]);
    std::printf("1,000 characters typed into a Qt text field: median %.1f ms, max %.1f ms over "
                "%zu rounds; rounds with characters lost: %d (goal: under 200 ms, none lost)\n",
                times[times.size() / 2], times.back(), times.size(), lost);
    return lost == 0 ? 0 : 1;
}
