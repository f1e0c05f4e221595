#pragma once

// The Parlo service on this computer that belongs to this user: the Unix socket it answers on
// (in a folder of this user's alone) and the owner's secret it proves it knows. The application
// finds or starts it (App/Model/LocalServiceLauncher) and publishes it here; every client of the
// vendor service built for the built-in address then talks to it over that socket, checks its
// proof first (bound to the socket's path) and proves the owner with a proof taken once, so
// nothing that is not this user's service is sent anything. The proofs are the ones the service's
// door checks (Shared/OwnerProof).

#include "Shared/OwnerProof.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <optional>

namespace BuiltInService {

struct Endpoint
{
    QUrl baseURL; // the build's fixed address, which stands for the service
    QByteArray secret; // the hex text of the owner's secret
    QString socketPath; // where requests go; empty: to baseURL itself
    // What the service's answer to a challenge covers.
    QByteArray address() const;
};

// Publishes (or, with nothing, withdraws) the endpoint; thread-safe.
void publish(std::optional<Endpoint> endpoint);
std::optional<Endpoint> current();

// Why the built-in service is not there, in a sentence for the user (empty: nothing known);
// shown where the formatter's status is. Thread-safe.
void setProblem(const QString &sentence);
QString problem();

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

// Header names and proofs, as the service checks them.
inline constexpr const char *proofHeader = OwnerProof::requestHeader;
inline constexpr const char *challengeHeader = OwnerProof::challengeHeader;
using OwnerProof::newNonce;
using OwnerProof::requestProof;
using OwnerProof::serviceProof;
// Whether the body of an answer to `GET v1/owner` ({"proof": …}) proves the owner's secret for
// `nonce` at `address` (Endpoint::address).
bool answerProves(const QByteArray &body, const QByteArray &secret, const QByteArray &nonce,
                  const QByteArray &address);

} // namespace BuiltInService
