/*
 * Picks what formats the self test's transcript, the signed-in service or Gemini, and finds out
 * early whether it can be reached. choose() yields a formatter or nothing, and for nothing
 * nothingFormats() words the reason. With a formatter, unreachable() is awaited first, then
 * client() supplies the client that formats, and answeredBy() names the model afterwards. Copies
 * of a formatter and the clients it made share one Answers record: unreachable() and the noting
 * client write it and answeredBy() reads it, under its mutex.
 */
#include "SelfTestFormatter.h"

#include "BuiltInService.h"
#include "LLM/GeminiClient.h"
#include "LLM/ParloServerClient.h"
#include "Support/BoundedReply.h"
#include "Support/Files.h"
#include "Tessel.h"
#include "TesselSettings.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <mutex>

namespace {

// An empty string counts as missing, so a blank token or key does not select a formatter.
bool present(const std::optional<QString> &text)
{
    return text && !text->isEmpty();
}

// The service's health answer within the health check's bounds; throws ServerError when it
// does not answer.
QCoro::Task<BoundedReply::Answer> health(ParloServer service, CancelToken cancel)
{
    // The timeout constant is in milliseconds and the limit in seconds; dividing by 1000.0 keeps
    // the fraction.
    const BoundedReply::Limits limits {ParloServerClient::healthAnswerBytes,
                                       ParloServerClient::healthTimeoutMs / 1000.0};
    co_return co_await service.exchange("GET", QStringLiteral("v1/health"), std::nullopt,
                                        std::nullopt, cancel, limits);
}

// The "model" a health answer names ("gemini", "openai"), or nothing; "none" is nothing.
std::optional<QString> healthModel(const BoundedReply::Answer &answer)
{
    // A body that is no JSON object, or has no string "model", yields nothing. An explicit "ok":
    // false also voids the model, while a missing or non-boolean "ok" does not: {"model":
    // "openai"} gives "openai", {"ok": false, "model": "gemini"} gives nothing.
    const std::optional<Json> json = JsonCoding::tryDecode(answer.body);
    if (!json || !json->is_object())
        return std::nullopt;
    const auto model = json->find("model");
    if (model == json->end() || !model->is_string() || model->get<std::string>() == "none")
        return std::nullopt;
    const auto ok = json->find("ok");
    if (ok != json->end() && ok->is_boolean() && !ok->get<bool>())
        return std::nullopt;
    return QString::fromStdString(model->get<std::string>());
}

const QString noKeyPlaces = QStringLiteral("the keyring, TESSEL_API_KEY or .env");

// The model server a configuration file of the service names ("openai-url = …"), or nothing.
std::optional<QString> namedModelServer(const QString &file)
{
    const std::optional<QByteArray> text = Files::read(file, nullptr, 64 << 10);
    if (!text)
        return std::nullopt;
    // The first matching line with a non-empty value wins. Each line is cut at its first "=", so a
    // value may contain more of them, and the trimmed key must match exactly: "# openai-url = x"
    // has the key "# openai-url" and is passed over.
    for (const QString &line : JsonCoding::splitLines(QString::fromUtf8(*text))) {
        const qsizetype equals = line.indexOf(u'=');
        if (equals > 0 && line.left(equals).trimmed() == QLatin1String("openai-url")) {
            const QString url = line.mid(equals + 1).trimmed();
            if (!url.isEmpty())
                return url;
        }
    }
    return std::nullopt;
}

} // namespace

// What the answers said about their model; shared by the copies of one formatter and its client.
struct SelfTestFormatter::Answers
{
    std::mutex mutex;
    std::optional<QString> modelVersion; // of the last answer that named one
    std::optional<QString> serviceModel; // as the service's health named it
};

namespace {

// Passes every completion on and notes the model its answer names.
class NotingClient : public LLMClient
{
public:
    NotingClient(std::shared_ptr<LLMClient> inner, std::function<void(const QString &)> note)
        : m_inner(std::move(inner)), m_note(std::move(note))
    { }

    QCoro::Task<LLMResponse> complete(LLMRequest request, CancelToken cancel) override
    {
        // The static coroutine gets its own copies of the client and the note function, so a
        // request under way does not depend on this object staying alive.
        return run(m_inner, m_note, std::move(request), std::move(cancel));
    }
    void warmUp() override { m_inner->warmUp(); }

private:
    static QCoro::Task<LLMResponse> run(std::shared_ptr<LLMClient> inner,
                                        std::function<void(const QString &)> note,
                                        LLMRequest request, CancelToken cancel)
    {
        LLMResponse response = co_await inner->complete(std::move(request), std::move(cancel));
        // Reached only when the inner client answered; if it throws, nothing is noted and the
        // exception goes on to the caller. An empty name is skipped, so it cannot replace an
        // earlier one.
        if (response.modelVersion && !response.modelVersion->isEmpty())
            note(*response.modelVersion);
        co_return response;
    }

    std::shared_ptr<LLMClient> m_inner;
    std::function<void(const QString &)> m_note;
};

} // namespace

SelfTestFormatter::SelfTestFormatter(std::optional<ParloServer> service, QString secret,
                                     std::shared_ptr<QNetworkAccessManager> session)
    : m_service(std::move(service)), m_secret(std::move(secret)), m_session(std::move(session)),
      m_answers(std::make_shared<Answers>())
{ }

std::optional<SelfTestFormatter> SelfTestFormatter::choose(
    const TesselSettings &settings, const std::optional<QString> &sessionToken,
    const std::optional<QString> &apiKey, std::shared_ptr<QNetworkAccessManager> session)
{
    // The token is tried first, so with both a token and a key the service is used. The secret
    // kept is the token here and the API key below; client() hands it to the matching kind of
    // client.
    if (present(sessionToken))
        return SelfTestFormatter(ParloServer {settings.serverURL(), session}, *sessionToken,
                                 session);
    if (present(apiKey))
        return SelfTestFormatter(std::nullopt, *apiKey, std::move(session));
    return std::nullopt;
}

// `settings` is a reference read again after the wait, so the caller has to keep it alive until
// the task ends.
QCoro::Task<QString>
SelfTestFormatter::nothingFormats(const TesselSettings &settings,
                                  std::shared_ptr<QNetworkAccessManager> session,
                                  QString serviceConfig, CancelToken cancel)
{
    std::optional<QString> model;
    // Tells a service that does not answer from one that answers without a usable model. Both
    // leave `model` empty, but only the first can lead to the advice to start the service.
    bool answered = true;
    const ParloServer service {settings.serverURL(), std::move(session)};
    try {
        // Calls are statements of their own: GCC 12 destroys the temporaries of a co_await
        // expression twice when the awaited task fails.
        auto asking = health(service, cancel);
        const BoundedReply::Answer answer = co_await asking;
        model = healthModel(answer);
    } catch (const ParloServer::ServerError &) {
        answered = false;
    }
    // This computer's own service runs with Parlo: its model server is there, only not asked.
    const bool ownService
        = BuiltInService::isDefaultLocal() && settings.serverURL() == Tessel::defaultServerURL();
    // The advice needs a silent service, the default local set-up and a configuration file that
    // names a model server. If one of them is lacking, the general messages below apply.
    if (!answered && ownService) {
        if (const std::optional<QString> server = namedModelServer(serviceConfig))
            co_return QStringLiteral(
                "the %1 service on this computer is not running (%1 starts it), so the model "
                "server named in %2 (%3) can't format. Start %1, signed in, and run the self "
                "test again, or give a Gemini key in %4")
                .arg(Tessel::name, serviceConfig, *server, noKeyPlaces);
    }
    if (!model)
        co_return QStringLiteral("no API key in %1, and no signed-in %2 service to format")
            .arg(noKeyPlaces, Tessel::name);
    // Reached only when the service answered and named a model, so what is lacking is the sign-in.
    // "gemini" reads "its language model (gemini)", while "openai" is worded as a model server.
    const QString what = *model == QLatin1String("openai")
        ? QStringLiteral("its model server")
        : QStringLiteral("its language model (%1)").arg(*model);
    co_return QStringLiteral("not signed in: the %1 service formats with %2 only for a "
                             "signed-in account. Sign in to %1, or give a Gemini key in %3")
        .arg(Tessel::name, what, noKeyPlaces);
}

std::shared_ptr<LLMClient> SelfTestFormatter::client() const
{
    std::shared_ptr<LLMClient> inner;
    if (m_service)
        inner = std::make_shared<ParloServerClient>(*m_service, m_secret);
    else
        inner = std::make_shared<GeminiClient>(m_secret, m_session, 7);
    // The callback holds the shared Answers and not this formatter, so the client may outlive the
    // formatter and still note models.
    return std::make_shared<NotingClient>(std::move(inner),
                                          [answers = m_answers](const QString &model) {
                                              const std::lock_guard lock(answers->mutex);
                                              answers->modelVersion = model;
                                          });
}

QString SelfTestFormatter::answeredBy(const QString &asked) const
{
    // Goes from the most exact name to the least: the model an answer named, then the service's
    // model server if its health check said "openai", else the name asked for. Before
    // unreachable() and a completion have run, it can only give `asked` back.
    const std::lock_guard lock(m_answers->mutex);
    if (m_answers->modelVersion)
        return *m_answers->modelVersion;
    if (m_service && m_answers->serviceModel == QLatin1String("openai"))
        return QStringLiteral("the %1 service's model server").arg(Tessel::name);
    return asked;
}

QCoro::Task<std::optional<QString>> SelfTestFormatter::unreachable(CancelToken cancel) const
{
    if (m_service) {
        const ParloServer service = *m_service;
        // Leaves a user name or password in the address out of the text, which ends up in the
        // report.
        const QString where = service.baseURL.toDisplayString(QUrl::RemoveUserInfo);
        try {
            auto asking = health(service, cancel);
            const BoundedReply::Answer answer = co_await asking;
            // An answer alone is not enough here: a status outside 200 to 299 counts as a refusal.
            // An accepted answer that names no model leaves `serviceModel` empty and is not a
            // failure.
            if (answer.status >= 200 && answer.status <= 299) {
                const std::lock_guard lock(m_answers->mutex);
                m_answers->serviceModel = healthModel(answer);
                co_return std::nullopt;
            }
            // The service's own sentence says what is wrong; a bare status says nothing.
            co_return QStringLiteral("the Parlo service at %1 refused its health check: %2")
                .arg(where, ParloServer::refusal(answer.body, answer.status).message());
        } catch (const ParloServer::ServerError &failure) {
            co_return QStringLiteral("the Parlo service at %1 did not answer its health check: %2")
                .arg(where, failure.description());
        }
    }
    // Any answer of the host will do: it says nothing about the key, only that it is there.
    QNetworkRequest request(GeminiClient::baseURL().resolved(QUrl(QStringLiteral("/"))));
    request.setTransferTimeout(GeminiClient::warmUpTimeoutMs);
    const BoundedReply::Limits limits {64 * 1024, GeminiClient::warmUpTimeoutMs / 1000.0};
    try {
        // The answer is dropped: HEAD asks for no body, and coming back without a Failure is what
        // counts.
        co_await BoundedReply::read(m_session->head(request), limits, cancel, Clock::real());
        co_return std::nullopt;
    } catch (const BoundedReply::Failure &failure) {
        co_return QStringLiteral("the Gemini API could not be reached: %1")
            .arg(failure.description());
    }
}
