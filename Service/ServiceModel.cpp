#include "ServiceModel.h"

#include "ServiceJson.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <memory>
#include <optional>

namespace {

using Json = nlohmann::json;

std::string text(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<qint64> count(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer())
        return std::nullopt;
    return it->get<qint64>();
}

constexpr qint64 maximumOutputTokens = 65536;

// The seconds a client is asked to wait when every place for a completion is taken.
constexpr int busyRetrySeconds = 5;

// A member that is absent or null, or of the type `fits` accepts.
bool absentOr(const Json &object, const char *key, bool (Json::*fits)() const noexcept)
{
    const auto it = object.find(key);
    return it == object.end() || it->is_null() || ((*it).*fits)();
}

} // namespace

ServiceModel::ServiceModel(const ServiceConfig &config, QObject *parent)
    : QObject(parent), m_config(config), m_network(new QNetworkAccessManager(this))
{
    if (!config.geminiKeyFile.isEmpty()) {
        m_key = QString::fromUtf8(config.files.geminiKey).trimmed();
        m_kind = m_key.isEmpty() ? Kind::none : Kind::gemini;
    } else if (!config.openAIURL.isEmpty()) {
        m_key = QString::fromUtf8(config.files.openAIKey).trimmed();
        m_kind = Kind::openAI;
    }
    // The key travels only to the origin configured: no redirects elsewhere, no proxy surprises.
    m_network->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
}

void ServiceModel::setGeminiKey(const QString &key)
{
    if (!m_config.geminiKeyFile.isEmpty() || !m_config.openAIURL.isEmpty())
        return;
    m_key = key.trimmed();
    m_kind = m_key.isEmpty() ? Kind::none : Kind::gemini;
}

QString ServiceModel::name() const
{
    switch (m_kind) {
    case Kind::gemini:
        return QStringLiteral("gemini");
    case Kind::openAI:
        return QStringLiteral("openai");
    case Kind::none:
        break;
    }
    return QStringLiteral("none");
}

ServiceModel::Outcome ServiceModel::refusal(int status, const QString &code, const QString &message)
{
    return {status, Json {{"error", code.toStdString()}, {"message", message.toStdString()}}};
}

void ServiceModel::complete(const Json &request, std::function<void(Outcome)> done)
{
    if (m_kind == Kind::none) {
        done(refusal(503, QStringLiteral("no_model"),
                     QStringLiteral("This Parlo service has no language model set up, so it "
                                    "can't format. Your words are inserted as transcribed.")));
        return;
    }
    if (!request.is_object() || !request.contains("userText") || !request["userText"].is_string()
        || !request.contains("systemPrompt") || !request["systemPrompt"].is_string()) {
        done(refusal(400, QStringLiteral("bad_request"),
                     QStringLiteral("A completion needs \"request\" with \"systemPrompt\" and "
                                    "\"userText\".")));
        return;
    }
    if (!absentOr(request, "temperature", &Json::is_number)
        || !absentOr(request, "maxOutputTokens", &Json::is_number_integer)
        || !absentOr(request, "model", &Json::is_string)
        || !absentOr(request, "thinkingLevel", &Json::is_string)
        || !absentOr(request, "responseSchemaJSON", &Json::is_string)) {
        done(refusal(400, QStringLiteral("bad_request"),
                     QStringLiteral("In \"request\", \"temperature\" must be a number, "
                                    "\"maxOutputTokens\" a whole number, and \"model\", "
                                    "\"thinkingLevel\" and \"responseSchemaJSON\" texts.")));
        return;
    }
    const auto temperatureValue = request.find("temperature");
    const double temperature = temperatureValue != request.end() && temperatureValue->is_number()
        ? temperatureValue->get<double>()
        : 0.0;
    qint64 maxTokens
        = request.contains("maxOutputTokens") && request["maxOutputTokens"].is_number_integer()
        ? request["maxOutputTokens"].get<qint64>()
        : 2048;
    maxTokens = std::clamp<qint64>(maxTokens, 1, maximumOutputTokens);
    std::optional<Json> schema;
    if (const auto it = request.find("responseSchemaJSON");
        it != request.end() && it->is_string()) {
        ServiceJson::Parsed parsed = ServiceJson::parse(it->get_ref<const std::string &>());
        if (!parsed.ok()) {
            done(refusal(400, QString::fromLatin1(parsed.tooDeep ? "too_deep" : "bad_request"),
                         parsed.tooDeep ? QStringLiteral("\"responseSchemaJSON\" nests deeper "
                                                         "than %1 levels.")
                                              .arg(ServiceJson::maxDepth)
                                        : QStringLiteral("\"responseSchemaJSON\" is not JSON.")));
            return;
        }
        schema = std::move(parsed.value);
    }
    if (m_held >= m_config.modelRequestsHeld) {
        Outcome busy = refusal(503, QStringLiteral("model_busy"),
                               QStringLiteral("The language model is busy. Try again in a few "
                                              "seconds."));
        busy.retryAfter = busyRetrySeconds;
        done(std::move(busy));
        return;
    }

    if (m_kind == Kind::gemini) {
        const std::string model = m_config.geminiModel.isEmpty()
            ? text(request, "model")
            : m_config.geminiModel.toStdString();
        if (model.empty()) {
            done(refusal(400, QStringLiteral("bad_request"), QStringLiteral("No model named.")));
            return;
        }
        Json settings {{"temperature", temperature}, {"maxOutputTokens", maxTokens}};
        if (const std::string level = text(request, "thinkingLevel"); !level.empty())
            settings["thinkingConfig"] = Json {{"thinkingLevel", level}};
        if (schema) {
            settings["responseMimeType"] = "application/json";
            settings["responseJsonSchema"] = *schema;
        }
        Json body {
            {"systemInstruction",
             {{"parts", Json::array({{{"text", text(request, "systemPrompt")}}})}}},
            {"contents",
             Json::array({{{"role", "user"},
                           {"parts", Json::array({{{"text", text(request, "userText")}}})}}})},
            {"generationConfig", settings}};
        const QByteArray url = m_config.geminiURL.toUtf8() + '/'
            + QUrl::toPercentEncoding(QString::fromStdString(model)) + ":generateContent";
        forward(
            url, {{"x-goog-api-key", m_key.toUtf8()}}, body,
            [](const Json &answer) -> Outcome {
                const auto candidates = answer.find("candidates");
                if (candidates == answer.end() || !candidates->is_array() || candidates->empty())
                    return refusal(502, QStringLiteral("model_empty"),
                                   QStringLiteral("The language model gave no answer."));
                const Json &first = candidates->at(0);
                std::string joined;
                if (first.contains("content") && first["content"].contains("parts")
                    && first["content"]["parts"].is_array())
                    for (const Json &part : first["content"]["parts"])
                        if (part.is_object()
                            && !(part.contains("thought") && part["thought"].is_boolean()
                                 && part["thought"].get<bool>()))
                            joined += text(part, "text");
                if (joined.empty())
                    return refusal(502, QStringLiteral("model_empty"),
                                   QStringLiteral("The language model gave no answer."));
                Json out {{"text", joined}};
                if (const std::string reason = text(first, "finishReason"); !reason.empty())
                    out["finishReason"] = reason;
                if (const auto usage = answer.find("usageMetadata");
                    usage != answer.end() && usage->is_object()) {
                    if (auto n = count(*usage, "promptTokenCount"))
                        out["promptTokens"] = *n;
                    if (auto n = count(*usage, "candidatesTokenCount"))
                        out["outputTokens"] = *n;
                    if (auto n = count(*usage, "cachedContentTokenCount"))
                        out["cachedTokens"] = *n;
                }
                if (const std::string version = text(answer, "modelVersion"); !version.empty())
                    out["modelVersion"] = version;
                return {200, out};
            },
            std::move(done));
        return;
    }

    const std::string model = m_config.openAIModel.isEmpty() ? text(request, "model")
                                                             : m_config.openAIModel.toStdString();
    Json body {{"model", model},
               {"messages",
                Json::array({{{"role", "system"}, {"content", text(request, "systemPrompt")}},
                             {{"role", "user"}, {"content", text(request, "userText")}}})},
               {"temperature", temperature},
               {"max_tokens", maxTokens},
               {"stream", false}};
    if (schema)
        body["response_format"]
            = Json {{"type", "json_schema"},
                    {"json_schema", {{"name", "answer"}, {"schema", *schema}, {"strict", true}}}};
    QList<QPair<QByteArray, QByteArray>> headers;
    if (!m_key.isEmpty())
        headers.append({"Authorization", "Bearer " + m_key.toUtf8()});
    QByteArray base = m_config.openAIURL.toUtf8();
    while (base.endsWith('/'))
        base.chop(1);
    forward(
        base + "/chat/completions", headers, body,
        [](const Json &answer) -> Outcome {
            const auto choices = answer.find("choices");
            if (choices == answer.end() || !choices->is_array() || choices->empty()
                || !choices->at(0).is_object())
                return refusal(502, QStringLiteral("model_empty"),
                               QStringLiteral("The language model gave no answer."));
            const Json &first = choices->at(0);
            std::string content;
            if (const auto message = first.find("message");
                message != first.end() && message->is_object())
                content = text(*message, "content");
            if (content.empty())
                return refusal(502, QStringLiteral("model_empty"),
                               QStringLiteral("The language model gave no answer."));
            Json out {{"text", content}};
            if (const std::string reason = text(first, "finish_reason"); !reason.empty())
                out["finishReason"] = reason;
            if (const auto usage = answer.find("usage");
                usage != answer.end() && usage->is_object()) {
                if (auto n = count(*usage, "prompt_tokens"))
                    out["promptTokens"] = *n;
                if (auto n = count(*usage, "completion_tokens"))
                    out["outputTokens"] = *n;
            }
            if (const std::string version = text(answer, "model"); !version.empty())
                out["modelVersion"] = version;
            return {200, out};
        },
        std::move(done));
}

void ServiceModel::forward(const QByteArray &url,
                           const QList<QPair<QByteArray, QByteArray>> &headers, const Json &body,
                           std::function<Outcome(const Json &)> read,
                           std::function<void(Outcome)> done)
{
    QNetworkRequest request {QUrl::fromEncoded(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setTransferTimeout(m_config.modelTimeoutMs);
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    QNetworkReply *reply = m_network->post(request, QByteArray::fromStdString(body.dump()));
    // The network layer holds little of the answer ahead of us; we keep what we read. A bound
    // set before the transfer starts does not always reach the transfer thread (a request with
    // a body), so it is set again once the transfer has started and when the head has come.
    const auto bound = [reply] { reply->setReadBufferSize(64 * 1024); };
    bound();
    QMetaObject::invokeMethod(reply, bound, Qt::QueuedConnection);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, bound);

    // One outcome: the first of the answer, the size bound or the overall deadline. The place
    // the request holds is given back with it.
    ++m_held;
    QPointer<ServiceModel> self(this);
    auto finished = std::make_shared<bool>(false);
    auto finish = [finished, self, done = std::move(done)](Outcome outcome) {
        if (*finished)
            return;
        *finished = true;
        if (self)
            --self->m_held;
        done(std::move(outcome));
    };
    auto *deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, reply, [reply, finish] {
        finish(refusal(504, QStringLiteral("model_timeout"),
                       QStringLiteral("The language model took too long to answer.")));
        reply->abort();
    });
    deadline->start(m_config.modelTimeoutMs);
    const qint64 limit = m_config.modelAnswerBytes;
    auto answer = std::make_shared<QByteArray>();
    const auto tooLarge = [reply, finish] {
        finish(refusal(502, QStringLiteral("model_too_large"),
                       QStringLiteral("The language model's answer was too large.")));
        reply->abort();
    };
    // An announced length over the bound is refused before any of the body is read.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, limit, tooLarge] {
        bool known = false;
        const qint64 length
            = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known && length > limit)
            tooLarge();
    });
    // Every arrival is counted, so an answer of unannounced length stops at the bound too.
    QObject::connect(reply, &QNetworkReply::readyRead, reply,
                     [reply, limit, answer, finished, tooLarge] {
                         if (*finished)
                             return;
                         *answer += reply->read(limit + 1 - answer->size());
                         if (answer->size() > limit)
                             tooLarge();
                     });
    QObject::connect(
        reply, &QNetworkReply::finished, reply,
        [reply, finish, read, answer, finished, limit, tooLarge] {
            reply->deleteLater();
            if (*finished)
                return;
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (reply->error() != QNetworkReply::NoError && status == 0) {
                finish(refusal(502, QStringLiteral("model_unreachable"),
                               QStringLiteral("The language model can't be reached.")));
                return;
            }
            if (status < 200 || status > 299) {
                finish(refusal(502, QStringLiteral("model_refused"),
                               QStringLiteral("The language model refused the request (HTTP %1).")
                                   .arg(status)));
                return;
            }
            *answer += reply->read(limit + 1 - answer->size());
            if (answer->size() > limit) {
                tooLarge();
                return;
            }
            const ServiceJson::Parsed parsed
                = ServiceJson::parse(std::string_view(answer->constData(), size_t(answer->size())));
            if (!parsed.ok() || !parsed.value.is_object()) {
                finish(refusal(502, QStringLiteral("model_garbled"),
                               parsed.tooDeep
                                   ? QStringLiteral("The language model's answer nests too deep.")
                                   : QStringLiteral("The language model's answer was not JSON.")));
                return;
            }
            try {
                finish(read(parsed.value));
            } catch (const std::exception &) {
                finish(refusal(502, QStringLiteral("model_garbled"),
                               QStringLiteral("The language model's answer was not of the expected "
                                              "form.")));
            }
        });
}
