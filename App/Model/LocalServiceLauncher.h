#pragma once

// The Parlo service on this computer that belongs to this user. When the service address is the
// built-in one (Tessel::defaultServerURL names this computer and no other address is set), the
// application looks for its own service on the Unix socket that belongs to the data folder
// ("service" in the application's data folder, 0700; the socket in $XDG_RUNTIME_DIR/parlo,
// 0700), proven by the owner's secret kept in the folder (one run by hand on the same folder is
// found so too). Otherwise it starts `parlo-service` itself (beside the `parlo` executable, or on
// PATH) and takes the socket from the first line the child writes on its pipe, never from a
// file. It watches the service it started: one that ends unexpectedly is started again, with a
// growing pause between tries, and the reason is published (BuiltInService::setProblem) for the
// windows that show the formatter's and the account's status. The service is stopped when the
// application quits. The user's Gemini key reaches it over the pipe on its standard input. A
// changed address (the developer "Server" setting) is left alone.
//
// A busy machine only delays the service: a start that has not said where it listens within its
// time limit is ended and started again at once with twice the limit, without a word to the
// user, up to the longest limit; only a service silent for that long is given up with a reason.
//
// Nothing here waits on the main thread: the child is followed through its signals, the socket
// is proven on a worker thread, and the start's time limit and the pauses run on the clock.
// Dictation goes on meanwhile (as plain text until the service is found). Main thread only.

#include "BuiltInService.h"
#include "Support/Async.h"

#include <QObject>
#include <QProcess>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class LocalServiceLauncher
{
public:
    // How long a started service may take to say where it listens: the first start's limit,
    // doubled for each start in a row that did not say it in time, up to the longest. A
    // service that says it sets the limit back to the first.
    static constexpr int startTimeoutMs = 5000;
    static constexpr int longestStartTimeoutMs = 80000;
    // How long a service's socket may take to prove it is ours.
    static constexpr int proofTimeoutMs = 1000;
    // Pauses before starting again a service that ended: the first try at once, then doubling
    // up to the last.
    static constexpr int firstPauseMs = 250;
    static constexpr int longestPauseMs = 30000;
    // Ends in a row after which the user is told.
    static constexpr int endsBeforeTelling = 3;

    // Where the launcher is: not asked, finding or starting the service, the service found
    // (or the address is not the built-in one), or down (the problem says why; it may be tried
    // again after a pause).
    enum class Stage { idle, starting, running, down };

    explicit LocalServiceLauncher(std::shared_ptr<Clock> clock = Clock::real());
    ~LocalServiceLauncher(); // stops the service this launcher started, if any
    LocalServiceLauncher(const LocalServiceLauncher &) = delete;
    LocalServiceLauncher &operator=(const LocalServiceLauncher &) = delete;

    // Finds or starts the built-in service when `serverURL` is the built-in address, with `key`
    // handed to a service it starts. Returns at once: the service is published once it proved
    // it is ours, and `problemChanged` is called then as after every change of the problem.
    void ensureRunning(const QUrl &serverURL, const std::optional<QString> &key = std::nullopt);
    Stage stage() const { return m_stage; }
    // Hands a changed key (nothing: none) to the service this launcher started, and to the ones
    // it starts again later.
    void handOverKey(const std::optional<QString> &key);
    // The process id of the service this launcher started, or 0.
    qint64 processId() const;
    // How many times this launcher started the service.
    quint64 starts() const { return m_attempt; }
    // The time limit of the start under way, or of the next one.
    int startLimitMs() const { return m_startLimitMs; }
    // Called after the published problem or the published service changed (a sentence, none
    // once the service is back).
    std::function<void()> problemChanged;

    // This user's service at `folder`, when its socket answers with the proof of the owner's
    // secret kept there within `timeoutMs`; `problem`, when given, says why not. Blocks: call
    // it off the main thread in the application.
    static std::optional<BuiltInService::Endpoint>
    find(const QString &folder, int timeoutMs = proofTimeoutMs, QString *problem = nullptr);
    // Whether the service on the socket at `socketPath` proves `secret` (a challenge answered
    // with its HMAC over the socket's address). Blocks as find does.
    static bool proves(const QString &socketPath, const QByteArray &secret,
                       int timeoutMs = proofTimeoutMs);
    // `parlo-service` beside this executable, else on PATH; empty when there is none.
    static QString executable();
    // The service's data folder: "service" in the application's data folder.
    static QString dataFolder();
    // How the pause before the next try is said: "at once", "in 0.5 s", "in 30 s".
    static QString pauseText(int pauseMs);

private:
    struct Found
    {
        std::optional<BuiltInService::Endpoint> endpoint;
        QString problem;
    };
    // The look-ups run on a worker thread; coroutines take their state as parameters.
    static QCoro::Task<Found> findAway(QString folder, CancelToken token);
    static QCoro::Task<> lookThenStart(LocalServiceLauncher *self, CancelToken token);
    static QCoro::Task<> proveStarted(LocalServiceLauncher *self, QString folder,
                                      CancelToken token);
    static QCoro::Task<> findOrRetry(LocalServiceLauncher *self, int pauseMs, QString sentence,
                                     CancelToken token);

    void start();
    void started();
    void readFirstLine();
    void notStarted(const QString &reason);
    void startTimedOut();
    void ended(int exitCode, QProcess::ExitStatus status);
    void retryAfter(int pauseMs, const QString &sentence);
    std::function<void()> later(std::function<void()> work);
    void tell(const QString &sentence);
    void publish(const BuiltInService::Endpoint &endpoint);
    void setStage(Stage stage);
    void takeErrors();
    void writeKey();

    std::shared_ptr<Clock> m_clock;
    QObject m_context;
    std::unique_ptr<QProcess> m_process;
    std::optional<QString> m_key;
    QByteArray m_said; // what the service started last wrote on its standard output
    QByteArray m_errors; // the end of the service's standard error
    QString m_lastReason; // why the last start did not take, when the service did not say
    quint64 m_attempt = 0; // the starts so far
    int m_endsInARow = 0;
    int m_startLimitMs = startTimeoutMs;
    bool m_slowStart = false; // the start under way was ended for its time limit, to try again
    double m_startedAt = 0;
    bool m_watching = false;
    Stage m_stage = Stage::idle;
    Job m_work; // the look-up at first, then the proof of each start
    std::unique_ptr<ClockTimer> m_timer; // the start's time limit, or the pause before a try
};
