#pragma once

// The client value of the vendor service: its base address and the network session that
// carries its requests, the shared request and answer reading, the service's failure type, and
// the account and sign-in operations. A value is built for each call from the current settings
// and holds nothing between calls.

#include "DictationSample.h"
#include "Support/Async.h"
#include "Support/BoundedReply.h"
#include "Support/Enum.h"
#include "Support/Error.h"
#include "Support/Json.h"
#include "Support/ServiceAddress.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

class QNetworkAccessManager;
struct TesselSettings;

struct ParloServer
{
    class ServerError;
    struct EmailPreferences;
    struct Privacy;
    struct Status;
    struct Providers;
    enum class Provider { apple, google };
    struct SignInSecret;
    struct SignInContext;
    struct SignedIn;

    QUrl baseURL;
    std::shared_ptr<QNetworkAccessManager> session;
    // Times the overall deadline of each call.
    std::shared_ptr<Clock> clock = Clock::real();

    // The idle time-out of every request, and the overall deadline of a whole call.
    static constexpr int requestTimeoutMs = 60000;
    static constexpr double callDeadlineSeconds = 120;
    // The largest answer read; a larger one is aborted as it arrives.
    static constexpr qint64 maximumAnswerBytes = 4 * 1024 * 1024;

    // `baseURL` with `path` (relative, e.g. "v1/complete") appended: exactly one "/" between
    // them, and a path of the base address kept.
    QUrl url(const QString &path) const;

    // The failure a refused answer stands for: the body's "error" and "message" when it is such
    // an object (the message cut to a bounded length; its "reason" too when a text), else the code
    // "http_<status>" and "The server answered with HTTP <status>.".
    static ServerError refusal(const QByteArray &body, int status);

    // Secrets (the session token, a new token in a sign-in answer) travel only over https, or
    // plain http to this machine.
    static bool mayCarryToken(const QUrl &url) { return ServiceAddress::mayCarryToken(url); }
    // http or https to localhost or a loopback address.
    static bool isLoopback(const QUrl &url) { return ServiceAddress::isLoopback(url); }

    // One request to the service, read within bounds: `body` (JSON text) goes with
    // "Content-Type: application/json", `token` as "Authorization: Bearer …". Redirects are
    // followed only within the same scheme, host and port, so the token never leaves the
    // configured origin. Gives the status and body of any HTTP answer; fails with
    // ServerError::unreachable (no complete answer, too large, too slow, or an address that
    // may not carry secrets, when nothing is sent) or Cancelled.
    QCoro::Task<BoundedReply::Answer> exchange(QByteArray method, QString path,
                                               std::optional<QString> token,
                                               std::optional<QByteArray> body,
                                               CancelToken cancel = {},
                                               BoundedReply::Limits limits = defaultLimits()) const;

    // The request operation of the endpoints: `exchange` with a JSON body, then a status from
    // 200 to 299 gives the body parsed as JSON, or nothing for a 204 answer with an empty body;
    // any other status fails with `refusal`. A body that does not parse fails with
    // DecodingError.
    QCoro::Task<std::optional<Json>> send(QByteArray method, QString path,
                                          std::optional<QString> token, std::optional<Json> body,
                                          CancelToken cancel = {}) const;

    // Account endpoints. Each sends the token as a bearer token and fails with ServerError,
    // DecodingError (a 2xx answer that does not read) or Cancelled.
    QCoro::Task<Status> status(QString token, CancelToken cancel = {}) const;
    QCoro::Task<> setPrivacy(QString token, std::optional<bool> doNotSell,
                             std::optional<bool> eighteenOrOlder, CancelToken cancel = {}) const;
    QCoro::Task<> setEmailTips(QString token, bool on, CancelToken cancel = {}) const;
    // With `day` (the local calendar day, YYYY-MM-DD) the body names it, so the service counts
    // the day the user means; without it the body is an empty object.
    QCoro::Task<> markActive(QString token, std::optional<QString> day = std::nullopt,
                             CancelToken cancel = {}) const;
    QCoro::Task<> signOut(QString token, CancelToken cancel = {}) const;
    QCoro::Task<> deleteAccount(QString token, CancelToken cancel = {}) const;

    // Shared samples: a POST of "v1/samples" with {"samples": [...]} in the given order. Any
    // JSON answer from 200 to 299 completes; fails like the account endpoints.
    QCoro::Task<> sendSamples(QString token, std::vector<DictationSample> samples,
                              CancelToken cancel = {}) const;

    // Sign-in endpoints; none sends an "Authorization" header.
    QCoro::Task<Providers> signInProviders(CancelToken cancel = {}) const;
    // The browser start address "v1/auth/<provider>/start?challenge=…"; nothing when the base
    // address cannot carry a sign-in (not https, nor http to this machine).
    std::optional<QUrl> signInURL(Provider provider, const QString &challenge) const;
    QCoro::Task<SignedIn> finishSignIn(QString result, QString verifier, SignInContext context,
                                       CancelToken cancel = {}) const;
    // The code handed back by a test server, used only when the base address is this machine.
    QCoro::Task<std::optional<QString>> sendSignInCode(QString email,
                                                       CancelToken cancel = {}) const;
    QCoro::Task<SignedIn> finishEmailSignIn(QString email, QString code, SignInContext context,
                                            CancelToken cancel = {}) const;

    static BoundedReply::Limits defaultLimits()
    {
        return {maximumAnswerBytes, callDeadlineSeconds};
    }
};

class ParloServer::ServerError : public TesselError
{
public:
    enum class Kind { refused, unreachable };

    static ServerError refused(QString code, QString message, QString reason = {});
    static ServerError unreachable(QString description);

    Kind kind() const { return m_kind; }
    QString code() const { return m_code; } // `refused` only
    // `refused`: why, when the answer said ("reason", e.g. "account_deleted" beside the code
    // "unauthorized"); empty from a service that does not say.
    QString reason() const { return m_reason; }
    // `refused`: the message; `unreachable`: the description
    QString message() const { return m_text; }
    QString description() const override;

    bool operator==(const ServerError &other) const;

private:
    ServerError(Kind kind, QString code, QString text);

    Kind m_kind;
    QString m_code;
    QString m_text;
    QString m_reason;
};

struct ParloServer::EmailPreferences
{
    bool tips = false;
    bool operator==(const EmailPreferences &) const = default;
};

struct ParloServer::Privacy
{
    bool doNotSell = false;
    std::optional<bool> eighteenOrOlder;
    bool operator==(const Privacy &) const = default;

    // The settings with the account's choices folded in: data sale stays allowed only when
    // both sides allow it; a known "no" on the age question wins, and an answer fills a gap.
    TesselSettings merged(const TesselSettings &into) const;
    // Whether the settings' choices and the account's disagree.
    bool differs(const TesselSettings &from) const;
};

struct ParloServer::Status
{
    std::optional<QString> email;
    std::optional<QString> name;
    std::optional<EmailPreferences> emails;
    std::optional<Privacy> privacy;
    bool operator==(const Status &) const = default;
};

struct ParloServer::Providers
{
    bool apple = false;
    bool google = false;
    bool email = false;
    bool operator==(const Providers &) const = default;
};

// A failure of the system's secure random source: no sign-in secret can be made, and no
// weaker source stands in.
class SecureRandomError : public TesselError
{
public:
    QString description() const override;
};

struct ParloServer::SignInSecret
{
    // Fills the bytes from a secure source; false when it failed.
    using RandomSource = std::function<bool(std::span<unsigned char>)>;

    QString verifier; // 64 lower-case hexadecimal digits of 32 random bytes
    QString challenge; // lower-case hexadecimal SHA-256 of the verifier's text

    // A new secret from the system's secure random source (getrandom). Fails with
    // SecureRandomError when the source fails.
    SignInSecret();
    explicit SignInSecret(const RandomSource &source);
    static bool systemRandom(std::span<unsigned char> bytes);
};

struct ParloServer::SignInContext
{
    std::optional<QString> token; // the session token already held, if any

    // "token" with the token when one is present (even an empty one), else empty.
    QMap<QString, QString> fields() const;
};

struct ParloServer::SignedIn
{
    QString token;
    bool created = false;
    Status status;
    bool operator==(const SignedIn &) const = default;
};

template<> struct EnumTable<ParloServer::Provider>
{
    static constexpr std::array cases {
        EnumCase {ParloServer::Provider::apple, "apple"},
        EnumCase {ParloServer::Provider::google, "google"},
    };
};

// JSON forms of the answer records; absent optional members are left out when writing, and a
// missing required key or a member of the wrong type fails the reading with DecodingError.
void to_json(Json &j, const ParloServer::EmailPreferences &value);
void from_json(const Json &j, ParloServer::EmailPreferences &value);
void to_json(Json &j, const ParloServer::Privacy &value);
void from_json(const Json &j, ParloServer::Privacy &value);
void to_json(Json &j, const ParloServer::Status &value);
void from_json(const Json &j, ParloServer::Status &value);
void from_json(const Json &j, ParloServer::Providers &value);
void from_json(const Json &j, ParloServer::SignedIn &value);
