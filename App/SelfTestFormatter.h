#pragma once

// The formatter the self test checks: the one the application would use with the same settings,
// the vendor service when a session token is stored (the user is signed in), else the Gemini
// API with the user's key. Before the test spends time on speech it asks whether that formatter
// can be reached at all, with the application's own short bounds.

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

    // Gemini with at most 7 attempts; the service with its one request per completion.
    std::shared_ptr<LLMClient> client() const;

    // The service's health endpoint, or any answer of the Gemini API's host, within the bound of
    // the application's own health check and warm-up (5 s). None when it answered; else what
    // went wrong, in words for the report.
    QCoro::Task<std::optional<QString>> unreachable(CancelToken cancel) const;

private:
    SelfTestFormatter(std::optional<ParloServer> service, QString secret,
                      std::shared_ptr<QNetworkAccessManager> session);

    std::optional<ParloServer> m_service; // signed in
    QString m_secret; // the session token or the API key
    std::shared_ptr<QNetworkAccessManager> m_session;
};
