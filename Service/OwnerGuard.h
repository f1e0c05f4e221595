#pragma once

// The door of a service that belongs to one user of this computer (its own Unix socket, or
// loopback for tests and hand-run services; codes handed back in the answer). Every request
// passes here before any account logic: on loopback one whose Host is not the service's own
// address; one a browser sent (an Origin header, or a content type a page may send across
// sites); one without the owner's proof, or with a proof seen before, is refused, and none of
// them touches the store or a limit. The owner's proof (Shared/OwnerProof, which the application
// makes with the same code) comes from a secret in the service's data folder that only its Unix
// user can read; a request's proof is taken once within proofWindowSeconds of the service's
// clock, and "GET /v1/owner" answers the application's challenge.

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <functional>
#include <memory>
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
        bool proven = false; // passed with the owner's proof
        int status = 200;
        nlohmann::json body;
    };

    // How far a request proof's time may stray from the service's: both run on one computer.
    // Within it, each proof is taken once.
    static constexpr qint64 proofWindowSeconds = 30;
    // Proofs remembered at once; beyond it new ones are refused until old ones expire.
    static constexpr std::size_t rememberedProofs = 200000;

    // Seconds since 1970, injectable for tests.
    using Clock = std::function<qint64()>;

    // A service on 127.0.0.1:`port`, and one on the Unix socket at `socketPath`.
    OwnerGuard(QByteArray secret, quint16 port, Clock clock = {});
    OwnerGuard(QByteArray secret, const QString &socketPath, Clock clock = {});

    // Thread-safe; a passing proof is used up.
    Verdict check(const Request &request) const;
    // What the challenge's answer covers: "unix:<path>" or "127.0.0.1:<port>".
    const QByteArray &address() const { return m_address; }

    // The secret in `folder` (32 random bytes, hex; OwnerProof::secretPath), made with mode 0600
    // when there is none; empty with `error` set when it cannot be read or made, or is open to
    // others.
    static QByteArray loadOrCreateSecret(const QString &folder, QString &error);

private:
    struct Seen;

    bool ownHost(const QByteArray &host) const;
    bool provenOwner(const QByteArray &proof) const;

    QByteArray m_secret;
    quint16 m_port = 0;
    bool m_onSocket = false;
    QByteArray m_address;
    Clock m_clock;
    std::shared_ptr<Seen> m_seen;
};
