// Formula images: the first render of a process (it starts Qt WebEngine and copies KaTeX to the
// caches) and the median of later renders, each to a PNG at 15 points and scale 2; then the
// heaviest formulas at the length cap, each with its time and the peak memory of this process
// and its web engine helpers together (what parlo-formulas and its helpers take), with the
// child's time limit per render.
#include "Platform/FormulaPictureWire.h"
#include "Platform/MathImageRenderer.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QStringList>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <qcoro/qcorotask.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The proportional set size of a process in kB (its share of shared pages), else its resident
// size; 0 when it is gone.
qint64 memoryKb(const QString &pid)
{
    // The proportional size comes first because adding up resident sizes over a process tree would
    // count the shared pages once per process. The status file is the fallback when the first file
    // can't be opened or holds no matching line. The colon in each key keeps longer names that
    // begin with the same letters from matching.
    for (const auto &[file, key] : {std::pair {QStringLiteral("smaps_rollup"), "Pss:"},
                                    std::pair {QStringLiteral("status"), "VmRSS:"}}) {
        QFile source(QStringLiteral("/proc/%1/%2").arg(pid, file));
        if (!source.open(QIODevice::ReadOnly))
            continue;
        // A line such as "Pss:     1234 kB" loses its key, is trimmed to "1234 kB" and split at
        // the space, giving 1234. An empty remainder converts to 0.
        for (const QByteArray &line : source.readAll().split('\n'))
            if (line.startsWith(key))
                return line.mid(qsizetype(strlen(key))).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

// This process and all its descendants, together.
qint64 treeMemoryKb()
{
    // Parent links are gathered for the whole system first, since a child's entry may be listed
    // before its parent's. The total is therefore built from a snapshot: a process that ends in
    // between adds 0, and one that starts later is not counted.
    QHash<QString, QString> parents;
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        if (!pid.front().isDigit())
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // The command name in brackets may itself hold spaces or brackets, so parsing starts after
        // the last bracket. "812 (a) b) S 77 ..." leaves "S 77 ...", where field 0 is the state
        // and field 1 the parent, 77.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1)
            parents.insert(pid, QString::fromLatin1(fields[1]));
    }
    const QString self = QString::number(::getpid());
    qint64 total = 0;
    for (auto entry = parents.cbegin(); entry != parents.cend(); ++entry) {
        // Each process climbs its chain of parents until it meets this one, which also counts
        // itself at the first step. With self 700, parent of 720, parent of 731, the walk 731,
        // 720, 700 adds 731's memory once. An unknown parent yields an empty string and ends the
        // walk.
        for (QString at = entry.key(); !at.isEmpty() && at != QLatin1String("1");
             at = parents.value(at)) {
            if (at == self) {
                total += memoryKb(entry.key());
                break;
            }
        }
    }
    return total;
}

// Samples the tree's memory every 20 ms on a thread of its own while it lives.
class PeakSampler
{
public:
    PeakSampler()
        : m_thread([this] {
              while (!m_done) {
                  // Load, compare and store are separate steps, which is enough because this
                  // thread is the only writer.
                  m_peak = std::max(m_peak.load(), treeMemoryKb());
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          })
    { }
    // Joins when an exception skips the explicit stop; destroying a std::thread that is still
    // joinable would terminate the program.
    ~PeakSampler() { stop(); }
    // May be called repeatedly: the second call, from the destructor, finds nothing to join. The
    // peak is read after the join, so a sample in progress still counts. The wait can last one
    // sample plus the 20 ms sleep.
    qint64 stop()
    {
        m_done = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_peak;
    }

private:
    std::atomic<bool> m_done = false;
    std::atomic<qint64> m_peak = 0;
    // Must stay the last member: members are initialised in order of declaration, and the thread
    // reads the flag and the peak as soon as it starts.
    std::thread m_thread;
};

// The heaviest kinds of formula, as long as the cap allows.
QString capped(const QString &start, const QString &piece, const QString &end)
{
    QString latex = start;
    for (int at = 0;; ++at) {
        const QString next = QString(piece).replace(QStringLiteral("#"), QString::number(at % 30));
        if (latex.size() + next.size() + end.size() > MathImageRenderer::maxLatexLength)
            return latex + end;
        latex += next;
    }
}

// A matrix of 30 columns with as many rows as the cap allows.
QString matrixAtTheCap()
{
    const QString start = QStringLiteral("\\begin{pmatrix}");
    const QString end = QStringLiteral("\\end{pmatrix}");
    QStringList rows;
    // The closing text is reserved from the start, so the matrix can be closed whichever row is
    // the last to fit.
    qsizetype length = start.size() + end.size();
    for (int i = 1;; ++i) {
        QStringList cells;
        for (int j = 1; j <= 30; ++j)
            cells << QStringLiteral("a_{%1,%2}").arg(i).arg(j);
        const QString row = cells.join(QStringLiteral(" & "));
        // The 4 is the row separator: two spaces and two backslashes. Row 1 has 9 cells of 7
        // characters, 21 of 8 and 29 joints of 3, so 318; with the 28 of start and end and the
        // separator, the length becomes 350. The first row needs no separator, so the count errs
        // towards shorter.
        if (length + row.size() + 4 > MathImageRenderer::maxLatexLength)
            break;
        length += row.size() + 4;
        rows << row;
    }
    return start + rows.join(QStringLiteral(" \\\\ ")) + end;
}

QCoro::Task<int> atTheCap()
{
    // Without the child's time limit, so that each is measured to its end; the time says
    // whether the child would have drawn it.
    MathImageRenderer renderer;
    MathImageRenderer::Look prose;
    prose.colour = QStringLiteral("#202020");
    prose.padding = QStringLiteral("1px 1px");
    prose.prose = true;
    prose.width = 428;
    // Differs from the prose look only in the flag; cases with empty braces use the default look.
    MathImageRenderer::Look card = prose;
    card.prose = false;
    const struct
    {
        const char *name;
        QString latex;
        bool display;
        MathImageRenderer::Look look;
    } cases[] = {
        {"pmatrix, 30 columns", matrixAtTheCap(), true, {}},
        {"pmatrix, 2 columns",
         capped("\\begin{pmatrix}", "a_{#} & b_{#} \\\\ ", "a\\end{pmatrix}"),
         true,
         {}},
        {"matrix of fractions",
         capped("\\begin{bmatrix}", "\\frac{x_{#}}{y^{#}} & ", "1\\end{bmatrix}"),
         true,
         {}},
        {"long sum on a card", capped("", "\\sum_{i=#}^{n} \\sqrt{a_{i}^{#}} + ", "0"), true, card},
        {"prose card of formulas", capped("", "the value $x_{#}^{2}$ grows, ", "end"), false,
         prose},
        {"nested fractions", capped("", "\\frac{1}{1+\\frac{#}{2}} + ", "0"), false, {}},
    };
    try {
        // A small render first, so that the engine's start falls outside the first case and the
        // resting figure already includes its helpers. The renderer of run() is still alive here
        // and counts too.
        co_await renderer.render(QStringLiteral("x"), false, 15, 2);
        const double idle = treeMemoryKb() / 1024.0;
        std::printf("\nformulas at the cap of %lld characters (memory: this process and its web "
                    "engine helpers, proportional set size; at rest %.0f MB):\n",
                    qlonglong(MathImageRenderer::maxLatexLength), idle);
        double worst = 0;
        for (const auto &entry : cases) {
            PeakSampler sampler;
            QElapsedTimer timer;
            timer.start();
            QString outcome = QStringLiteral("drawn");
            // A formula that fails is reported in its own row, with its time and peak, and the
            // remaining cases still run. The function then still returns 0.
            try {
                const MathImageRenderer::Image image
                    = co_await renderer.render(entry.latex, entry.display, 15, 2, entry.look);
                outcome = QStringLiteral("drawn %1x%2 pt")
                              .arg(image.size.width())
                              .arg(image.size.height());
            } catch (const std::exception &e) {
                outcome = QStringLiteral("failed: ") + QString::fromUtf8(e.what());
            }
            // Read before the sampler stops, because joining its thread may add more than 20 ms.
            const double seconds = timer.nsecsElapsed() / 1e9;
            const double peak = sampler.stop() / 1024.0;
            worst = std::max(worst, peak);
            std::printf("  %-24s %5lld chars  %6.2f s  peak %5.0f MB  %s\n", entry.name,
                        qlonglong(entry.latex.size()), seconds, peak, qPrintable(outcome));
        }
        std::printf("worst peak at the cap: %.0f MB (goal: under 600 MB); the child ends a "
                    "render after %.0f s\n",
                    worst, FormulaPictureWire::renderLimitSeconds);
        co_return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "render failed: %s\n", e.what());
        co_return 1;
    }
}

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
        // Started after the renderer is constructed, so the first figure covers the render call
        // alone.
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
        // Six formulas over ten rounds give 60 times; once sorted, the median is index 30, the
        // 90th percentile index 54 and the maximum index 59.
        std::sort(times.begin(), times.end());
        std::printf("first render of the process: %.1f ms (goal < 500 ms)\n", first);
        std::printf("later renders: median %.1f ms, p90 %.1f ms, max %.1f ms over %zu (goal: "
                    "median < 40 ms)\n",
                    times[times.size() / 2], times[times.size() * 9 / 10], times.back(),
                    times.size());
        // Runs last, so the heavy formulas can't disturb the times above; its result becomes the
        // exit status.
        co_return co_await atTheCap();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "render failed: %s\n", e.what());
        co_return 1;
    }
}

} // namespace

int main(int argc, char **argv)
{
    // The platform is chosen when QApplication is constructed, so this must come before it. A
    // platform already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt WebEngine needs shared contexts, and the attribute only takes effect when set before the
    // application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    // Stays 1 unless the task delivers its own result, so an event loop that ends early counts as
    // failure.
    int status = 1;
    QCoro::connect(run(), &app, [&](int result) {
        status = result;
        app.quit();
    });
    app.exec();
    return status;
}
