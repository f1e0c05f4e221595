#pragma once

// The door of a service that belongs to one user of this computer (loopback, codes handed back
// in the answer). Every request passes here before any account logic: one whose Host is not
// the service's own address, one a browser sent (an Origin header, or a content type a page may
// send across sites), and one without the owner's proof is refused, and none of them touches the
// store or a limit. The owner's proof comes from a secret in the service's data folder that only
// its Unix user can read:
//   request:   "Parlo-Owner: <seconds>.<nonce>.<hex HMAC-SHA256(secret, requestLabel +
//   seconds.nonce)>" challenge: "GET /v1/owner" with "Parlo-Owner-Challenge: <nonce>" answers
//              {"proof": hex HMAC-SHA256(secret, serviceLabel + nonce)}, so the application can
//              tell its own service from anything else on the port before it sends a token.

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

class OwnerGuard
{
public:
    // What the guard reads of a request, whatever the transport.
    struct Request
    {
        QByteArray method;
        QString path;
        QByteArray host; // the Host header
        QByteArray origin; // the Origin header; empty when absent
        QByteArray contentType;
        QByteArray ownerProof; // the Parlo-Owner header
        QByteArray challenge; // the Parlo-Owner-Challenge header
        QHostAddress peer;
    };
    // What to do with it: pass on to the routes, or answer now with this status and body.
    struct Verdict
    {
        bool pass = false;
        int status = 200;
        nlohmann::json body;
    };

    static constexpr const char *requestLabel = "parlo-owner-request\n";
    static constexpr const char *serviceLabel = "parlo-owner-service\n";
    // How far a request proof's time may stray from the service's.
    static constexpr qint64 proofWindowSeconds = 600;
    static constexpr const char *secretFileName = "owner.key";

    // Seconds since 1970, injectable for tests.
    using Clock = std::function<qint64()>;

    OwnerGuard(QByteArray secret, quint16 port, Clock clock = {});

    Verdict check(const Request &request) const;

    // The secret in `folder` (32 random bytes, hex), made with mode 0600 when there is none;
    // empty with `error` set when it cannot be read or made, or is open to others.
    static QByteArray loadOrCreateSecret(const QString &folder, QString &error);
    // The proofs, as both sides compute them.
    static QByteArray requestProof(const QByteArray &secret, qint64 seconds,
                                   const QByteArray &nonce);
    static QByteArray serviceProof(const QByteArray &secret, const QByteArray &nonce);

private:
    bool ownHost(const QByteArray &host) const;
    bool provenOwner(const QByteArray &proof) const;

    QByteArray m_secret;
    quint16 m_port;
    Clock m_clock;
};
