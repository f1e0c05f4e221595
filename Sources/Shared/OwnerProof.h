#pragma once

// How the application and its built-in service prove to each other that they belong to the same
// user of this computer: both know a secret the service keeps in its data folder, readable by
// that user alone.
//   request:   "Parlo-Owner: <seconds>.<nonce>.<hex HMAC-SHA256(secret, "parlo-owner-request\n" +
//              seconds.nonce)>", taken once by the service within its window of time;
//   challenge: "GET /v1/owner" with "Parlo-Owner-Challenge: <nonce>" answers
//              {"proof": hex HMAC-SHA256(secret, "parlo-owner-service\n" + address + "\n" +
//              nonce)}, where address is "unix:<socket path>" or "<host>:<port>" the service
//              listens on, so the application tells its own service, at the address it asked,
//              from anything else before it sends a token: a relay elsewhere cannot pass the
//              answer on.
// The service checks requests (Service/OwnerGuard); the application makes them
// (BuiltInService, LLM/ParloServer) and checks the service's answer.

#include <QByteArray>
#include <QString>

namespace OwnerProof {

inline constexpr const char *requestHeader = "Parlo-Owner";
inline constexpr const char *challengeHeader = "Parlo-Owner-Challenge";
// The secret's file in the service's data folder.
inline constexpr const char *secretFileName = "owner.key";
inline constexpr qint64 secretFileBytes = 4096;

// 32 hex digits from the system's secure source; empty when it fails (no weaker source stands in).
QByteArray newNonce();
// The value of the request header, as at `seconds` since 1970.
QByteArray requestProof(const QByteArray &secret, qint64 seconds, const QByteArray &nonce);
// The proof of the challenge's answer.
QByteArray serviceProof(const QByteArray &secret, const QByteArray &nonce,
                        const QByteArray &address);
// What the challenge's answer covers for a service on the Unix socket at `path`, and for one on
// `host`:`port`.
QByteArray socketAddress(const QString &path);
QByteArray networkAddress(const QByteArray &host, quint16 port);
// Comparison whose time does not depend on where the texts first differ.
bool same(const QByteArray &a, const QByteArray &b);

// Whether `text` is a secret as the service makes it: 64 lower-case hex digits.
bool isSecret(const QByteArray &text);
QString secretPath(const QString &folder);
struct Secret
{
    QByteArray text; // empty when not read
    QString error;
    bool missing = false; // there is no file yet (error says so too)
};
// The secret in `folder`, read as the service reads it: its own file of this user, readable by no
// one else, within the bound, holding a secret.
Secret readSecret(const QString &folder);

} // namespace OwnerProof
