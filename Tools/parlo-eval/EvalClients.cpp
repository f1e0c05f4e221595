/*
 * Builds the client a run asks its questions through. make picks by the chosen kind, and the two
 * live kinds come from helpers that first find their credentials and throw UsageError without
 * them. Whatever the kind, the result is wrapped in the caching client, with no inner client for
 * cache-only.
 */
#include "EvalClients.h"

#include "LLM/APIKey.h"
#include "LLM/CachingLLMClient.h"
#include "LLM/GeminiClient.h"
#include "LLM/ParloServer.h"
#include "LLM/ParloServerClient.h"
#include "Support/NetworkSession.h"
#include "Support/Text.h"
#include "Tessel.h"

#include <QDir>
#include <QNetworkAccessManager>

namespace EvalClients {

namespace {

std::shared_ptr<LLMClient> gemini(const QProcessEnvironment &environment)
{
    QHash<QString, QString> variables;
    for (const QString &name : environment.keys())
        variables.insert(name, environment.value(name));
    const auto key = APIKey::resolve(variables, QDir::currentPath());
    if (!key)
        throw UsageError(QStringLiteral("No Gemini API key: set %1.").arg(APIKey::variableName));
    return std::make_shared<GeminiClient>(*key, NetworkSession::make());
}

// The token is taken only from the environment: a command-line value would be visible to
// every user of the machine in the process list.
std::shared_ptr<LLMClient> service(const EvalOptions &options,
                                   const QProcessEnvironment &environment)
{
    QUrl url = Tessel::defaultServerURL();
    // The option wins over the environment variable even when it is blank, and a blank result
    // keeps the default address.
    const QString text = options.serverURL.value_or(environment.value(serverVariable));
    if (!Text::trimmed(text).isEmpty())
        url = QUrl(Text::trimmed(text), QUrl::StrictMode);
    // The address is checked before the token is read. The message leaves out user information, so
    // a password inside the address is not printed.
    if (!url.isValid() || !ParloServer::mayCarryToken(url))
        throw UsageError(QStringLiteral("The service address \"%1\" cannot carry the session "
                                        "token: use https, or http to this machine.")
                             .arg(url.toDisplayString(QUrl::RemoveUserInfo)));
    const QString token = Text::trimmed(environment.value(tokenVariable));
    if (token.isEmpty())
        throw UsageError(QStringLiteral("No session token: set %1.").arg(tokenVariable));
    const ParloServer server {url, NetworkSession::make()};
    return std::make_shared<ParloServerClient>(server, token);
}

} // namespace

std::shared_ptr<LLMClient> make(const EvalOptions &options, const QProcessEnvironment &environment)
{
    switch (options.client) {
    case EvalOptions::Client::cacheOnly:
        return std::make_shared<CachingLLMClient>(nullptr, options.cacheDirectory, true);
    case EvalOptions::Client::gemini:
        // The inner client is built first, so a missing key stops the run even if the cache could
        // answer everything.
        return std::make_shared<CachingLLMClient>(gemini(environment), options.cacheDirectory,
                                                  false);
    case EvalOptions::Client::service:
        return std::make_shared<CachingLLMClient>(service(options, environment),
                                                  options.cacheDirectory, false);
    }
    // Reached only by a value outside the enumerators above.
    throw UsageError(QStringLiteral("Unknown client."));
}

} // namespace EvalClients
