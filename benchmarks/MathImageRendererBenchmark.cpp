// Formula images: the first render of a process (it starts Qt WebEngine and copies KaTeX to the
// caches) and the median of later renders, each to a PNG at 15 points and scale 2.
#include "Platform/MathImageRenderer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <qcoro/qcorotask.h>
#include <vector>

namespace {

QCoro::Task<int> run()
{
    MathImageRenderer renderer;
    const QString formulas[] = {
        "x^2",
        "\\frac{a+b}{2}",
        "\\sum_{i=1}^{n} i = \\frac{n(n+1)}{2}",
        "\\int_0^1 x\\,dx",
        "\\sqrt{x^2+y^2}",
        "e^{i\\pi} + 1 = 0",
    };
    try {
        QElapsedTimer timer;
        timer.start();
        co_await renderer.render(formulas[0], false, 15, 2);
        const double first = timer.nsecsElapsed() / 1e6;

        std::vector<double> times;
        for (int round = 0; round < 10; ++round) {
            for (const QString &latex : formulas) {
                timer.restart();
                const MathImageRenderer::Image image
                    = co_await renderer.render(latex, false, 15, 2);
                times.push_back(timer.nsecsElapsed() / 1e6);
                if (image.png.isEmpty())
                    throw std::runtime_error("empty image");
            }
        }
        std::sort(times.begin(), times.end());
        std::printf("first render of the process: %.1f ms (goal < 500 ms)\n", first);
        std::printf("later renders: median %.1f ms, p90 %.1f ms, max %.1f ms over %zu (goal: "
                    "median < 40 ms)\n",
                    times[times.size() / 2], times[times.size() * 9 / 10], times.back(),
                    times.size());
        co_return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "render failed: %s\n", e.what());
        co_return 1;
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    int status = 1;
    QCoro::connect(run(), &app, [&](int result) {
        status = result;
        app.quit();
    });
    app.exec();
    return status;
}
