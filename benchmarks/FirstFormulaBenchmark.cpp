// The first formula of a fresh parlo-formulas child while other processes keep processors busy:
// the child driven as Parlo drives it (the first request written at once, at the child's start;
// then one request at a time), timed from its start to its version line and to the first
// picture, then each later render from its request; with the web renderer processes it started.
//
//     FirstFormulaBenchmark [--busy N] [--rounds N] [--later N] [--wait SECONDS] [PROGRAM...]
//
// PROGRAM: parlo-formulas executables to time (default: this build's). With more than one they
// take turns, one child of each a round, so all see the same load. --busy: busy loops beside
// them (default 4). --wait: how long to wait for any one answer before the child is ended.
#include "Platform/FormulaPictureWire.h"
#include "Support/Json.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QSet>
#include <QStringList>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace FPW = FormulaPictureWire;

namespace {

const QStringList formulas = {
    QStringLiteral("\\int_0^1 x^2\\,dx = \\frac{1}{3}"),
    QStringLiteral("\\sum_{i=1}^{n} i = \\frac{n(n+1)}{2}"),
    QStringLiteral("\\frac{d}{dx} \\sin x = \\cos x"),
    QStringLiteral("e^{i\\pi} + 1 = 0"),
    QStringLiteral("\\begin{pmatrix} a & b \\\\ c & d \\end{pmatrix}"),
    QStringLiteral("\\lim_{x \\to 0} \\frac{\\sin x}{x} = 1"),
};

// Processes that spin on a processor each until they are ended.
class BusyLoops
{
public:
    explicit BusyLoops(int count)
    {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                [[maybe_unused]] volatile unsigned long sink = 0;
                for (unsigned long spin = 0;; ++spin)
                    sink = spin;
            }
            if (pid > 0)
                m_pids.push_back(pid);
        }
    }
    ~BusyLoops()
    {
        for (const pid_t pid : m_pids) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    BusyLoops(const BusyLoops &) = delete;
    BusyLoops &operator=(const BusyLoops &) = delete;

private:
    std::vector<pid_t> m_pids;
};

// The web engine's page processes under `root`: those its zygote forked (their command line
// names them renderers only once they have set their title).
void addRenderers(qint64 root, QSet<qint64> &seen)
{
    QHash<qint64, qint64> parents;
    for (const QString &name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(name));
        if (!name.front().isDigit() || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1)
            parents.insert(name.toLongLong(), fields[1].toLongLong());
    }
    for (auto entry = parents.cbegin(); entry != parents.cend(); ++entry) {
        int depth = 1;
        qint64 up = entry.value();
        for (; up > 1 && up != root; ++depth)
            up = parents.value(up, 0);
        if (up == root && depth >= 2)
            seen.insert(entry.key());
    }
}

struct Run
{
    std::optional<double> greeted; // seconds from the start to the version line
    QStringList answers; // each render's outcome, the first timed from the child's start
    int renderers = 0;
};

// Talks to one child: its version line, then its answers.
class Child
{
public:
    explicit Child(const QString &program)
    {
        m_process.setProgram(program);
        // Its messages are the web engine's, not figures.
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        m_clock.start();
        m_process.start();
    }
    ~Child()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    bool started() { return m_process.waitForStarted(30000); }
    // The first request is timed from the child's start, as Parlo writes it at once.
    void ask(quint64 id)
    {
        FPW::Request request;
        request.id = id;
        request.latex = formulas.at(int(id % formulas.size()));
        m_process.write(FPW::requestLine(request));
        m_askedAt = id == 1 ? 0 : m_clock.nsecsElapsed();
    }
    // The next answer, said with its time from the request; nothing when none came in `wait`.
    std::optional<QString> answer(double wait, Run &run)
    {
        while (double(m_clock.nsecsElapsed() - m_askedAt) / 1e9 < wait) {
            std::optional<FPW::Answer> answer;
            try {
                answer = take(run);
            } catch (const std::exception &) {
                return QStringLiteral("an answer that could not be read");
            }
            if (answer)
                return said(*answer, double(m_clock.nsecsElapsed() - m_askedAt) / 1e9);
            if (m_process.state() != QProcess::Running)
                return QStringLiteral("the child ended");
            m_process.waitForReadyRead(200);
            countRenderers(run);
        }
        return std::nullopt;
    }

    void countRenderers(Run &run)
    {
        addRenderers(m_process.processId(), m_renderers);
        run.renderers = int(m_renderers.size());
    }

private:
    std::optional<FPW::Answer> take(Run &run)
    {
        m_bytes += m_process.readAllStandardOutput();
        if (!m_reader) {
            const qsizetype end = m_bytes.indexOf('\n');
            if (end < 0)
                return std::nullopt;
            const std::optional<Json> hello = JsonCoding::tryDecode(m_bytes.left(end));
            const QString version = hello && hello->is_object() && hello->contains("parloFormulas")
                ? QString::fromStdString((*hello)["parloFormulas"].get<std::string>())
                : QString();
            run.greeted = double(m_clock.nsecsElapsed()) / 1e9;
            m_reader.emplace(version);
        }
        m_reader->add(std::exchange(m_bytes, {}));
        return m_reader->next();
    }
    static QString said(const FPW::Answer &answer, double seconds)
    {
        if (answer.failure)
            return QStringLiteral("failed after %1 s (%2)")
                .arg(seconds, 0, 'f', 1)
                .arg(answer.reason);
        return QStringLiteral("%1 s").arg(seconds, 0, 'f', 1);
    }

    QProcess m_process;
    QElapsedTimer m_clock;
    qint64 m_askedAt = 0;
    QByteArray m_bytes;
    std::optional<FPW::AnswerReader> m_reader;
    QSet<qint64> m_renderers;
};

Run timeChild(const QString &program, int later, double wait)
{
    Run run;
    Child child(program);
    if (!child.started()) {
        run.answers.append(QStringLiteral("the child did not start"));
        return run;
    }
    for (int i = 0; i <= later; ++i) {
        child.ask(quint64(i + 1));
        const std::optional<QString> answer = child.answer(wait, run);
        run.answers.append(answer.value_or(QStringLiteral("no answer in %1 s").arg(wait)));
        if (!answer)
            break;
    }
    child.countRenderers(run);
    return run;
}

double loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').value(0).toDouble() : -1;
}

void print(int round, const QString &program, double loadBefore, const Run &run)
{
    std::printf("round %d, %s (load %.1f to %.1f):\n  version line %s\n", round,
                qUtf8Printable(QDir::cleanPath(program)), loadBefore, loadAverage(),
                run.greeted
                    ? qUtf8Printable(QStringLiteral("after %1 s").arg(*run.greeted, 0, 'f', 1))
                    : "never");
    for (qsizetype i = 0; i < run.answers.size(); ++i)
        std::printf("  %s %s\n", i == 0 ? "first picture, from the start:" : "later render:",
                    qUtf8Printable(run.answers[i]));
    std::printf("  web page processes: %d\n", run.renderers);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList programs;
    int busy = 4, rounds = 3, later = 3;
    double wait = 120;
    const QStringList arguments = app.arguments().mid(1);
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        const QString value = arguments.value(i + 1);
        if (argument == QLatin1String("--busy") && ++i)
            busy = value.toInt();
        else if (argument == QLatin1String("--rounds") && ++i)
            rounds = value.toInt();
        else if (argument == QLatin1String("--later") && ++i)
            later = value.toInt();
        else if (argument == QLatin1String("--wait") && ++i)
            wait = value.toDouble();
        else
            programs.append(QFileInfo(argument).absoluteFilePath());
    }
    if (programs.isEmpty())
        programs.append(app.applicationDirPath() + QStringLiteral("/../App/parlo-formulas"));
    std::printf("first formula of a fresh parlo-formulas, %d busy loops, then %d later renders\n",
                busy, later);
    const BusyLoops loops(busy);
    QHash<QString, QStringList> firsts;
    for (int round = 1; round <= rounds; ++round) {
        // Each takes the first turn in every other round.
        QStringList order = programs;
        if (round % 2 == 0)
            std::reverse(order.begin(), order.end());
        for (const QString &program : order) {
            const double loadBefore = loadAverage();
            const Run run = timeChild(program, later, wait);
            print(round, program, loadBefore, run);
            firsts[program].append(run.answers.value(0));
        }
    }
    for (const QString &program : programs)
        std::printf("first pictures of %s: %s\n", qUtf8Printable(QDir::cleanPath(program)),
                    qUtf8Printable(firsts[program].join(QStringLiteral(", "))));
    return 0;
}
