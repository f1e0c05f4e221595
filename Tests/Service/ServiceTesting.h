#pragma once

// What the service's tests share: the real service in this process (on a virtual clock, in a
// temporary data folder, on any free port of 127.0.0.1), the same on a thread of its own for
// tests of concurrent writers, the parlo-service program as a child process, plain HTTP calls
// that wait for their answer, raw connections for the HTTP layer's bounds, sign-in through the
// endpoints, a private PostgreSQL cluster, and a small SMTP sink on 127.0.0.1.

#include "ParloService.h"
#include "ServiceConfig.h"
#include "ServiceStore.h"

#include <QByteArray>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

class QProcess;

namespace ServiceTesting {

using Json = nlohmann::json;

struct Answer
{
    int status = 0; // 0: no HTTP answer
    QByteArray body;
    QByteArray retryAfter; // the Retry-After header, when given
    Json json() const; // null when the body is not JSON
    // A refusal body {"error": text, "message": text} with that code.
    bool refusal(const char *code) const;
};

// The owner's proof for a request to `url`, when it is a service of this process that admits
// its owner only; empty otherwise.
QByteArray ownerProof(const QString &url);
// The same, made as at `seconds` since 1970 (an expired one when far from now).
QByteArray ownerProofAt(const QString &url, qint64 seconds);

// One request, waited for (15 s at most): `body` goes as JSON, `token` as a bearer token, and the
// owner's proof when the service is one of this process's.
Answer call(QNetworkAccessManager &network, const QByteArray &method, const QString &url,
            const std::optional<QString> &token = std::nullopt,
            const std::optional<QByteArray> &body = std::nullopt);

// Signs in to the service at `base` ("http://127.0.0.1:PORT/") by the code it hands back (one on
// loopback that mails nothing); the token, or empty.
QString signInAt(QNetworkAccessManager &network, const QString &base, const QString &email);

// `request` as it stands, waited for until it finishes (bound it with a transfer time-out).
Answer send(QNetworkAccessManager &network, const QNetworkRequest &request,
            const QByteArray &method, const std::optional<QByteArray> &body = std::nullopt);

// The parlo-service program of this build.
QString serviceExecutable();

// The socket a started service program says it listens on, read from its first line (30 s at
// most); empty when it ended or said something else. What it printed is kept in `output`.
QString listeningSocket(QProcess &process, QByteArray &output);

// A virtual clock in milliseconds, starting at 2026-03-07 12:00 UTC.
struct VirtualClock
{
    std::shared_ptr<std::atomic<qint64>> now = std::make_shared<std::atomic<qint64>>(1772884800000);
    ParloService::Clock clock() const
    {
        return [now = now] { return now->load(); };
    }
    void advance(qint64 ms) { *now += ms; }
};

// A configuration for tests: any free port on 127.0.0.1, data in `folder` (empty: a temporary
// folder of the service's), limits on code requests high enough for many sign-ins.
ServiceConfig testConfig(const QString &folder);

// The service in this process on the virtual clock.
class LocalService
{
public:
    explicit LocalService(ServiceConfig config = testConfig({}));
    ~LocalService();
    bool started() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }
    QString url(const QString &path) const; // e.g. "v1/me"
    ParloService &service() { return *m_service; }
    ServiceStore &store() { return m_service->store(); }
    VirtualClock clock;
    QNetworkAccessManager network;

    Answer call(const QByteArray &method, const QString &path,
                const std::optional<QString> &token = std::nullopt,
                const std::optional<QByteArray> &body = std::nullopt);
    // The code handed back for `email` (the service is on loopback without mail).
    QString askCode(const QString &email);
    // Signs in by code; the token, or empty on failure.
    QString signIn(const QString &email);

private:
    QTemporaryDir m_folder;
    std::unique_ptr<ParloService> m_service;
    QString m_error;
};

// The service on a thread of its own (real clock); stopped with the object.
class ThreadedService
{
public:
    explicit ThreadedService(ServiceConfig config);
    ~ThreadedService();
    bool started() const { return m_port != 0; }
    QString error() const { return m_error; }
    quint16 port() const { return m_port; }
    QString url(const QString &path) const;

private:
    QThread m_thread;
    quint16 m_port = 0;
    QString m_error;
};

// The parlo-service program of this build (or `program`) as a child process, on any free port
// of 127.0.0.1 with its data in `folder`; started() once it said which port it listens on.
class ServiceProcess
{
public:
    explicit ServiceProcess(const QString &folder, const QStringList &extraArguments = {},
                            const QString &program = {});
    ~ServiceProcess();
    bool started() const { return m_port != 0; }
    QString output() const { return m_output; }
    quint16 port() const { return m_port; }
    qint64 pid() const { return m_process.processId(); }
    QString url(const QString &path) const;
    // Sends SIGTERM and waits (30 s at most); the exit code, or -1 when it did not end normally.
    int terminate();
    // Peak and present resident memory of the process, in bytes (0 when unknown).
    qint64 peakResidentBytes() const;
    qint64 residentBytes() const;

private:
    QProcess m_process;
    QString m_output;
    quint16 m_port = 0;
};

// A plain TCP connection to 127.0.0.1 (from `source`, another loopback address, when given),
// or to a Unix socket, for what an HTTP client library would not send. Every wait is bounded by
// `ms`.
class RawConnection
{
public:
    explicit RawConnection(quint16 port, const QByteArray &source = {}, int receiveBuffer = 0);
    // To the Unix socket at `path` (requests go as they are: no proof is added).
    static std::unique_ptr<RawConnection> toSocket(const QByteArray &path);
    ~RawConnection();
    RawConnection(const RawConnection &) = delete;
    RawConnection &operator=(const RawConnection &) = delete;
    bool connected() const { return m_fd >= 0; }
    // Sends all of `data`, each HTTP/1.1 request line followed by a fresh owner's proof when the
    // service is one of this process's; false when the peer closed or it could not within `ms`.
    bool send(const QByteArray &data, int ms = 15000);
    // Sends `data` as it is.
    bool sendExactly(const QByteArray &data, int ms = 15000);
    // Tells the peer that nothing more comes (half-closes the connection).
    void finishSending();
    // The next whole answer (head and Content-Length body), or what came before the peer closed.
    QByteArray readAnswer(int ms = 15000);
    // Whether the peer closed the connection within `ms` (what it sent meanwhile is kept).
    bool closedByPeer(int ms);
    // Whether some of an answer arrived within `ms` (kept for readAnswer).
    bool answerStarted(int ms);

private:
    RawConnection() = default;
    int m_fd = -1;
    quint16 m_port = 0;
    QByteArray m_buffer;
};

// The status code of a raw answer (0: none), and its body.
int statusOf(const QByteArray &answer);
QByteArray bodyOf(const QByteArray &answer);
// Resident memory of a process (this one by default), from /proc: "VmHWM" or "VmRSS".
qint64 residentBytes(qint64 pid = 0, const char *field = "VmRSS");

// A fresh database on the private PostgreSQL cluster: the address exported by the headless
// test script (PARLO_TEST_POSTGRES), else a cluster this process starts (initdb and pg_ctl under
// a non-root user in a temporary folder) and stops at exit. Empty, with `why` set, when the
// PostgreSQL server programs are missing.
QString freshPostgresDatabase(QString &why);

// A self-signed certificate for 127.0.0.1 and its key, written into `folder` by openssl.
struct TestCertificate
{
    QString certificate;
    QString key;
    QString problem; // why none was made; empty once made
    bool missingTool = false; // openssl is not installed
};
TestCertificate makeTestCertificate(const QString &folder);

// An SMTP server on 127.0.0.1 that accepts every message and keeps it.
class SmtpSink
{
public:
    SmtpSink();
    quint16 port() const { return m_server.serverPort(); }
    struct Mail
    {
        QByteArray from;
        std::vector<QByteArray> to;
        QByteArray data;
    };
    std::vector<Mail> mails;
    bool sawStartTLS = false;
    bool refuse = false; // refuse every recipient (a mail server that takes no mail)

private:
    QTcpServer m_server;
};

// Waits on the event loop until `done` or `ms` pass.
bool waitUntil(const std::function<bool()> &done, int ms = 10000);

// Connects to the Unix socket at `path`; the descriptor, or -1.
int connectToSocket(const QByteArray &path);
// Sends `data` on the open connection `fd` and reads the answer until the service closes (10 s
// at most); the connection stays `fd`'s owner's to close.
QByteArray exchangeOn(int fd, const QByteArray &data);
// One request over the Unix socket at `path`, its whole answer read until the service closes
// (10 s at most); empty when it cannot connect.
QByteArray exchangeOverSocket(const QByteArray &path, const QByteArray &request);
// A whole HTTP request to the built-in service with a fresh owner proof made from `secret`.
QByteArray ownerHttpRequest(const QByteArray &secret, const QByteArray &method,
                            const QByteArray &path, const QByteArray &body = {},
                            const QByteArray &token = {});

// The service program as the application starts it: no address, so on its own socket in a
// private runtime folder; killed with the object.
class SocketService
{
public:
    explicit SocketService(const QStringList &extraArguments = {});
    ~SocketService();
    bool started() const { return !socketPath.isEmpty() && secret.size() == 64; }
    QByteArray path() const { return QFile::encodeName(socketPath); }

    QTemporaryDir runtime;
    QTemporaryDir data;
    QProcess process;
    QByteArray output;
    QString socketPath;
    QByteArray secret;
};

// {"email": email}
QByteArray emailBody(const char *email);
// Signs in over the socket of `service`; the token, or empty.
QByteArray signInOverSocket(const SocketService &service, const char *email);

// A file the service must refuse to read, made at `path` by `make`, and a part of the sentence
// that refuses it.
struct UnreadableFile
{
    const char *name;
    std::function<bool(const QString &)> make;
    const char *says;
};
// A FIFO, a folder, a symlink loop and a 1 GB sparse file.
std::vector<UnreadableFile> unreadableFiles();

} // namespace ServiceTesting

// In a test body: a fresh database as above, named `database`. The test is skipped when the
// PostgreSQL server programs are missing and fails for any other reason.
#define PARLO_FRESH_POSTGRES(database)                                                             \
    QString database##Why;                                                                         \
    const QString database = ServiceTesting::freshPostgresDatabase(database##Why);                 \
    if (database.isEmpty()) {                                                                      \
        if (database##Why.contains(QStringLiteral("programs are missing")))                        \
            GTEST_SKIP() << database##Why.toStdString();                                           \
        FAIL() << database##Why.toStdString();                                                     \
    }

// In a test body: a certificate as above, named `made`, in `folder`. The test is skipped when
// openssl is missing and fails for any other reason.
#define PARLO_TEST_CERTIFICATE(made, folder)                                                       \
    const ServiceTesting::TestCertificate made = ServiceTesting::makeTestCertificate(folder);      \
    if (made.missingTool)                                                                          \
        GTEST_SKIP() << "openssl is missing to make a test certificate";                           \
    ASSERT_TRUE(made.problem.isEmpty()) << made.problem.toStdString()
