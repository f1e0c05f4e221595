#pragma once

// The formatter the self test checks: the one the application would use with the same settings,
// the vendor service when a session token is stored (the user is signed in), else the Gemini
// API with the user's key. Before the test spends time on speech it asks whether that formatter
// can be reached at all, with the application's own short bounds. It tells which model answered.

#include "LLM/LLMClient.h"
#include "LLM/ParloServer.h"
#include "Support/Async.h"

#include <QString>
#include <memory>
#include <optional>

class QNetworkAccessManager;
struct TesselSettings;

class SelfTestFormatter
{
public:
    // The service of `settings` when `sessionToken` is not empty, else Gemini with `apiKey`;
    // none when neither is there.
    static std::optional<SelfTestFormatter> choose(const TesselSettings &settings,
                                                   const std::optional<QString> &sessionToken,
                                                   const std::optional<QString> &apiKey,
                                                   std::shared_ptr<QNetworkAccessManager> session);

    // Why nothing formats when `choose` gave none, in words for the report: the service of
    // `settings` has a language model but formats only for a signed-in account; this computer's
    // own service, whose configuration file `serviceConfig` names a model server, is not running
    // (Parlo starts it); or there is no key and no model server at all. Asks the service's
    // health, which needs no account, within the same bounds as `unreachable`.
    static QCoro::Task<QString> nothingFormats(const TesselSettings &settings,
                                               std::shared_ptr<QNetworkAccessManager> session,
                                               QString serviceConfig, CancelToken cancel);

    // Gemini with at most 7 attempts; the service with its one request per completion. The one
    // client of this formatter, which notes the model named in each answer.
    std::shared_ptr<LLMClient> client() const;

    // The service's health endpoint, or any answer of the Gemini API's host, within the bound of
    // the application's own health check and warm-up (5 s). None when it answered; else what
    // went wrong, in words for the report.
    QCoro::Task<std::optional<QString>> unreachable(CancelToken cancel) const;

    // The model that gave the last answer: as the answer names it; else, through the service,
    // as its health answer named its model ("the Parlo service's model server" for a model
    // server); else `asked`.
    QString answeredBy(const QString &asked) const;

private:
    struct Answers;

    SelfTestFormatter(std::optional<ParloServer> service, QString secret,
                      std::shared_ptr<QNetworkAccessManager> session);

    std::optional<ParloServer> m_service; // signed in
    QString m_secret; // the session token or the API key
    std::shared_ptr<QNetworkAccessManager> m_session;
    std::shared_ptr<Answers> m_answers;
};
