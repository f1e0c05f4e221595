/*
 * Runs the real service for a test in one of four forms and sends it requests that carry the
 * owner's proof: in the test's own thread, on a second thread, as a child process on a port, or as
 * a child process on a Unix socket. The three that listen on a port record the service's owner
 * secret under that port once it is up, and call() finds it again through the port in the URL. The
 * socket form keeps its secret in the object, and ownerHttpRequest() writes the request text from
 * it. HTTP calls and the mail sink run on the Qt event loop of the calling thread, so a test has
 * to keep that loop turning through send() or waitUntil().
 */
#include "ServiceTesting.h"

#include "OwnerGuard.h"
#include "ServiceSecrets.h"
#include "Shared/OwnerProof.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpSocket>
#include <csignal>
#include <map>
#include <mutex>
#include <semaphore>
#include <sys/stat.h>
#include <unistd.h>

namespace ServiceTesting {

namespace {

// The owners' secrets of the services of this process, by port: the tests' requests carry the
// owner's proof, as the application's do.
std::mutex secretsGuard;
// Entries are not removed when a service stops; a later service that gets the same port replaces
// the secret stored there.
std::map<int, QByteArray> secrets;

void rememberSecret(int port, const QByteArray &secret)
{
    // ThreadedService calls this from the service's thread while tests may be looking up secrets
    // on theirs, hence the lock.
    const std::lock_guard lock(secretsGuard);
    // An empty secret adds no entry, and a port without an entry gets no proof header.
    if (!secret.isEmpty())
        secrets[port] = secret;
}

} // namespace

QString serviceExecutable()
{
    return QStringLiteral(PARLO_SERVICE_EXECUTABLE);
}

QString listeningSocket(QProcess &process, QByteArray &output)
{
    const QDeadlineTimer deadline(30000);
    // Ends at the first newline, when the program exits, or after 30 s. The short waits let the
    // loop notice an exit soon, and appending joins a line that arrives in pieces.
    while (!deadline.hasExpired() && process.state() != QProcess::NotRunning
           && !output.contains('\n')) {
        process.waitForReadyRead(100);
        output += process.readAllStandardOutput();
    }
    // The path runs up to the first white space, so "listening on unix:/run/x/s.sock" followed by
    // a newline gives "/run/x/s.sock".
    const auto match = QRegularExpression(QStringLiteral("listening on unix:(\\S+)"))
                           .match(QString::fromUtf8(output));
    return match.hasMatch() ? match.captured(1) : QString();
}

QByteArray ownerProof(const QString &url)
{
    return ownerProofAt(url, QDateTime::currentSecsSinceEpoch());
}

QByteArray ownerProofAt(const QString &url, qint64 seconds)
{
    QByteArray secret;
    {
        // The lock covers only the lookup; the proof is computed from a copy after it is released.
        const std::lock_guard lock(secretsGuard);
        // QUrl::port() is -1 for a URL that names no port, which matches no entry and so gives an
        // empty proof.
        const auto found = secrets.find(QUrl(url).port());
        if (found == secrets.end())
            return {};
        secret = found->second;
    }
    // The 16 random bytes become 32 hex digits, so two proofs made in the same second still
    // differ.
    return OwnerProof::requestProof(secret, seconds, ServiceSecrets::randomBytes(16).toHex());
}

Json Answer::json() const
{
    // Exceptions are turned off here: a body that does not parse comes back as a discarded value,
    // which is turned into null so that callers can ask contains() without a throw.
    const Json parsed = Json::parse(body.toStdString(), nullptr, false);
    return parsed.is_discarded() ? Json() : parsed;
}

bool Answer::refusal(const char *code) const
{
    // The order matters: operator[] on a const object needs the key to exist, and
    // get<std::string>() throws on another type, so contains() and is_string() come first. Further
    // fields beside the two are accepted.
    const Json j = json();
    return j.is_object() && j.size() >= 2 && j.contains("error") && j["error"].is_string()
        && j.contains("message") && j["message"].is_string()
        && !j["message"].get<std::string>().empty() && j["error"].get<std::string>() == code;
}

Answer call(QNetworkAccessManager &network, const QByteArray &method, const QString &url,
            const std::optional<QString> &token, const std::optional<QByteArray> &body)
{
    QNetworkRequest request {QUrl(url)};
    // send() waits without a limit of its own; this time-out is what makes a stalled reply finish.
    request.setTransferTimeout(15000);
    if (const QByteArray proof = ownerProof(url); !proof.isEmpty())
        request.setRawHeader("Parlo-Owner", proof);
    // No value means no header at all, while an empty string still sends "Bearer " with nothing
    // after it, so a test can try both cases.
    if (token)
        request.setRawHeader("Authorization", "Bearer " + token->toUtf8());
    if (body)
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/json"));
    return send(network, request, method, body);
}

Answer send(QNetworkAccessManager &network, const QNetworkRequest &request,
            const QByteArray &method, const std::optional<QByteArray> &body)
{
    QNetworkReply *reply = body ? network.sendCustomRequest(request, method, *body)
                                : network.sendCustomRequest(request, method);
    // A nested event loop rather than a blocking wait: LocalService lives in this same thread and
    // can only answer while events are being processed.
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    Answer answer;
    // Without an HTTP answer the attribute is an invalid QVariant, which converts to 0.
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = reply->readAll();
    answer.retryAfter = reply->rawHeader("Retry-After");
    reply->deleteLater();
    return answer;
}

ServiceConfig testConfig(const QString &folder)
{
    ServiceConfig config;
    // Port 0 lets the system pick a free port, so services running side by side do not collide;
    // the real number is read from the service after it starts.
    config.port = 0;
    config.dataFolder = folder;
    config.codesPerEmailPerHour = 1000;
    config.codesPerAddressPerHour = 100000;
    return config;
}

LocalService::LocalService(ServiceConfig config)
{
    // m_folder is declared before m_service and is therefore destroyed after it, so the data
    // folder outlasts the service that uses it.
    if (config.dataFolder.isEmpty())
        config.dataFolder = m_folder.path();
    // The default port is taken to mean that no port was chosen, and is swapped for a free one.
    if (config.port == ServiceConfig::localPort)
        config.port = 0;
    // The function passed here shares its atomic counter with `clock`, so clock.advance() in a
    // test moves the service's time at once.
    m_service = std::make_unique<ParloService>(config, clock.clock());
    // start() returns an error text, and an empty one means success; port and secret are read only
    // in that case.
    m_error = m_service->start();
    if (m_error.isEmpty())
        rememberSecret(m_service->port(), m_service->ownerSecret());
}

LocalService::~LocalService() = default;

QString LocalService::url(const QString &path) const
{
    return m_service->baseURL() + QLatin1Char('/') + path;
}

Answer LocalService::call(const QByteArray &method, const QString &path,
                          const std::optional<QString> &token,
                          const std::optional<QByteArray> &body)
{
    // The qualified name is needed because the member function call() hides the free one.
    return ServiceTesting::call(network, method, url(path), token, body);
}

QString signInAt(QNetworkAccessManager &network, const QString &base, const QString &email)
{
    // `base` must end in a slash, since the path is appended to it directly.
    const Answer started
        = call(network, "POST", base + QStringLiteral("v1/auth/email/start"), std::nullopt,
               QByteArray::fromStdString(Json {{"email", email.toStdString()}}.dump()));
    const Answer finished = call(
        network, "POST", base + QStringLiteral("v1/auth/email/finish"), std::nullopt,
        QByteArray::fromStdString(
            Json {{"email", email.toStdString()}, {"code", started.json()["localCode"]}}.dump()));
    return QString::fromStdString(finished.json().value("token", std::string()));
}

QString LocalService::askCode(const QString &email)
{
    const Answer answer
        = call("POST", QStringLiteral("v1/auth/email/start"), std::nullopt,
               QByteArray::fromStdString(Json {{"email", email.toStdString()}}.dump()));
    const Json json = answer.json();
    // The code is present only when the service hands it back itself; the check also keeps the
    // const lookup below from asking for a missing key.
    if (answer.status != 200 || !json.contains("localCode"))
        return {};
    return QString::fromStdString(json["localCode"].get<std::string>());
}

QString LocalService::signIn(const QString &email)
{
    const QString code = askCode(email);
    // An empty code is sent all the same; the status and token check below then decides the
    // result.
    const Answer answer
        = call("POST", QStringLiteral("v1/auth/email/finish"), std::nullopt,
               QByteArray::fromStdString(
                   Json {{"email", email.toStdString()}, {"code", code.toStdString()}}.dump()));
    const Json json = answer.json();
    if (answer.status != 200 || !json.contains("token"))
        return {};
    return QString::fromStdString(json["token"].get<std::string>());
}

ThreadedService::ThreadedService(ServiceConfig config)
{
    // The constructor must not return before the service has started or failed, so that started(),
    // port() and error() are settled for the caller.
    std::binary_semaphore ready(0);
    QObject *holder = new QObject; // lives on the thread, owns the service
    holder->moveToThread(&m_thread);
    // Deferred deletion runs on the thread as it finishes, so the service, a child of the holder,
    // is destroyed on the thread where it was created.
    QObject::connect(&m_thread, &QThread::finished, holder, &QObject::deleteLater);
    m_thread.start();
    // The holder lives on the new thread, so this call is queued and runs there; the service and
    // its Qt objects then belong to that thread's event loop.
    QMetaObject::invokeMethod(holder, [this, holder, config, &ready] {
        auto *service = new ParloService(config, {}, holder);
        m_error = service->start();
        if (m_error.isEmpty()) {
            m_port = service->port();
            rememberSecret(m_port, service->ownerSecret());
        }
        // Released on failure too, or the constructor would wait forever.
        ready.release();
    });
    // This wait keeps `ready`, captured by reference, alive for the lambda, and makes m_port and
    // m_error, written on the other thread, visible here without a lock.
    ready.acquire();
}

ThreadedService::~ThreadedService()
{
    m_thread.quit();
    // Destroying a QThread that is still running aborts the program, so the end is waited for; by
    // then the service is gone as well.
    m_thread.wait();
}

QString ThreadedService::url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1/").arg(m_port) + path;
}

ServiceProcess::ServiceProcess(const QString &folder, const QStringList &extraArguments,
                               const QString &program)
{
    m_process.setProgram(program.isEmpty() ? serviceExecutable() : program);
    m_process.setArguments(QStringList {QStringLiteral("--port"), QStringLiteral("0"),
                                        QStringLiteral("--data"), folder}
                           + extraArguments);
    // Keeps log lines on stderr from mixing with the address line searched for on stdout.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start();
    if (!m_process.waitForStarted(15000))
        return;
    // The first line on stdout names the address it listens on.
    const QDeadlineTimer deadline(30000);
    static const QRegularExpression listening(QStringLiteral("listening on https?://[^ ]+:(\\d+)"));
    while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
        m_process.waitForReadyRead(100);
        m_output += QString::fromLocal8Bit(m_process.readAllStandardOutput());
        const QRegularExpressionMatch match = listening.match(m_output);
        if (match.hasMatch()) {
            m_port = quint16(match.captured(1).toUInt());
            // Read only after the address line has appeared. If the file cannot be opened, no
            // secret is recorded and requests to this port go without a proof.
            QFile secret(folder + QStringLiteral("/owner.key"));
            if (secret.open(QIODevice::ReadOnly))
                rememberSecret(m_port, secret.readAll().trimmed());
            return;
        }
    }
    // Reached when the program ended early or 30 s passed; its error text joins output() so that a
    // failing test can show it, and m_port stays 0.
    m_output += QString::fromLocal8Bit(m_process.readAllStandardError());
}

ServiceProcess::~ServiceProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(15000);
    }
}

QString ServiceProcess::url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1/").arg(m_port) + path;
}

int ServiceProcess::terminate()
{
    if (m_process.state() == QProcess::NotRunning)
        return -1;
    ::kill(pid_t(m_process.processId()), SIGTERM);
    // A program that ignores the signal for 30 s is left running here, and the destructor kills
    // it.
    if (!m_process.waitForFinished(30000))
        return -1;
    m_output += QString::fromLocal8Bit(m_process.readAllStandardError());
    // A death by signal counts as a crash exit and gives -1, so its number is not mistaken for an
    // exit code.
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

qint64 ServiceProcess::peakResidentBytes() const
{
    return ServiceTesting::residentBytes(m_process.processId(), "VmHWM");
}

qint64 ServiceProcess::residentBytes() const
{
    return ServiceTesting::residentBytes(m_process.processId(), "VmRSS");
}

qint64 residentBytes(qint64 pid, const char *field)
{
    // A pid of 0 stands for this process.
    QFile status(pid ? QStringLiteral("/proc/%1/status").arg(pid)
                     : QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray prefix = QByteArray(field) + ':';
    // The value is in units of 1024 bytes: "VmRSS:   20480 kB" is cut to "20480 kB", then to
    // 20480, and gives 20971520.
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

TestCertificate makeTestCertificate(const QString &folder)
{
    TestCertificate made;
    if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty()) {
        // Kept apart from `problem` because PARLO_TEST_CERTIFICATE skips the test when the tool is
        // missing but fails it for other problems.
        made.missingTool = true;
        made.problem = QStringLiteral("openssl is missing");
        return made;
    }
    made.certificate = QDir(folder).filePath(QStringLiteral("cert.pem"));
    made.key = QDir(folder).filePath(QStringLiteral("key.pem"));
    QProcess openssl;
    // Makes a P-256 key without a passphrase (-nodes) and a certificate valid for one day.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                   QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-keyout"), made.key,
                   QStringLiteral("-out"), made.certificate});
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
        made.problem = QStringLiteral("openssl failed: ")
            + QString::fromUtf8(openssl.readAllStandardError());
    return made;
}

SmtpSink::SmtpSink()
{
    m_server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            // Each connection has its own buffer, state and unfinished mail, shared with its
            // readyRead handler and released when the socket is deleted.
            auto buffer = std::make_shared<QByteArray>();
            auto inData = std::make_shared<bool>(false);
            auto mail = std::make_shared<Mail>();
            socket->write("220 sink.localhost ESMTP\r\n");
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(
                socket, &QTcpSocket::readyRead, socket, [this, socket, buffer, inData, mail] {
                    *buffer += socket->readAll();
                    // TCP keeps no message borders: one read may bring several commands or half of
                    // one. The loop takes whole pieces from the buffer and returns, keeping the
                    // rest, once none is left.
                    for (;;) {
                        if (*inData) {
                            // A line with a single dot ends the message. For "Hi\r\n.\r\n" `end`
                            // is 2: the data keeps "Hi\r\n", and 7 bytes leave the buffer.
                            const qsizetype end = buffer->indexOf("\r\n.\r\n");
                            if (end < 0)
                                return;
                            mail->data = buffer->left(end + 2);
                            buffer->remove(0, end + 5);
                            *inData = false;
                            // The mail is stored, then reset, so that a second message on the same
                            // connection starts without the first one's recipients.
                            mails.push_back(*mail);
                            *mail = Mail();
                            socket->write("250 OK queued\r\n");
                            continue;
                        }
                        const qsizetype end = buffer->indexOf("\r\n");
                        if (end < 0)
                            return;
                        const QByteArray line = buffer->left(end);
                        buffer->remove(0, end + 2);
                        // Four letters in upper case are enough to tell the commands apart;
                        // STARTTLS becomes "STAR".
                        const QByteArray verb = line.left(4).toUpper();
                        if (verb == "EHLO" || verb == "HELO") {
                            socket->write("250-sink.localhost\r\n250-STARTTLS\r\n250 8BITMIME\r\n");
                        } else if (verb == "STAR") {
                            // The request is noted and then declined, so the connection goes on
                            // unencrypted and a test can see that the client asked.
                            sawStartTLS = true;
                            socket->write("454 TLS not available\r\n");
                        } else if (verb == "MAIL") {
                            // Skips the 10 characters of "MAIL FROM:", as the 8 of "RCPT TO:" are
                            // skipped below; angle brackets and any parameters stay in the stored
                            // text.
                            mail->from = line.mid(10).trimmed();
                            socket->write("250 OK\r\n");
                        } else if (verb == "RCPT" && refuse) {
                            socket->write("550 no mail taken here\r\n");
                        } else if (verb == "RCPT") {
                            mail->to.push_back(line.mid(8).trimmed());
                            socket->write("250 OK\r\n");
                        } else if (verb == "DATA") {
                            *inData = true;
                            socket->write("354 go ahead\r\n");
                        } else if (verb == "QUIT") {
                            socket->write("221 bye\r\n");
                            socket->disconnectFromHost();
                            return;
                        } else {
                            socket->write("250 OK\r\n");
                        }
                    }
                });
        }
    });
}

bool waitUntil(const std::function<bool()> &done, int ms)
{
    QDeadlineTimer deadline(ms);
    // The condition is tested before the deadline, so it is checked at least once even when `ms`
    // is 0.
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // The short sleep keeps the loop from using a whole core when there are no events.
        QThread::msleep(1);
    }
    return true;
}

QByteArray ownerHttpRequest(const QByteArray &secret, const QByteArray &method,
                            const QByteArray &path, const QByteArray &body, const QByteArray &token)
{
    // "Connection: close" makes the service end the connection after its answer, which is how
    // exchangeOverSocket() knows that the answer is complete.
    QByteArray text = method + ' ' + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n";
    text += "Parlo-Owner: "
        + OwnerProof::requestProof(secret, QDateTime::currentSecsSinceEpoch(),
                                   ServiceSecrets::randomBytes(16).toHex())
        + "\r\n";
    if (!token.isEmpty())
        text += "Authorization: Bearer " + token + "\r\n";
    // The length is counted in bytes; without a body both headers are left out.
    if (!body.isEmpty())
        text += "Content-Type: application/json\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

SocketService::SocketService(const QStringList &extraArguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    ::chmod(QFile::encodeName(runtime.path()).constData(), 0700);
    // The child gets a runtime folder of its own, so its socket does not meet that of a service
    // already running for this user.
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    process.setProcessEnvironment(environment);
    process.setProgram(serviceExecutable());
    process.setArguments(QStringList {QStringLiteral("--data"), data.path()} + extraArguments);
    process.start();
    // Waiting for the address line comes before reading the key. Without a readable key `secret`
    // stays empty, and started() is false.
    socketPath = listeningSocket(process, output);
    QFile key(data.filePath(QStringLiteral("owner.key")));
    if (key.open(QIODevice::ReadOnly))
        secret = key.readAll().trimmed();
}

SocketService::~SocketService()
{
    process.kill();
    // The temporary folders are removed after this body, so the program has to be gone before
    // then.
    process.waitForFinished(10000);
}

QByteArray emailBody(const char *email)
{
    return QByteArray::fromStdString(Json {{"email", email}}.dump());
}

QByteArray signInOverSocket(const SocketService &service, const char *email)
{
    const QByteArray code = bodyOf(exchangeOverSocket(
        service.path(),
        ownerHttpRequest(service.secret, "POST", "/v1/auth/email/start", emailBody(email))));
    const Json codeJson = Json::parse(code.toStdString(), nullptr, false);
    // A refusal or an empty answer ends the sign-in here, before the const lookup of a code that
    // is not there.
    if (!codeJson.is_object() || !codeJson.contains("localCode"))
        return {};
    const QByteArray finish = QByteArray::fromStdString(
        Json {{"email", email}, {"code", codeJson["localCode"]}}.dump());
    const Json token
        = Json::parse(bodyOf(exchangeOverSocket(service.path(),
                                                ownerHttpRequest(service.secret, "POST",
                                                                 "/v1/auth/email/finish", finish)))
                          .toStdString(),
                      nullptr, false);
    return token.is_object() && token.contains("token")
        ? QByteArray::fromStdString(token["token"].get<std::string>())
        : QByteArray();
}

std::vector<UnreadableFile> unreadableFiles()
{
    return {
        {"a FIFO",
         [](const QString &path) {
             // Opening a FIFO for reading normally blocks until a writer appears, so a reader that
             // does not check the file type first would hang.
             return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
         },
         "is not a regular file"},
        {"a folder", [](const QString &path) { return QDir().mkpath(path); }, "is a folder"},
        {"a symlink loop",
         [](const QString &path) {
             // The link points to itself, so resolving it fails with a loop error.
             return ::symlink(QFile::encodeName(path).constData(),
                              QFile::encodeName(path).constData())
                 == 0;
         },
         "symbolic link"},
        {"a 1 GB sparse file",
         [](const QString &path) {
             // resize() sets the length to 1073741824 bytes without writing them, so on file
             // systems with sparse files it takes almost no disk space.
             QFile file(path);
             return file.open(QIODevice::WriteOnly) && file.resize(qint64(1) << 30);
         },
         "is larger than"},
    };
}

} // namespace ServiceTesting
