// parlo-formulas itself, spoken to over its standard input and output: a page that stops or a
// render longer than its limit ends that render alone, a cancel or a first start meanwhile
// leaves the child drawing, a formula over the cap is refused, and the child's messages reach
// the log bounded.
#include "FormulaStandIn.h"

#include "Platform/MathImageClient.h"
#include "Platform/MathImageRenderer.h"
#include "Platform/RendererLogging.h"
#include "Support/AsyncTesting.h"
#include "Support/HeavyFormula.h"
#include "Tessel.h"

#include <QProcess>
#include <gtest/gtest.h>

using AsyncTesting::observe;
using AsyncTesting::runUntil;
using namespace FormulaTesting;

namespace {

using RenderError = MathImageRenderer::RenderError;

} // namespace

namespace {

// parlo-formulas spoken to directly over its standard input and output, with its messages kept.
class FormulaChild
{
public:
    explicit FormulaChild(const QStringList &arguments = {}, bool debugging = false)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (debugging)
            environment.insert(QStringLiteral("TESSEL_RENDER_DEBUG"), QStringLiteral("1"));
        m_process.setProcessEnvironment(environment);
        QObject::connect(&m_process, &QProcess::readyReadStandardError,
                         [this] { m_messages += m_process.readAllStandardError(); });
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            m_reader.add(m_process.readAllStandardOutput());
            while (std::optional<FormulaPictureWire::Answer> answer = m_reader.next())
                m_answers.push_back(std::move(*answer));
        });
        m_process.start(program, arguments);
        if (!m_process.waitForStarted(30000))
            ADD_FAILURE() << "parlo-formulas did not start";
    }
    ~FormulaChild()
    {
        m_process.kill();
        m_process.waitForFinished(30000);
    }

    void send(const QByteArray &line) { m_process.write(line); }
    void request(quint64 id, const QString &latex, bool display = false)
    {
        FormulaPictureWire::Request request;
        request.id = id;
        request.latex = latex;
        request.displayMode = display;
        send(FormulaPictureWire::requestLine(request));
    }
    // The answer to `id`, once it has come.
    const FormulaPictureWire::Answer *answer(quint64 id) const
    {
        for (const FormulaPictureWire::Answer &answer : m_answers)
            if (answer.id == id)
                return &answer;
        return nullptr;
    }
    const FormulaPictureWire::Answer *awaitAnswer(quint64 id) const
    {
        runUntil([&] { return answer(id) || !running(); }, renderWaitMs);
        return answer(id);
    }
    bool running() const { return m_process.state() == QProcess::Running; }
    const QByteArray &messages() const { return m_messages; }
    qint64 pid() const { return m_process.processId(); }

private:
    QProcess m_process;
    FormulaPictureWire::AnswerReader m_reader {Tessel::version()};
    std::vector<FormulaPictureWire::Answer> m_answers;
    QByteArray m_messages;
};

// A formula whose layout ends the page's process: braces nested deeper than the page can lay out.
QString pageStoppingFormula(int depth)
{
    QString latex = QStringLiteral("x");
    for (int level = 0; level < depth; ++level)
        latex = QStringLiteral("\\underbrace{") + latex + QStringLiteral("}_{%1}").arg(level);
    return latex;
}

} // namespace

// A page that dies ends its render at once with that reason, on a kept page as on a fresh one,
// and the next request is drawn by the same child.
TEST(MathImageClient, APageThatStopsEndsItsRenderAtOnce)
{
    for (const bool kept : {true, false}) {
        const auto clock = std::make_shared<VirtualClock>(); // the client's own limit never ends it
        MathImageClient client(program, clock);
        if (kept) {
            const auto warm = observe(client.render(QStringLiteral("x^2+1"), false, 15, 2));
            ASSERT_TRUE(runUntil([&] { return warm->ended; }, renderWaitMs));
            ASSERT_TRUE(warm->succeeded()) << qPrintable(warm->failureText());
        }
        const qint64 pid = client.processId();
        const auto stopped = observe(client.render(pageStoppingFormula(150), false, 15, 2));
        const auto next = observe(client.render(QStringLiteral("y^2"), false, 15, 2));
        ASSERT_TRUE(runUntil([&] { return next->ended; }, renderWaitMs)) << kept;
        EXPECT_TRUE(stopped->failedWith<RenderError>()) << kept;
        EXPECT_TRUE(stopped->failureText().contains(QLatin1String("the page stopped")))
            << kept << ": " << qPrintable(stopped->failureText());
        EXPECT_TRUE(next->succeeded()) << kept << ": " << qPrintable(next->failureText());
        if (kept) {
            EXPECT_EQ(client.processId(), pid);
        }
        EXPECT_EQ(client.failuresInARow(), 0) << "the child lived on";
    }
}

// A cancel while the page prints (the child says so when debugging) stops the render; the page
// outlives its print, and the child lives on to draw the next one.
TEST(MathImageClient, ACancelWhileThePagePrintsLeavesTheChildDrawing)
{
    // Time enough for the largest matrix on a loaded machine: only the cancel ends it.
    FormulaChild child({QStringLiteral("--render-limit"), QStringLiteral("600")}, true);
    quint64 id = 0;
    for (const int rows : {20, 30, 34}) {
        const qsizetype printedBefore = child.messages().count("formula page printing");
        child.request(++id, HeavyFormula::matrix(rows), true);
        ASSERT_TRUE(runUntil(
            [&] {
                return child.messages().count("formula page printing") > printedBefore
                    || child.answer(id) || !child.running();
            },
            5 * renderWaitMs))
            << rows;
        ASSERT_FALSE(child.answer(id)) << rows << " rows: answered before it printed";
        child.send(FormulaPictureWire::cancelLine(id));
        const FormulaPictureWire::Answer *cancelled = child.awaitAnswer(id);
        ASSERT_TRUE(cancelled) << rows << " rows: " << child.messages().right(2000).constData();
        child.request(++id, QStringLiteral("x^2"));
        const FormulaPictureWire::Answer *next = child.awaitAnswer(id);
        ASSERT_TRUE(next) << rows << " rows: " << child.messages().right(2000).constData();
        EXPECT_FALSE(next->failure) << qPrintable(next->reason);
        EXPECT_TRUE(child.running()) << rows;
    }
}

// The child ends a render that takes longer than its limit with that reason, and serves the
// requests after it.
TEST(MathImageClient, TheChildEndsARenderLongerThanItsLimit)
{
    FormulaChild child({QStringLiteral("--render-limit"), QStringLiteral("0.001")});
    child.request(1, HeavyFormula::matrix(), true);
    child.request(2, QStringLiteral("x^2"));
    for (const quint64 id : {1u, 2u}) {
        const FormulaPictureWire::Answer *answer = child.awaitAnswer(id);
        ASSERT_TRUE(answer) << id;
        EXPECT_EQ(answer->failure, FormulaPictureWire::Failure::renderFailed) << id;
        EXPECT_TRUE(answer->reason.contains(QLatin1String("took longer than 0.001 s")))
            << qPrintable(answer->reason);
    }
    EXPECT_TRUE(child.running());
}

// The child makes its page ready before it names its version; a request cancelled meanwhile is
// answered as cancelled, and the next one is drawn on that same page, in the same web process.
TEST(MathImageClient, TheChildsFirstStartOutlivesARequestCancelledMeanwhile)
{
    FormulaChild child({}, true);
    child.request(1, QStringLiteral("x^2"));
    child.send(FormulaPictureWire::cancelLine(1));
    const FormulaPictureWire::Answer *cancelled = child.awaitAnswer(1);
    ASSERT_TRUE(cancelled) << child.messages().right(2000).constData();
    EXPECT_EQ(cancelled->failure, FormulaPictureWire::Failure::cancelled);
    EXPECT_EQ(child.messages().count("formula page ready"), 1);

    child.request(2, QStringLiteral("y^2"));
    const FormulaPictureWire::Answer *drawn = child.awaitAnswer(2);
    ASSERT_TRUE(drawn) << child.messages().right(2000).constData();
    EXPECT_FALSE(drawn->failure) << qPrintable(drawn->reason);
    EXPECT_EQ(child.messages().count("formula page made"), 1);
}

// A formula longer than the cap is refused by the client before it is sent, and by the child
// when it comes over the wire; the longest allowed is drawn.
TEST(MathImageClient, AFormulaLongerThanTheCapIsRefused)
{
    const QString tooLong(MathImageRenderer::maxLatexLength + 1, u'x');
    MathImageClient client(program, std::make_shared<VirtualClock>());
    const auto refused = observe(client.render(tooLong, false, 15, 2));
    ASSERT_TRUE(runUntil([&] { return refused->ended; }));
    EXPECT_TRUE(refused->failureText().contains(
        QStringLiteral("longer than the %1 characters").arg(MathImageRenderer::maxLatexLength)))
        << qPrintable(refused->failureText());
    EXPECT_EQ(client.processId(), 0);

    // Time enough for the matrix on a loaded machine.
    FormulaChild child({QStringLiteral("--render-limit"), QStringLiteral("600")});
    child.request(1, tooLong);
    const FormulaPictureWire::Answer *answer = child.awaitAnswer(1);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->failure, FormulaPictureWire::Failure::renderFailed);
    EXPECT_TRUE(answer->reason.contains(
        QStringLiteral("longer than the %1 characters").arg(MathImageRenderer::maxLatexLength)))
        << qPrintable(answer->reason);

    // The heaviest kind of formula as long as allowed.
    int rows = 1;
    while (HeavyFormula::matrix(rows + 1).size() <= MathImageRenderer::maxLatexLength)
        ++rows;
    child.request(2, HeavyFormula::matrix(rows), true);
    const FormulaPictureWire::Answer *drawn = child.awaitAnswer(2);
    ASSERT_TRUE(drawn);
    EXPECT_FALSE(drawn->failure) << qPrintable(drawn->reason);
    EXPECT_TRUE(child.running());
}

namespace {

// The lines logged by the client of the child's messages.
struct LogCapture
{
    LogCapture()
    {
        lines().clear();
        m_previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &, const QString &message) {
                if (message.startsWith(QLatin1String("parlo-formulas")))
                    lines().push_back(message);
            });
    }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    static std::vector<QString> &lines()
    {
        static std::vector<QString> kept;
        return kept;
    }
    static qsizetype count(const QString &text)
    {
        return std::count_if(lines().begin(), lines().end(),
                             [&](const QString &line) { return line.contains(text); });
    }

private:
    QtMessageHandler m_previous;
};

} // namespace

// A child that writes without end reaches the log at most so many lines a second and so many
// in all, with lines that say how many were left out.
TEST(MathImageClient, AFloodOfChildMessagesReachesTheLogBounded)
{
    using Budget = RendererLogging::MessageBudget;
    const LogCapture log;
    const StandIn flood("exec yes 'flood line' >&2");
    const auto clock = std::make_shared<VirtualClock>();
    MathImageClient client(flood.path(), clock);
    const auto outcome = observe(client.render(QStringLiteral("x^2"), false, 15, 2));
    const QString flooded = QStringLiteral("parlo-formulas: flood line");
    const QString leftOut = QStringLiteral("message lines were left out");

    // A second's worth, then only counted until the next second.
    ASSERT_TRUE(runUntil([&] { return log.count(flooded) == Budget::defaultPerSecond; }, 30000));
    const qint64 pid = client.processId();
    for (int second = 1; log.count(flooded) < Budget::defaultTotal; ++second) {
        ASSERT_LT(second, 2 * Budget::defaultTotal / Budget::defaultPerSecond);
        clock->advance(1);
        const qsizetype expected = std::min<qsizetype>(
            qsizetype(second + 1) * Budget::defaultPerSecond, Budget::defaultTotal);
        ASSERT_TRUE(runUntil([&] { return log.count(flooded) == expected; }, 30000)) << second;
        EXPECT_EQ(log.count(leftOut), second) << "one line for the lines of each second";
    }
    // The total reached: nothing more from this child until it ends, then how many were left.
    const qsizetype notes = log.count(leftOut);
    ASSERT_TRUE(client.isChildReady());
    clock->advance(5);
    QCoreApplication::processEvents();
    clock->advance(MathImageClient::answerLimitSeconds);
    ASSERT_TRUE(runUntil([&] { return outcome->ended && processGone(pid); }, 30000));
    EXPECT_EQ(log.count(flooded), Budget::defaultTotal);
    ASSERT_EQ(log.count(leftOut), notes + 1);
    EXPECT_LE(log.lines().size(), size_t(Budget::defaultTotal + notes + 3));
}
