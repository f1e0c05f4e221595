// Loads the KaTeX engine and times its four operations over a fixed table of formulas.
// Goals: start-up under 100 ms; median under 100 µs per parseError / mathML call after warm-up.
#include "Validation/KaTeXEngine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

namespace {

// Times the construction of one KaTeX engine, in wall and CPU time, then four of its calls over
// this table of formulas. Samples from all formulas and rounds are pooled, so a printed median or
// 90th percentile describes the mixed table and not a single formula. Each operation is measured
// twice and only the second result is kept. The last two entries, an unclosed fraction and an
// unknown command, put malformed input into the mix.
const char *const formulas[] = {
    "x^2 + y^2 = z^2",
    "\\frac{a}{b}",
    "\\sqrt{x^2 + 1}",
    "\\sum_{i=1}^{n} i = \\frac{n(n+1)}{2}",
    "\\int_0^1 x^2 \\, dx = \\frac{1}{3}",
    "e^{i\\pi} + 1 = 0",
    "\\lim_{x \\to 0} \\frac{\\sin x}{x} = 1",
    "\\begin{pmatrix} a & b \\\\ c & d \\end{pmatrix}",
    "\\alpha + \\beta = \\gamma",
    "\\mathbb{R}^n",
    "\\hat{x} + \\vec{v} + \\bar{y}",
    "\\left( \\frac{1}{2} \\right)^{3}",
    "f(x) = \\begin{cases} 1 & x > 0 \\\\ 0 & \\text{otherwise} \\end{cases}",
    "\\binom{n}{k} = \\frac{n!}{k!(n-k)!}",
    "\\nabla \\cdot \\mathbf{E} = \\frac{\\rho}{\\varepsilon_0}",
    "\\sqrt[3]{8} = 2",
    "a \\le b \\ne c \\ge d",
    "\\prod_{k=1}^{\\infty} (1 - x^k)",
    "\\log_2 1024 = 10",
    "\\overline{z} = x - iy",
    "\\text{speed} = \\frac{\\Delta s}{\\Delta t}",
    "x_{n+1} = x_n - \\frac{f(x_n)}{f'(x_n)}",
    "\\frac{1",
    "\\undefinedcommand",
};

// Both figures are in microseconds.
struct Figures
{
    double median;
    double p90;
};

// Needs at least one round: with none, the sample list is empty and the indexing at the end is out
// of range.
Figures measure(const std::function<void(const QString &)> &operation, int rounds)
{
    std::vector<double> samples;
    QElapsedTimer timer;
    for (int round = 0; round < rounds; ++round) {
        for (const char *formula : formulas) {
            // Converted before the timer starts, so the cost of making the QString stays out of
            // the sample.
            const QString latex = QString::fromUtf8(formula);
            timer.start();
            operation(latex);
            samples.push_back(double(timer.nsecsElapsed()) / 1000.0);
        }
    }
    std::sort(samples.begin(), samples.end());
    // With 200 rounds of 24 formulas there are 4800 sorted samples, so these are the ones at
    // indexes 2400 and 4320.
    return {samples[samples.size() / 2], samples[samples.size() * 9 / 10]};
}

// CPU time of this thread: less sensitive to a busy machine than the wall clock.
double threadCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    // Seconds and nanoseconds are joined into milliseconds: 2 s and 500000000 ns give 2500.
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);

    QElapsedTimer timer;
    // Read before the wall timer starts, so that this clock call is not part of the wall time.
    const double cpuBefore = threadCpuMs();
    timer.start();
    const KaTeXEngine engine;
    const double startMs = double(timer.nsecsElapsed()) / 1e6;
    // Only this thread's CPU time is counted, so work the constructor gave to another thread would
    // show in the wall time alone.
    const double startCpuMs = threadCpuMs() - cpuBefore;
    std::printf("KaTeX %s, %zu formulas\n", qPrintable(engine.version()), std::size(formulas));
    std::printf("start-up: %.1f ms wall, %.1f ms CPU (goal < 100 ms)\n", startMs, startCpuMs);

    const struct
    {
        const char *name;
        std::function<void(const QString &)> run;
        bool hasGoal;
    } operations[] = {
        {"parseError", [&](const QString &l) { (void)engine.parseError(l, false); }, true},
        {"parseTreeJSON", [&](const QString &l) { (void)engine.parseTreeJSON(l); }, false},
        {"mathML", [&](const QString &l) { (void)engine.mathML(l, true); }, true},
        {"officeMathML", [&](const QString &l) { (void)engine.officeMathML(l, true); }, false},
    };
    for (const auto &operation : operations) {
        measure(operation.run, 20); // warm-up
        const Figures figures = measure(operation.run, 200);
        std::printf("%-14s median %7.1f us   p90 %7.1f us%s\n", operation.name, figures.median,
                    figures.p90, operation.hasGoal ? "   (goal: median < 100 us)" : "");
    }
    return 0;
}
