#pragma once

// The Parlo service on this computer that belongs to this user: where it answers and the
// owner's secret it proves it knows. The application finds it (App/Model/LocalServiceLauncher)
// and publishes it here once; every client of the vendor service built for the built-in address
// then proves the owner to it and checks its proof first, so a program that holds the port
// without the secret is sent nothing. The proofs (HMAC-SHA256 over labelled nonces) match the
// service's door (Service/OwnerGuard).

#include <QByteArray>
#include <QUrl>
#include <optional>

namespace BuiltInService {

struct Endpoint
{
    QUrl baseURL; // http://127.0.0.1:<port of the service's choosing>
    QByteArray secret; // the hex text of the owner's secret
};

// Publishes (or, with nothing, withdraws) the endpoint; thread-safe.
void publish(std::optional<Endpoint> endpoint);
std::optional<Endpoint> current();

// Whether this build's default service is one on this computer (the application starts it)
// rather than a hosted one.
bool isDefaultLocal();
// The endpoint that `url` names: the published one when `url` is at its origin. Nothing for
// any other address.
std::optional<Endpoint> endpointFor(const QUrl &url);
// An address that stands for the built-in service without being it: the fixed address of the
// build while nothing is published. Nothing is ever sent there.
bool isUnprovenLocalDefault(const QUrl &url);

// Which service a session token was issued by: the built-in service by its owner's secret (a
// service on another data folder is another one, wherever it answers), any other by its origin.
QString identity(const QUrl &url);

// Header names and proofs.
inline constexpr const char *proofHeader = "Parlo-Owner";
inline constexpr const char *challengeHeader = "Parlo-Owner-Challenge";
// 32 hex digits from the system's secure source; empty when it fails.
QByteArray newNonce();
QByteArray requestProof(const QByteArray &secret, qint64 seconds, const QByteArray &nonce);
QByteArray serviceProof(const QByteArray &secret, const QByteArray &nonce);
// Constant-time comparison.
bool sameProof(const QByteArray &a, const QByteArray &b);
// Whether the body of an answer to `GET v1/owner` ({"proof": …}) proves the owner's secret for
// `nonce`.
bool answerProves(const QByteArray &body, const QByteArray &secret, const QByteArray &nonce);

} // namespace BuiltInService
