// What the application and its built-in service share, run from both ends: the socket both work
// out from one environment, the owner's secret the real service program makes and the
// application reads, and the proofs the core makes and the service's door checks.

#include "BuiltInService.h"
#include "Model/LocalServiceLauncher.h"
#include "Model/ServiceFiles.h"
#include "OwnerGuard.h"
#include "Service/ServiceTesting.h"
#include "ServiceConfig.h"
#include "Shared/OwnerProof.h"
#include "Shared/SafeFile.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace ServiceTesting;

namespace {

// An environment variable set (or removed) for one test.
class ScopedVariable
{
public:
    // The old value is kept as an optional, so a variable that was unset is removed again
    // afterwards, while one that was set but empty gets its empty value back.
    ScopedVariable(const char *name, const std::optional<QString> &value)
        : m_name(name),
          m_old(qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name))
                                                : std::nullopt)
    {
        if (value)
            qputenv(name, value->toUtf8());
        else
            qunsetenv(name);
    }
    ~ScopedVariable()
    {
        // Guards on one variable must end in the reverse order of their making. In the first test
        // noRuntime puts back the session's XDG_RUNTIME_DIR before the session puts back what was
        // there before it.
        if (m_old)
            qputenv(m_name, *m_old);
        else
            qunsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the guard; the callers here pass string
    // literals.
    const char *m_name;
    std::optional<QByteArray> m_old;
};

// A data folder of the application's and a private runtime folder, as a session has them.
struct Session
{
    Session() { ::chmod(QFile::encodeName(runtime.path()).constData(), 0700); }
    // The order of these members matters. The folders come first because the variables below take
    // their paths, and destruction in reverse restores the environment before the folders are
    // removed.
    QTemporaryDir home;
    QTemporaryDir runtime;
    ScopedVariable data {"PARLO_DATA_DIR", home.filePath(QStringLiteral("Parlo"))};
    ScopedVariable runtimeFolder {"XDG_RUNTIME_DIR", runtime.path()};
};

// Parses the arguments against the environment as it is at the call, so a Session must already be
// in place. A parse error fails the test without stopping it, and the default configuration
// returned then only lets the caller run on.
ServiceConfig serviceConfig(const QStringList &arguments = {})
{
    auto parsed = ServiceConfig::parse(arguments);
    if (const QString *error = std::get_if<QString>(&parsed))
        ADD_FAILURE() << error->toStdString();
    return std::holds_alternative<ServiceConfig>(parsed) ? std::get<ServiceConfig>(parsed)
                                                         : ServiceConfig();
}

TEST(ApplicationAndService, WorkOutOneSocketFromOneEnvironment)
{
    Session session;
    const ServiceConfig config = serviceConfig();
    EXPECT_EQ(LocalServiceLauncher::dataFolder(), config.dataFolder);
    const QString socket = ServiceFiles::socketPath(LocalServiceLauncher::dataFolder());
    EXPECT_EQ(socket, config.socketPath);
    // Equal paths alone could both come from some other folder; the prefix shows that the
    // session's runtime folder was used.
    EXPECT_TRUE(socket.startsWith(session.runtime.path() + QStringLiteral("/parlo/")));

    // Another data folder, another socket, on both sides.
    const QString other = session.home.filePath(QStringLiteral("other"));
    // PARLO_DATA_DIR still names the session's folder here, so the service side agrees only if
    // --data wins over the environment.
    EXPECT_EQ(ServiceFiles::socketPath(other),
              serviceConfig({QStringLiteral("--data"), other}).socketPath);
    EXPECT_NE(ServiceFiles::socketPath(other), socket);

    // Without a runtime folder, in the data folder itself.
    const ScopedVariable noRuntime("XDG_RUNTIME_DIR", std::nullopt);
    // The service's configuration is parsed anew, since the one above was worked out while the
    // runtime folder was still set. Its data folder still holds, as that variable has not changed.
    EXPECT_EQ(ServiceFiles::socketPath(LocalServiceLauncher::dataFolder()),
              serviceConfig().socketPath);
    EXPECT_EQ(serviceConfig().socketPath, config.dataFolder + QStringLiteral("/service.sock"));
}

// The service program, started as the application starts it, on the application's data folder.
class ServiceProgram
{
public:
    // Make the Session first: the child gets a snapshot of this process's environment, including
    // the variables set there. An empty socketPath afterwards means the program did not come up,
    // and output then goes into the test's failure message.
    explicit ServiceProgram(const QString &folder)
    {
        process.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        process.start(serviceExecutable(), {QStringLiteral("--data"), folder});
        socketPath = ServiceTesting::listeningSocket(process, output);
    }
    ~ServiceProgram()
    {
        process.terminate();
        // This is also false for a process that has already ended, in which case the kill and the
        // second wait do nothing.
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished(10000);
        }
    }
    QProcess process;
    QByteArray output;
    QString socketPath;
};

// Sends one request on a connection of its own, with the proof but no bearer token. A request let
// through the door therefore still ends in 401, which tells it apart from the door's own 403.
int status(const QString &socket, const QByteArray &proof)
{
    return statusOf(exchangeOverSocket(
        QFile::encodeName(socket),
        "GET /v1/me HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n"
            + QByteArray(BuiltInService::proofHeader) + ": " + proof + "\r\n\r\n"));
}

TEST(ApplicationAndService, TheApplicationFindsTheServiceItsProofsPassTheDoorOnce)
{
    Session session;
    const QString folder = LocalServiceLauncher::dataFolder();
    // Declared after the session, so the program is stopped before its folders are removed and the
    // environment is restored.
    ServiceProgram service(folder);
    ASSERT_FALSE(service.socketPath.isEmpty()) << service.output.toStdString();

    // The application reads the secret the service made and finds the service by its proof.
    QString problem;
    const auto endpoint = LocalServiceLauncher::find(folder, 10000, &problem);
    ASSERT_TRUE(endpoint.has_value()) << problem.toStdString();
    EXPECT_EQ(endpoint->socketPath, service.socketPath);
    EXPECT_EQ(endpoint->address(), OwnerProof::socketAddress(service.socketPath));
    const OwnerProof::Secret secret = OwnerProof::readSecret(folder);
    ASSERT_TRUE(secret.error.isEmpty()) << secret.error.toStdString();
    EXPECT_EQ(endpoint->secret, secret.text);

    // The core's proof of the owner passes the door (the route then asks for a token), once.
    const QByteArray proof = BuiltInService::requestProof(
        endpoint->secret, QDateTime::currentSecsSinceEpoch(), BuiltInService::newNonce());
    EXPECT_EQ(status(service.socketPath, proof), 401);
    // The very same proof is sent again within its time. The first use spent it, even though that
    // request ended in 401.
    EXPECT_EQ(status(service.socketPath, proof), 403);
    // The time is current and the nonce new, so the secret is the only thing wrong with this
    // proof.
    const QByteArray foreign = BuiltInService::requestProof(
        QByteArray(64, 'e'), QDateTime::currentSecsSinceEpoch(), BuiltInService::newNonce());
    EXPECT_EQ(status(service.socketPath, foreign), 403);
}

TEST(ApplicationAndService, TheGuardsAnswerToTheCoresChallengeHoldsOnlyAtItsOwnAddress)
{
    QTemporaryDir data;
    QString error;
    const QByteArray secret = OwnerGuard::loadOrCreateSecret(data.path(), error);
    ASSERT_FALSE(secret.isEmpty()) << error.toStdString();
    const QString socket = data.filePath(QStringLiteral("service.sock"));
    // The guard is bound to the socket path it is given and asked directly, so this test needs no
    // running service and no socket file.
    const OwnerGuard guard(secret, socket);

    OwnerGuard::Request challenge;
    challenge.method = "GET";
    challenge.path = QStringLiteral("/v1/owner");
    challenge.challenge = BuiltInService::newNonce();
    const OwnerGuard::Verdict verdict = guard.check(challenge);
    ASSERT_EQ(verdict.status, 200);
    const QByteArray body = QByteArray::fromStdString(verdict.body.dump());

    // Nothing is sent to this URL. The address that enters the proof follows from the socket path,
    // as the test above shows with socketAddress.
    const BuiltInService::Endpoint endpoint {QUrl(QStringLiteral("http://127.0.0.1:1")), secret,
                                             socket};
    // The secret is read back from the folder with the application's reader, so this also shows
    // that the file written by the guard's side is understood there.
    EXPECT_TRUE(BuiltInService::answerProves(body, OwnerProof::readSecret(data.path()).text,
                                             challenge.challenge, endpoint.address()));
    // Only the socket path differs from the endpoint above, so the refusal can come from nothing
    // but the address.
    const BuiltInService::Endpoint elsewhere {endpoint.baseURL, secret,
                                              data.filePath(QStringLiteral("relay.sock"))};
    EXPECT_FALSE(
        BuiltInService::answerProves(body, secret, challenge.challenge, elsewhere.address()));
    EXPECT_FALSE(
        BuiltInService::answerProves(body, secret, BuiltInService::newNonce(), endpoint.address()));
}

// One way to put something at the key's path that must be refused. The maker returns whether it
// managed to, and the name labels the failures of its case.
struct SecretFile
{
    const char *name;
    std::function<bool(const QString &path)> make;
};

TEST(ApplicationAndService, AnOwnerKeyEitherSideRefusesTheOtherRefusesToo)
{
    // Returns a maker that holds copies of the text and mode, because it runs after this call has
    // ended. The mode is set with chmod so that the umask cannot narrow it: 0640 must really be
    // readable by the group for its case to mean anything.
    const auto file = [](const QByteArray &text, mode_t mode) {
        return [text, mode](const QString &path) {
            QFile key(path);
            return key.open(QIODevice::WriteOnly) && key.write(text) == text.size()
                && ::chmod(QFile::encodeName(path).constData(), mode) == 0;
        };
    };
    const QByteArray good = QByteArray(64, 'c') + '\n';
    const std::vector<SecretFile> cases = {
        {"readable by the group", file(good, 0640)},
        {"not a secret", file("hello\n", 0600)},
        {"a link to a good key",
         [&](const QString &path) {
             // The link's target has the right text and mode, so only the link itself can be the
             // reason for refusing.
             return file(good, 0600)(path + QStringLiteral(".real"))
                 && QFile::link(path + QStringLiteral(".real"), path);
         }},
        {"a FIFO",
         [](const QString &path) {
             // Opening a FIFO for reading normally blocks until a writer comes, and none does
             // here; a plain open would hang the test.
             return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
         }},
        {"a folder", [](const QString &path) { return QDir().mkpath(path); }},
    };
    for (const SecretFile &c : cases) {
        QTemporaryDir data;
        const QString path = OwnerProof::secretPath(data.path());
        ASSERT_TRUE(c.make(path)) << c.name;
        QString serviceError;
        // The service's side goes first because it may create a key. The application is then
        // checked against the file as that call left it.
        EXPECT_TRUE(OwnerGuard::loadOrCreateSecret(data.path(), serviceError).isEmpty()) << c.name;
        EXPECT_TRUE(serviceError.contains(path)) << c.name << ": " << serviceError.toStdString();
        QString applicationError;
        EXPECT_FALSE(LocalServiceLauncher::find(data.path(), 1000, &applicationError)) << c.name;
        // No service runs here, so finding none would prove little by itself. The error naming the
        // key's path shows that the key was the reason.
        EXPECT_TRUE(applicationError.contains(path))
            << c.name << ": " << applicationError.toStdString();
    }
    // A good key both take, the same.
    QTemporaryDir data;
    ASSERT_TRUE(file(good, 0600)(OwnerProof::secretPath(data.path())));
    QString error;
    // A key that is already there is returned, not replaced, and without the newline that ends the
    // file.
    EXPECT_EQ(OwnerGuard::loadOrCreateSecret(data.path(), error), good.trimmed());
    EXPECT_EQ(OwnerProof::readSecret(data.path()).text, good.trimmed());
}

TEST(ApplicationAndService, TheApplicationTakesAFailedReadForARefusalAsTheServiceDoes)
{
    // A file of this user's alone whose first page the kernel cannot read.
    const QString path = QStringLiteral("/proc/self/mem");
    // Opening this file succeeds and only the read fails, since nothing is mapped at address 0. A
    // reader that ignored the failure would take it for an empty file, so the error is checked as
    // well as the empty data.
    const ServiceFiles::Read application
        = ServiceFiles::readPrivate(path, QStringLiteral("the file"), 4096);
    EXPECT_TRUE(application.error.contains(QStringLiteral("cannot be read")))
        << application.error.toStdString();
    EXPECT_TRUE(application.data.isEmpty());
    EXPECT_FALSE(
        SafeFile::read(path, QStringLiteral("the file"), {4096, false, SafeFile::Holder::userAlone})
            .ok());
}

} // namespace
