// The service's request handling under a fuzzer: every input is sent as it is, as the bytes of
// one connection, to the real service (its HTTP layer, routing, JSON reading and store) on a
// thread of its own. "@TOKEN@" in an input becomes the session token of a signed-in account and
// "@OWNER@" a fresh owner's proof (the service belongs to one user and refuses a request
// without it at its door), so the routes and the account endpoints are reached too;
// "@EXPIRED@" becomes a proof of an hour ago and "@FORGED@" one made with another secret, and
// nothing else is added. An input with the owner's proof counts as accepted when the service's
// first answer is not a refusal at its door; one without it when it is refused, and the fuzzer
// stops when any answer to it shows the account. Built and run by scripts/fuzz-service; the
// seeds are replayed through it by the test suite.

#include "Fuzz/FuzzCount.h"
#include "OwnerGuard.h"
#include "Service/ServiceTesting.h"
#include "Shared/OwnerProof.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <cstdint>
#include <memory>

using namespace ServiceTesting;

namespace {

struct Harness
{
    Harness()
    {
        static int argc = 1;
        static char name[] = "ServiceRequestFuzzer";
        static char *argv[] = {name, nullptr};
        app = std::make_unique<QCoreApplication>(argc, argv);
        ServiceConfig config = testConfig(folder.path());
        config.limits.idleSeconds = 1;
        config.limits.requestSeconds = 2;
        service = std::make_unique<ThreadedService>(config);
        if (!service->started())
            qFatal("the service did not start: %s", qPrintable(service->error()));
        QNetworkAccessManager network;
        const QString email = QStringLiteral("fuzz@example.com");
        const Answer code
            = call(network, "POST", service->url(QStringLiteral("v1/auth/email/start")),
                   std::nullopt, R"({"email":"fuzz@example.com"})");
        const Answer signedIn = call(
            network, "POST", service->url(QStringLiteral("v1/auth/email/finish")), std::nullopt,
            QByteArray::fromStdString(
                Json {{"email", email.toStdString()}, {"code", code.json()["localCode"]}}.dump()));
        token = QByteArray::fromStdString(signedIn.json().value("token", std::string()));
        if (token.isEmpty())
            qFatal("the fuzzer could not sign in");
    }

    std::unique_ptr<QCoreApplication> app;
    QTemporaryDir folder;
    std::unique_ptr<ThreadedService> service;
    QByteArray token;
};

// The refusals of the service's door (OwnerGuard), before any route.
bool refusedAtTheDoor(const QByteArray &answer)
{
    const Json body = Json::parse(bodyOf(answer).toStdString(), nullptr, false);
    const std::string error
        = body.is_object() && body.contains("error") && body["error"].is_string()
        ? body["error"].get<std::string>()
        : std::string();
    return error == "foreign_host" || error == "browser_request" || error == "not_owner";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Harness harness;
    QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    input.replace("@TOKEN@", harness.token);
    const QString url = harness.service->url(QString());
    const bool proven = input.contains("@OWNER@");
    // Each proof its own: a proof is taken once.
    for (qsizetype at = input.indexOf("@OWNER@"); at >= 0; at = input.indexOf("@OWNER@", at))
        input.replace(at, 7, ownerProof(url));
    if (input.contains("@EXPIRED@"))
        input.replace("@EXPIRED@", ownerProofAt(url, QDateTime::currentSecsSinceEpoch() - 3600));
    if (input.contains("@FORGED@")) {
        QByteArray forged = ownerProof(url);
        forged.replace(forged.size() - 64, 64,
                       OwnerProof::requestProof(QByteArray(64, 'f'), 0, "00").right(64));
        input.replace("@FORGED@", forged);
    }
    RawConnection connection(harness.service->port());
    if (!connection.connected())
        return 0;
    connection.sendExactly(input, 5000);
    connection.finishSending();
    // Its answers, until the service closes the connection. One that stops in the middle of a
    // request may be left to the idle timeout; the next input need not wait for it.
    const QDeadlineTimer deadline(250);
    while (!connection.closedByPeer(int(deadline.remainingTime())) && !deadline.hasExpired()) { }
    const QByteArray answer = connection.readAnswer(0);
    if (!proven) {
        // Nothing of the account may reach a client that did not prove it is the owner.
        const QByteArray rest = answer + connection.readAnswer(0);
        if (rest.contains("fuzz@example.com"))
            qFatal("an input without the owner's proof was served: %s", rest.constData());
        FuzzCount::input("ServiceRequestFuzzer", statusOf(answer) >= 400);
        return 0;
    }
    FuzzCount::input("ServiceRequestFuzzer", statusOf(answer) != 0 && !refusedAtTheDoor(answer));
    return 0;
}
