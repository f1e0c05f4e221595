#pragma once

// A stand-in for the vendor service on 127.0.0.1. It keeps accounts in memory keyed by e-mail
// address, hands out random session tokens and revokes them, runs the web sign-in (the start
// address stores the challenge and redirects to "parlo://auth?result=…", the finish checks the
// verifier once) and the e-mail codes, serves the account endpoints with their state, keeps a
// sync document per account with versions and conflicts, stores shared samples, and logs every
// request. Scripted answers for a path (FakeHttpServer::enqueue) go before all of that, which is
// how tests inject faults.

#include "Support/FakeHttpServer.h"

#include <QMap>
#include <QSet>
#include <map>
#include <optional>

class FakeParloServer : public FakeHttpServer
{
public:
    struct Account
    {
        QString email;
        std::optional<QString> name;
        bool tips = true;
        std::optional<bool> doNotSell; // absent: no privacy choices stored
        std::optional<bool> eighteenOrOlder;
        int activeMarks = 0;
        QString lastActiveDay; // the "day" of the last mark, when it named one
        std::optional<Json> syncDocument;
        qint64 syncVersion = 0;
        std::vector<Json> samples;
    };

    // What the next web sign-in start does instead of sending a result back.
    enum class WebStart { result, error, cancel };

    // Faults scripted for the next request to one path.
    enum class Fault { html500, cutBody, noContent204, nonJson200, closedConnection, held };

    // A completion answer {"text": …} plus any further members.
    static Answer completion(const QString &text, const Json &more = Json::object(),
                             int status = 200);
    // A refusal {"error": code, "message": message}.
    static Answer refusal(int status, const QString &code, const QString &message);

    FakeParloServer();
    // The base address clients are given (the server's root, or a path under it).
    QUrl baseURL(const QString &path = QString()) const;

    // The next request to `path` (e.g. "/v1/me") meets `fault`; a closed connection lasts
    // until clearFaults (the client's network stack tries again on a fresh connection).
    void fault(const QString &path, Fault fault);
    void clearFaults() { m_closing.clear(); }

    // Sign-in without the endpoints: the account (made when new) and a fresh session token.
    QString signIn(const QString &email);
    bool isValid(const QString &token) const { return m_sessions.contains(token); }
    // The account of an e-mail address, or null.
    Account *account(const QString &email);

    // The web sign-in: who the provider signs in, and what the start does.
    QString webEmail = QStringLiteral("web.user@example.com");
    WebStart webStart = WebStart::result;
    QString webError = QStringLiteral("access_denied");
    // The sign-in ways on offer.
    Json providers = Json {{"apple", true}, {"google", true}, {"email", true}};
    // Whether the e-mail start hands the code back as "localCode".
    bool handBackCodes = true;
    // The last code sent to each address.
    QMap<QString, QString> sentCodes;
    // Runs as each request arrives, before it is answered; the client waits meanwhile.
    std::function<void(const Received &)> onRequest;

private:
    struct PendingWeb
    {
        QString challenge;
        QString email;
    };

    Answer handle(const Received &request);
    Answer handleSignIn(const Received &request);
    Answer handleAccount(const Received &request, const QString &token, Account &account);
    Answer signedIn(const QString &email, const std::optional<QString> &oldToken);
    static Json statusJson(const Account &account);
    QString newToken();

    std::map<QString, Account> m_accounts; // keyed by the lower-cased e-mail address
    QMap<QString, QString> m_sessions; // token → account key
    QMap<QString, PendingWeb> m_pendingWeb; // result → challenge and identity
    QSet<QString> m_closing; // paths whose connections are closed unanswered
};
