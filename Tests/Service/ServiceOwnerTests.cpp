// The built-in service admits its owner only: the door's verdicts for each kind of request, and
// the real service refusing another user's and a web page's requests before any account logic,
// so that nothing they send counts against the owner.

#include "HttpServer.h"
#include "OwnerGuard.h"
#include "ServiceSecrets.h"
#include "ServiceTesting.h"
#include "Shared/OwnerProof.h"
#include "Shared/ServiceSocket.h"
#include "StdinKeyReader.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QNetworkReply>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace ServiceTesting;

namespace {

const QByteArray secret = QByteArray(64, 'a');
const QByteArray otherSecret = QByteArray(64, 'b');
constexpr quint16 port = 40123;
constexpr qint64 now = 1772884800;

OwnerGuard guard()
{
    return OwnerGuard(secret, port, [] { return now; });
}

OwnerGuard::Request ownerRequest()
{
    OwnerGuard::Request request;
    request.method = "POST";
    request.path = QStringLiteral("/v1/auth/email/start");
    request.host = "127.0.0.1:40123";
    request.contentType = "application/json";
    request.ownerProof = OwnerProof::requestProof(secret, now, "0123456789abcdef0123456789abcdef");
    request.peer = QHostAddress::LocalHost;
    return request;
}

struct Case
{
    const char *name;
    std::function<void(OwnerGuard::Request &)> change;
    bool passes;
    int status;
    const char *code;
};

// A raw request to the service, with whatever headers a test names and no owner's proof unless
// it names one.
Answer rawCall(QNetworkAccessManager &network, const QByteArray &method, const QString &url,
               const QList<QPair<QByteArray, QByteArray>> &headers, const QByteArray &body = {})
{
    QNetworkRequest request {QUrl(url)};
    request.setTransferTimeout(15000);
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    return send(network, request, method,
                body.isEmpty() ? std::nullopt : std::optional<QByteArray>(body));
}

} // namespace

TEST(OwnerGuard, AdmitsTheOwnerAndRefusesEveryoneElseBeforeAnyRoute)
{
    const Case cases[] = {
        {"the owner", [](auto &) {}, true, 200, ""},
        {"localhost by name", [](auto &r) { r.host = "localhost:40123"; }, true, 200, ""},
        {"no owner's proof", [](auto &r) { r.ownerProof.clear(); }, false, 403, "not_owner"},
        {"another secret's proof",
         [](auto &r) {
             r.ownerProof = OwnerProof::requestProof(otherSecret, now, "0123456789abcdef");
         },
         false, 403, "not_owner"},
        {"a proof from long ago",
         [](auto &r) {
             r.ownerProof = OwnerProof::requestProof(secret, now - 3600, "0123456789abcdef");
         },
         false, 403, "not_owner"},
        {"a proof whose stamp was changed",
         [](auto &r) { r.ownerProof.replace(0, 10, QByteArray::number(now + 1)); }, false, 403,
         "not_owner"},
        // Stamps at the edges of a 64-bit number: refused without any arithmetic overflowing.
        {"the lowest stamp there is",
         [](auto &r) {
             r.ownerProof = OwnerProof::requestProof(secret, 0, "0123456789abcdef");
             r.ownerProof.replace(0, 1, "-9223372036854775808");
         },
         false, 403, "not_owner"},
        {"the highest stamp there is",
         [](auto &r) {
             r.ownerProof = OwnerProof::requestProof(secret, 0, "0123456789abcdef");
             r.ownerProof.replace(0, 1, "9223372036854775807");
         },
         false, 403, "not_owner"},
        {"a signed stamp", [](auto &r) { r.ownerProof.prepend('+'); }, false, 403, "not_owner"},
        {"a foreign Host", [](auto &r) { r.host = "evil.example:40123"; }, false, 421,
         "foreign_host"},
        {"another port in Host", [](auto &r) { r.host = "127.0.0.1:40124"; }, false, 421,
         "foreign_host"},
        {"no Host", [](auto &r) { r.host.clear(); }, false, 421, "foreign_host"},
        {"a peer elsewhere", [](auto &r) { r.peer = QHostAddress(QStringLiteral("192.0.2.7")); },
         false, 421, "foreign_host"},
        {"an Origin", [](auto &r) { r.origin = "https://evil.example"; }, false, 403,
         "browser_request"},
        {"text/plain", [](auto &r) { r.contentType = "text/plain;charset=UTF-8"; }, false, 403,
         "browser_request"},
        {"a form", [](auto &r) { r.contentType = "application/x-www-form-urlencoded"; }, false, 403,
         "browser_request"},
        {"multipart", [](auto &r) { r.contentType = "multipart/form-data; boundary=x"; }, false,
         403, "browser_request"},
        {"the privacy page without a proof",
         [](auto &r) {
             r.method = "GET";
             r.path = QStringLiteral("/privacy");
             r.ownerProof.clear();
         },
         true, 200, ""},
    };
    for (const Case &c : cases) {
        OwnerGuard::Request request = ownerRequest();
        c.change(request);
        const OwnerGuard::Verdict verdict = guard().check(request);
        EXPECT_EQ(verdict.pass, c.passes) << c.name;
        EXPECT_EQ(verdict.status, c.status) << c.name;
        if (!c.passes) {
            EXPECT_EQ(verdict.body.value("error", ""), c.code) << c.name;
        }
    }
}

TEST(OwnerGuard, AnswersAChallengeWithAProofOfTheSecretOnly)
{
    OwnerGuard::Request request = ownerRequest();
    request.method = "GET";
    request.path = QStringLiteral("/v1/owner");
    request.ownerProof.clear();
    request.challenge = "00112233445566778899aabbccddeeff";
    const OwnerGuard::Verdict verdict = guard().check(request);
    EXPECT_FALSE(verdict.pass); // answered by the door itself
    EXPECT_EQ(verdict.status, 200);
    EXPECT_EQ(verdict.body.value("proof", ""),
              OwnerProof::serviceProof(secret, request.challenge, "127.0.0.1:40123").toStdString());
    EXPECT_NE(
        verdict.body.value("proof", ""),
        OwnerProof::serviceProof(otherSecret, request.challenge, "127.0.0.1:40123").toStdString());
    // The answer covers the address it was asked at: passed on by a relay that listens
    // elsewhere, it proves nothing there.
    EXPECT_NE(verdict.body.value("proof", ""),
              OwnerProof::serviceProof(secret, request.challenge, "127.0.0.1:40124").toStdString());
    const OwnerGuard onSocket(secret, QStringLiteral("/run/user/1000/parlo/service-a.sock"),
                              [] { return now; });
    request.host = "localhost";
    EXPECT_EQ(onSocket.check(request).body.value("proof", ""),
              OwnerProof::serviceProof(secret, request.challenge,
                                       "unix:/run/user/1000/parlo/service-a.sock")
                  .toStdString());

    request.challenge = "not hex";
    EXPECT_EQ(guard().check(request).status, 400);
    // A page cannot ask either.
    request.challenge = "00112233445566778899aabbccddeeff";
    request.origin = "https://evil.example";
    EXPECT_EQ(guard().check(request).status, 403);
}

TEST(OwnerGuard, AProofIsTakenOnceWithinAShortWindow)
{
    OwnerGuard door = guard();
    const OwnerGuard::Request request = ownerRequest();
    EXPECT_TRUE(door.check(request).pass);
    // The same request again, or its proof on another route: a copy, refused.
    const OwnerGuard::Verdict again = door.check(request);
    EXPECT_FALSE(again.pass);
    EXPECT_EQ(again.body.value("error", ""), "not_owner");
    OwnerGuard::Request elsewhere = request;
    elsewhere.method = "GET";
    elsewhere.path = QStringLiteral("/v1/sync");
    EXPECT_FALSE(door.check(elsewhere).pass);
    // A fresh proof passes; one from just outside the window does not.
    OwnerGuard::Request fresh = request;
    fresh.ownerProof = OwnerProof::requestProof(secret, now, "fedcba9876543210fedcba9876543210");
    EXPECT_TRUE(door.check(fresh).pass);
    fresh.ownerProof = OwnerProof::requestProof(secret, now - OwnerGuard::proofWindowSeconds - 1,
                                                "00000000000000001111111111111111");
    EXPECT_FALSE(door.check(fresh).pass);
}

TEST(OwnerGuard, TheSecretIsMadeOnceReadableByItsOwnerAlone)
{
    QTemporaryDir folder;
    QString error;
    const QByteArray made = OwnerGuard::loadOrCreateSecret(folder.path(), error);
    ASSERT_EQ(made.size(), 64) << error.toStdString();
    const QString path = folder.filePath(QString::fromLatin1(OwnerProof::secretFileName));
    struct stat status
    { };
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(OwnerGuard::loadOrCreateSecret(folder.path(), error), made);

    // Opened to others, it is no longer trusted.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    EXPECT_TRUE(OwnerGuard::loadOrCreateSecret(folder.path(), error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
}

TEST(ServiceOwner, AnotherUsersRequestsAreRefusedAndCountAgainstNothing)
{
    ServiceConfig config = testConfig({});
    config.codesPerAddressPerHour = 3; // a limit the other user could otherwise use up
    LocalService service(config);
    ASSERT_TRUE(service.started()) << service.error().toStdString();
    const QString owner = QStringLiteral("owner@example.com");
    const QString token = service.signIn(owner);
    ASSERT_FALSE(token.isEmpty());

    // Another user of the computer: no secret, or a secret of another service of their own.
    const QByteArray foreignProof = OwnerProof::requestProof(
        otherSecret, QDateTime::currentSecsSinceEpoch(), "0123456789abcdef");
    for (const QByteArray &proof : {QByteArray(), foreignProof}) {
        const QList<QPair<QByteArray, QByteArray>> headers {{"Content-Type", "application/json"},
                                                            {"Parlo-Owner", proof}};
        for (int i = 0; i < 10; ++i) {
            const Answer code = rawCall(service.network, "POST",
                                        service.url(QStringLiteral("v1/auth/email/start")), headers,
                                        emailBody("owner@example.com"));
            EXPECT_EQ(code.status, 403);
            EXPECT_TRUE(code.refusal("not_owner")) << code.body.toStdString();
            EXPECT_FALSE(code.body.contains("localCode"));
        }
        const Answer signIn = rawCall(
            service.network, "POST", service.url(QStringLiteral("v1/auth/email/finish")), headers,
            QByteArray::fromStdString(
                Json {{"email", "owner@example.com"}, {"code", "000000"}}.dump()));
        EXPECT_EQ(signIn.status, 403);
        auto withToken = headers;
        withToken.append({"Authorization", "Bearer " + token.toUtf8()});
        const Answer sync
            = rawCall(service.network, "GET", service.url(QStringLiteral("v1/sync")), withToken);
        EXPECT_EQ(sync.status, 403);
        EXPECT_FALSE(sync.body.contains("version"));
    }
    // The owner's limit is untouched: one code was used for the sign-in above.
    EXPECT_FALSE(service.askCode(QStringLiteral("second@example.com")).isEmpty());
    EXPECT_FALSE(service.askCode(QStringLiteral("third@example.com")).isEmpty());
    // And the owner's session still reads its account.
    EXPECT_EQ(service.call("GET", QStringLiteral("v1/me"), token).status, 200);
}

TEST(ServiceOwner, ACrossSiteRequestFromAPageIsRefused)
{
    LocalService service;
    ASSERT_TRUE(service.started()) << service.error().toStdString();
    const QByteArray proof = ownerProof(service.url({}));
    struct Page
    {
        const char *name;
        QList<QPair<QByteArray, QByteArray>> headers;
        int status;
    };
    const Page pages[] = {
        {"a text/plain post from a page",
         {{"Content-Type", "text/plain"}, {"Origin", "https://evil.example"}},
         403},
        {"a rebound name", {{"Content-Type", "application/json"}, {"Host", "evil.example:1"}}, 421},
        // Even a page that somehow had the proof is refused for what it is.
        {"a page with the proof",
         {{"Content-Type", "text/plain"},
          {"Origin", "https://evil.example"},
          {"Parlo-Owner", proof}},
         403},
    };
    for (const Page &page : pages) {
        const Answer answer
            = rawCall(service.network, "POST", service.url(QStringLiteral("v1/auth/email/start")),
                      page.headers, emailBody("victim@example.com"));
        EXPECT_EQ(answer.status, page.status) << page.name << " " << answer.body.toStdString();
        EXPECT_FALSE(answer.body.contains("localCode")) << page.name;
    }
}

namespace {

constexpr uid_t nobody = 65534;

// A process of another account (nobody): runs `work` there and gives its exit code (-1 when it
// could not become that account). `work` may use system calls only.
pid_t startAsNobody(const std::function<int()> &work)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
            ::_exit(255);
        ::_exit(work());
    }
    return pid;
}

int waitFor(pid_t pid)
{
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
}

// Opens the socket's folder and the socket to everyone, as a careless setup might: the peer
// check alone keeps other accounts out then.
void openToEveryone(const QString &socketPath)
{
    ::chmod(QFile::encodeName(QFileInfo(socketPath).absolutePath()).constData(), 0777);
    ::chmod(QFile::encodeName(socketPath).constData(), 0777);
    ::chmod(QFile::encodeName(QFileInfo(QFileInfo(socketPath).absolutePath()).absolutePath())
                .constData(),
            0777);
}

} // namespace

TEST(ServiceOwnerSocket, AnotherAccountCannotReachTheSocketAndIsClosedAtTheDoorWhenItCould)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "another account is played by root dropping to nobody";
    SocketService service;
    ASSERT_TRUE(service.started()) << service.output.toStdString();
    const QByteArray path = QFile::encodeName(service.socketPath);
    struct stat status
    { };
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(service.socketPath).absolutePath()).constData(),
                     &status),
              0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    const QByteArray token = signInOverSocket(service, "owner@example.com");
    ASSERT_FALSE(token.isEmpty()) << service.output.toStdString();

    // The folder keeps nobody out: the connection itself is refused.
    const pid_t blocked = startAsNobody([&path] {
        const int fd = connectToSocket(path);
        return fd < 0 ? 0 : 1;
    });
    EXPECT_EQ(waitFor(blocked), 0) << "another account connected through the 0700 folder";

    // Opened to everyone, the door still closes another account's connection unanswered, even
    // one that carries a valid-looking request with the owner's token (stolen, say).
    openToEveryone(service.socketPath);
    const QByteArray stolen = ownerHttpRequest(QByteArray(64, 'f'), "GET", "/v1/sync", {}, token);
    const pid_t closed = startAsNobody([&path, &stolen] {
        const int fd = connectToSocket(path);
        if (fd < 0)
            return 2;
        const timeval wait {10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        ::send(fd, stolen.constData(), size_t(stolen.size()), MSG_NOSIGNAL);
        char byte = 0;
        const ssize_t got = ::recv(fd, &byte, 1, 0);
        const bool reset = got < 0 && errno == ECONNRESET;
        ::close(fd);
        return got == 0 || reset ? 0 : 3; // closed without a byte of answer
    });
    EXPECT_EQ(waitFor(closed), 0);
    // The owner is served throughout.
    EXPECT_EQ(statusOf(exchangeOverSocket(
                  QFile::encodeName(service.socketPath),
                  ownerHttpRequest(service.secret, "GET", "/v1/sync", {}, token))),
              200);
}

TEST(ServiceOwnerSocket, AReplayedRequestIsRefused)
{
    SocketService service;
    ASSERT_TRUE(service.started()) << service.output.toStdString();
    const QByteArray token = signInOverSocket(service, "owner@example.com");
    ASSERT_FALSE(token.isEmpty());
    const QByteArray sync = ownerHttpRequest(service.secret, "GET", "/v1/sync", {}, token);
    EXPECT_EQ(statusOf(exchangeOverSocket(QFile::encodeName(service.socketPath), sync)), 200);
    // The very same bytes again, and its proof on another route.
    const QByteArray replayed = exchangeOverSocket(QFile::encodeName(service.socketPath), sync);
    EXPECT_EQ(statusOf(replayed), 403);
    EXPECT_TRUE(bodyOf(replayed).contains("not_owner"));
    QByteArray moved = sync;
    moved.replace("GET /v1/sync", "GET /v1/me");
    EXPECT_EQ(statusOf(exchangeOverSocket(QFile::encodeName(service.socketPath), moved)), 403);
}

TEST(ServiceOwnerSocket, AnotherAccountsTwoThousandIdleConnectionsLeaveTheOwnerServed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "another account is played by root dropping to nobody";
    HttpServer::raiseOpenFilesLimit();
    SocketService service;
    ASSERT_TRUE(service.started()) << service.output.toStdString();
    const QByteArray token = signInOverSocket(service, "owner@example.com");
    ASSERT_FALSE(token.isEmpty());
    // Even with the folder opened, so that every one of them reaches the door.
    openToEveryone(service.socketPath);
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const QByteArray path = QFile::encodeName(service.socketPath);
    const pid_t crowd = startAsNobody([&] {
        ::close(ready[0]);
        ::close(release[1]);
        int opened = 0;
        for (int i = 0; i < 2000; ++i)
            opened += connectToSocket(path) >= 0 ? 1 : 0;
        const char count = char(opened / 20); // in hundreds of fifths: 100 means all
        [[maybe_unused]] const ssize_t sent = ::write(ready[1], &count, 1);
        char byte = 0;
        [[maybe_unused]] const ssize_t got = ::read(release[0], &byte, 1); // until the end
        return 0;
    });
    ::close(ready[1]);
    ::close(release[0]);
    char opened = 0;
    ASSERT_EQ(::read(ready[0], &opened, 1), 1);
    for (int i = 0; i < 50; ++i) {
        const QByteArray answer
            = exchangeOverSocket(QFile::encodeName(service.socketPath),
                                 ownerHttpRequest(service.secret, "GET", "/v1/sync", {}, token));
        ASSERT_EQ(statusOf(answer), 200) << "sync " << i << " unanswered";
    }
    ::close(release[1]);
    ::close(ready[0]);
    EXPECT_EQ(waitFor(crowd), 0);
}

TEST(ServiceOwnerSocket, AStaleSocketIsReplacedAndALiveOneIsNotTaken)
{
    QTemporaryDir runtime;
    QTemporaryDir data;
    ::chmod(QFile::encodeName(runtime.path()).constData(), 0700);
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    const QString path = ServiceSocket::path(data.path());
    qunsetenv("XDG_RUNTIME_DIR");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    // A socket left behind by a service that was killed: bound, never removed.
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ::close(stale);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    QProcess first;
    first.setProcessEnvironment(environment);
    first.start(serviceExecutable(), {QStringLiteral("--data"), data.path()});
    ASSERT_TRUE(first.waitForReadyRead(30000));
    EXPECT_TRUE(first.readAllStandardOutput().contains("listening on unix:" + name));

    // A second service on another folder told to take the live socket says so, and ends.
    QTemporaryDir otherData;
    QProcess second;
    second.setProcessEnvironment(environment);
    second.start(serviceExecutable(),
                 {QStringLiteral("--data"), otherData.path(), QStringLiteral("--socket"), path});
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_NE(second.exitCode(), 0);
    EXPECT_TRUE(second.readAllStandardError().contains("is already in use by another service"));

    // Stopped, the service removes its socket.
    first.terminate();
    ASSERT_TRUE(first.waitForFinished(30000));
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST(StdinKeyReader, AKeyThatIsNotPrintableAsciiIsRefusedAndNotLogged)
{
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    QTemporaryDir logs;
    const QByteArray logPath = QFile::encodeName(logs.filePath(QStringLiteral("stderr")));
    const int log = ::open(logPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int savedStderr = ::dup(2);
    ::dup2(log, 2);
    std::vector<QString> keys;
    {
        StdinKeyReader reader([&keys](const QString &key) { keys.push_back(key); }, pipeFds[0]);
        const QByteArray lines = "gemini-key AIzaSy-bare\rcr\n"
                                 "gemini-key AIzaSy-control\x01\x1b[2J\n"
                                 "gemini-key "
            + QByteArray(StdinKeyReader::maximumKeyBytes + 1, 'A')
            + "\n"
              "gemini-key AIzaSy-good-key\n"
              "gemini-key\n";
        ASSERT_EQ(::write(pipeFds[1], lines.constData(), size_t(lines.size())), lines.size());
        waitUntil([&] { return keys.size() >= 2; }, 5000);
    }
    ::dup2(savedStderr, 2);
    ::close(savedStderr);
    ::close(log);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    // The good key and the empty one (no key) only.
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0], QStringLiteral("AIzaSy-good-key"));
    EXPECT_TRUE(keys[1].isEmpty());
    QFile written(QString::fromLocal8Bit(logPath));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray logged = written.readAll();
    EXPECT_EQ(logged.count("was refused"), 3) << logged.toStdString();
    for (const char *part : {"bare", "control", "AAAA"})
        EXPECT_FALSE(logged.contains(part)) << logged.toStdString();
}

TEST(ServiceConfigFile, AnUnusableFileOrSettingStopsTheServiceWithASentenceThatNamesIt)
{
    const auto text = [](const QByteArray &content) {
        return [content](const QString &path) {
            QFile file(path);
            return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
        };
    };
    std::vector<UnreadableFile> cases = unreadableFiles();
    cases.insert(cases.end(),
                 {
                     {"verbose = maybe", text("verbose = maybe\n"), "say true or false"},
                     {"an unknown key", text("colour = blue\n"), "unknown key \"colour\""},
                     {"a line without a value", text("openai-url\n"), "is not \"key = value\""},
                 });
    for (const UnreadableFile &c : cases) {
        QTemporaryDir data;
        const QString path = data.filePath(QString::fromLatin1(ServiceConfig::configFileName));
        ASSERT_TRUE(c.make(path)) << c.name;
        const auto parsed = ServiceConfig::parse({QStringLiteral("--data"), data.path()});
        const QString *error = std::get_if<QString>(&parsed);
        ASSERT_TRUE(error) << c.name;
        EXPECT_TRUE(error->contains(path)) << c.name << ": " << error->toStdString();
        EXPECT_TRUE(error->contains(QLatin1String(c.says)))
            << c.name << ": " << error->toStdString();
    }

    // The program: a FIFO there ends it with that sentence and a non-zero exit, never a hang.
    QTemporaryDir data;
    const QString path = data.filePath(QString::fromLatin1(ServiceConfig::configFileName));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    QProcess service;
    service.start(serviceExecutable(), {QStringLiteral("--data"), data.path()});
    ASSERT_TRUE(service.waitForFinished(30000));
    EXPECT_EQ(service.exitCode(), 2);
    const QByteArray errors = service.readAllStandardError();
    EXPECT_TRUE(errors.trimmed().endsWith(("parlo-service: the configuration file " + path
                                           + " is not a regular file (a pipe, "
                                             "socket or device)")
                                              .toUtf8()))
        << errors.toStdString();
}

TEST(ServiceFolder, AFolderItCannotWriteIsToldAsSuchNotAsAnotherService)
{
    // A folder of root's that the service, run as another account, may only read.
    QTemporaryDir data;
    ASSERT_EQ(::chmod(QFile::encodeName(data.path()).constData(), 0755), 0);
    QProcess service;
    if (::geteuid() == 0)
        service.start(QStringLiteral("setpriv"),
                      {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                       QStringLiteral("--clear-groups"), serviceExecutable(),
                       QStringLiteral("--data"), data.path()});
    else
        GTEST_SKIP() << "needs root to run the service as another account";
    ASSERT_TRUE(service.waitForFinished(30000));
    EXPECT_EQ(service.exitCode(), 4);
    const QByteArray errors = service.readAllStandardError();
    EXPECT_TRUE(errors.contains("cannot be written (permission denied)")) << errors.toStdString();
    EXPECT_FALSE(errors.contains("another")) << errors.toStdString();
}

TEST(ServiceFolder, AFullFolderIsToldAsSuch)
{
    // A small file system of its own, filled up.
    QTemporaryDir data;
    QProcess mount;
    mount.start(QStringLiteral("mount"),
                {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                 QStringLiteral("size=64k"), QStringLiteral("tmpfs"), data.path()});
    if (!mount.waitForFinished(10000) || mount.exitCode() != 0)
        GTEST_SKIP() << "cannot mount a small file system here";
    {
        QFile fill(data.filePath(QStringLiteral("fill")));
        if (fill.open(QIODevice::WriteOnly))
            while (fill.write(QByteArray(4096, '\0')) == 4096 && fill.flush())
                ;
    }
    QProcess service;
    service.start(serviceExecutable(), {QStringLiteral("--data"), data.path()});
    const bool ended = service.waitForFinished(30000);
    QProcess::execute(QStringLiteral("umount"), {data.path()});
    ASSERT_TRUE(ended);
    EXPECT_EQ(service.exitCode(), 4);
    const QByteArray errors = service.readAllStandardError();
    EXPECT_TRUE(errors.contains("is full")) << errors.toStdString();
    EXPECT_FALSE(errors.contains("another")) << errors.toStdString();
}
