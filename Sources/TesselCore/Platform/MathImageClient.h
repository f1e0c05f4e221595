#pragma once

// Formula images drawn in a child process, parlo-formulas, which runs MathImageRenderer: Qt
// WebEngine never starts in the application, and its main thread never decodes a picture or
// waits for one. Renders go to the child one at a time, in order; each has a hard time limit,
// after which the child is killed. A child names its version once its web engine has started,
// which on a busy machine takes a minute or more: until then it is held to the start's limit
// instead, and the render it was sent meanwhile to the answer's limit from then on. A child that
// ends fails only the render it was drawing; the next render starts another one, after a pause that
// grows with each failure in a row.

#include "Platform/FormulaPictureWire.h"
#include "Platform/MathImageRenderer.h"
#include "Platform/RendererLogging.h"
#include "Support/AsyncCancel.h"
#include "Support/AsyncClock.h"
#include "Support/AsyncTurn.h"

#include <QPromise>
#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <vector>

class QProcess;

class MathImageClient
{
public:
    using Image = MathImageRenderer::Image;
    using Look = MathImageRenderer::Look;
    using RenderError = MathImageRenderer::RenderError;

    // The child's executable, beside this one (nowhere else); it names its version first, and
    // a child of another version is not spoken to.
    static inline const QString programName = QStringLiteral("parlo-formulas");
    // The longest a render may take in the child, the first start of its web engine included;
    // the child ends a render itself well before (FormulaPictureWire::renderLimitSeconds).
    static constexpr double answerLimitSeconds = 60;
    // The longest a child may take to name its version, counted from its start.
    static constexpr double startLimitSeconds = FormulaPictureWire::startLimitSeconds;
    // The pause before a child is started again after a failure, doubled for each further
    // failure in a row, up to the longest.
    static constexpr double firstRestartPauseSeconds = 0.5;
    static constexpr double longestRestartPauseSeconds = 30;

    // `program` empty: programName beside this executable, looked up at each start.
    explicit MathImageClient(QString program = {}, std::shared_ptr<Clock> clock = Clock::real(),
                             double answerLimit = answerLimitSeconds,
                             double startLimit = startLimitSeconds);
    ~MathImageClient(); // kills a child that still runs
    MathImageClient(const MathImageClient &) = delete;
    MathImageClient &operator=(const MathImageClient &) = delete;

    // The application's client; it lives until the process ends.
    static MathImageClient &shared();
    // The program the shared client starts instead of the one beside this executable (the
    // tests' and benchmarks' executables are not beside it). Call before its first render.
    static void useProgram(const QString &program);
    // Ends the shared client's child, when there is one: its input is closed and it quits.
    static void releaseShared();

    // Main thread only; the client must outlive its renders. Fails with RenderError (also when
    // the child cannot start, ends, answers out of its bounds or not in time),
    // MathImageRenderer::LoadError, or Cancelled when `cancel` fires (at once; the child is
    // told to stop, and the next render waits for it).
    QCoro::Task<Image> render(QString latex, bool displayMode, double fontSize, double scale,
                              CancelToken cancel = {});
    QCoro::Task<Image> render(QString latex, bool displayMode, double fontSize, double scale,
                              Look look, CancelToken cancel = {});

    // True while a render waits for its turn or the child's answer.
    bool isBusy() const { return m_turn.taken() || m_turn.anyWaiting(); }
    // True while a request is with the child.
    bool isAnswerPending() const { return m_inFlight.has_value(); }
    // The child's process id while it runs, else 0.
    qint64 processId() const;
    // True once the running child has named this version: its web engine has started.
    bool isChildReady() const { return m_process && m_reader.greeted(); }
    // Failures in a row (ends, kills, refused answers); a good answer sets it back to 0.
    int failuresInARow() const { return m_failures; }

private:
    using Answer = FormulaPictureWire::Answer;
    struct InFlight
    {
        quint64 id = 0;
        std::shared_ptr<QPromise<Answer>> answer;
    };

    void start();
    void stop();
    // The time limit of the render with the child: its start's while it has not named its
    // version, then the answer's.
    void armLimit();
    void readAnswers();
    void readMessages();
    void noteDroppedMessages();
    // Why a child is dropped: it ended on its own (its render may be tried on the next one), or
    // it was refused (out of bounds, out of time).
    enum class Loss { ended, refused };
    // Kills the child and fails the render it was drawing with `reason`.
    void dropChild(const QString &reason, Loss loss = Loss::refused);
    void answered(Answer answer);
    void failInFlight(std::exception_ptr error);

    QString m_program;
    std::shared_ptr<Clock> m_clock;
    double m_answerLimit;
    double m_startLimit;
    double m_startedAt = 0; // the child's start, on m_clock
    std::unique_ptr<QProcess> m_process;
    FormulaPictureWire::AnswerReader m_reader;
    QByteArray m_messages; // the child's standard error, up to its next line feed
    RendererLogging::MessageBudget m_budget;
    quint64 m_lastId = 0;
    std::optional<InFlight> m_inFlight;
    std::unique_ptr<ClockTimer> m_limit;
    AsyncTurn m_turn;
    int m_failures = 0;
    double m_restartAt = 0; // on m_clock
    QString m_lastReason; // why the last child ended or did not start
};
