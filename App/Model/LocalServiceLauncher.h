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
// changed address (the developer "Server" setting) is left alone. Main thread only.

#include "BuiltInService.h"

#include <QObject>
#include <QProcess>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class LocalServiceLauncher
{
public:
    // How long a started service may take to answer.
    static constexpr int startTimeoutMs = 5000;
    // Pauses before starting again a service that ended: the first try at once, then doubling
    // up to the last.
    static constexpr int firstPauseMs = 250;
    static constexpr int longestPauseMs = 30000;
    // Ends in a row after which the user is told.
    static constexpr int endsBeforeTelling = 3;

    LocalServiceLauncher();
    ~LocalServiceLauncher(); // stops the service this launcher started, if any
    LocalServiceLauncher(const LocalServiceLauncher &) = delete;
    LocalServiceLauncher &operator=(const LocalServiceLauncher &) = delete;

    // Finds or starts the built-in service when `serverURL` is the built-in address, with `key`
    // handed to a service it starts; true when the address is served by a service that proved
    // it is ours afterwards (or is not the built-in one, so not ours to start).
    bool ensureRunning(const QUrl &serverURL, const std::optional<QString> &key = std::nullopt);
    // Hands a changed key (nothing: none) to the service this launcher started, and to the ones
    // it starts again later.
    void handOverKey(const std::optional<QString> &key);
    // The process id of the service this launcher started, or 0.
    qint64 processId() const;
    // Called after the published problem changed (a sentence, or none once the service is back).
    std::function<void()> problemChanged;

    // This user's service at `folder`, when its socket answers with the proof of the owner's
    // secret kept there within `timeoutMs`; `problem`, when given, says why not.
    static std::optional<BuiltInService::Endpoint> find(const QString &folder, int timeoutMs = 1000,
                                                        QString *problem = nullptr);
    // Whether the service on the socket at `socketPath` proves `secret` (a challenge answered
    // with its HMAC over the socket's address).
    static bool proves(const QString &socketPath, const QByteArray &secret, int timeoutMs = 1000);
    // `parlo-service` beside this executable, else on PATH; empty when there is none.
    static QString executable();
    // The service's data folder: "service" in the application's data folder.
    static QString dataFolder();

private:
    bool start();
    bool startWatched();
    void ended(int exitCode, QProcess::ExitStatus status);
    void tell(const QString &sentence);
    void takeErrors();

    QObject m_context;
    std::unique_ptr<QProcess> m_process;
    std::optional<QString> m_key;
    QByteArray m_errors; // the end of the service's standard error
    QString m_lastReason; // why the last start did not take, when the service did not say
    int m_endsInARow = 0;
    qint64 m_startedAt = 0;
    bool m_watching = false;
};
