#pragma once

// The Parlo service on this computer that belongs to this user. When the service address is the
// built-in one (Tessel::defaultServerURL names this computer and no other address is set), the
// application looks for its own service through the data folder ("service" in the application's
// data folder, 0700): the address file the service writes there and the owner's secret it keeps
// there. A service that answers at that address with the proof of the secret is ours (one run by
// hand on the same folder included); otherwise the application starts `parlo-service` itself
// (beside the `parlo` executable, or on PATH) on a port of the service's own choosing, and stops
// it when the application quits. Whatever else holds a port is never taken for ours and is sent
// nothing. The found service is published (BuiltInService) for every client of the service.
// The user's Gemini key reaches the started service over the pipe on its standard input. A
// changed address (the developer "Server" setting) is left alone. Main thread only.

#include "BuiltInService.h"

#include <QProcess>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>

class LocalServiceLauncher
{
public:
    // How long a started service may take to answer.
    static constexpr int startTimeoutMs = 5000;

    LocalServiceLauncher();
    ~LocalServiceLauncher(); // stops the service this launcher started, if any
    LocalServiceLauncher(const LocalServiceLauncher &) = delete;
    LocalServiceLauncher &operator=(const LocalServiceLauncher &) = delete;

    // Finds or starts the built-in service when `serverURL` is the built-in address, with `key`
    // handed to a service it starts; true when the address is served by a service that proved
    // it is ours afterwards (or is not the built-in one, so not ours to start).
    bool ensureRunning(const QUrl &serverURL, const std::optional<QString> &key = std::nullopt);
    // Hands a changed key (nothing: none) to the service this launcher started.
    void handOverKey(const std::optional<QString> &key);
    // The process id of the service this launcher started, or 0.
    qint64 processId() const;

    // This user's service at `folder`, when its address file names a service that proves the
    // owner's secret kept there within `timeoutMs`.
    static std::optional<BuiltInService::Endpoint> find(const QString &folder,
                                                        int timeoutMs = 1000);
    // Whether the service at `baseURL` proves `secret` (a challenge answered with its HMAC).
    static bool proves(const QUrl &baseURL, const QByteArray &secret, int timeoutMs = 1000);
    // Whether something accepts connections at the address's host and port.
    static bool answers(const QUrl &url, int timeoutMs = 250);
    // `parlo-service` beside this executable, else on PATH; empty when there is none.
    static QString executable();
    // The service's data folder: "service" in the application's data folder.
    static QString dataFolder();

private:
    std::unique_ptr<QProcess> m_process;
};
