#include "ServiceModel.h"

#include "CompletionRequest.h"
#include "ModelWire.h"
#include "ServiceJson.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <memory>
#include <optional>
#include <variant>

namespace {

using Json = nlohmann::json;

// The seconds a client is asked to wait when every place for a completion is taken.
constexpr int busyRetrySeconds = 5;

ServiceModel::Outcome cutOff()
{
    return ServiceModel::refusal(502, QStringLiteral("model_cut_off"),
                                 QStringLiteral("The language model's answer was cut off before "
                                                "its end."));
}

// A model that could not be reached or did not answer with success.
std::optional<ServiceModel::Outcome> refusedByStatus(const QNetworkReply &reply)
{
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply.error() != QNetworkReply::NoError && status == 0)
        return ServiceModel::refusal(502, QStringLiteral("model_unreachable"),
                                     QStringLiteral("The language model can't be reached."));
    if (status < 200 || status > 299)
        return ServiceModel::refusal(
            502, QStringLiteral("model_refused"),
            QStringLiteral("The language model refused the request (HTTP %1).").arg(status));
    // A success whose transfer broke off: what came is a piece, not a garbled answer.
    if (reply.error() != QNetworkReply::NoError)
        return cutOff();
    return std::nullopt;
}

// The whole answer, within its size bound, read as JSON of the form `read` expects.
ServiceModel::Outcome
outcomeOf(const QByteArray &answer,
          const std::function<ServiceModel::Outcome(const ServiceModel::Json &)> &read)
{
    const ServiceJson::Parsed parsed
        = ServiceJson::parse(std::string_view(answer.constData(), size_t(answer.size())));
    // The transfer's end can look whole to the client when the model closes a chunked answer
    // early; JSON that stops inside a value says it was cut off all the same.
    if (!parsed.ok() && parsed.endedEarly && !parsed.tooDeep)
        return cutOff();
    if (!parsed.ok() || !parsed.value.is_object())
        return ServiceModel::refusal(
            502, QStringLiteral("model_garbled"),
            parsed.tooDeep ? QStringLiteral("The language model's answer nests too deep.")
                           : QStringLiteral("The language model's answer was not JSON."));
    try {
        return read(parsed.value);
    } catch (const std::exception &) {
        return ServiceModel::refusal(502, QStringLiteral("model_garbled"),
                                     QStringLiteral("The language model's answer was not of the "
                                                    "expected form."));
    }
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
    auto read = CompletionRequest::read(request);
    if (Outcome *refused = std::get_if<Outcome>(&read)) {
        done(std::move(*refused));
        return;
    }
    const CompletionRequest &asked = std::get<CompletionRequest>(read);
    if (m_held >= m_config.modelRequestsHeld) {
        Outcome busy = refusal(503, QStringLiteral("model_busy"),
                               QStringLiteral("The language model is busy. Try again in a few "
                                              "seconds."));
        busy.retryAfter = busyRetrySeconds;
        done(std::move(busy));
        return;
    }

    if (m_kind == Kind::gemini) {
        const std::string model
            = m_config.geminiModel.isEmpty() ? asked.model : m_config.geminiModel.toStdString();
        if (model.empty()) {
            done(refusal(400, QStringLiteral("bad_request"), QStringLiteral("No model named.")));
            return;
        }
        forward(GeminiWire::url(m_config.geminiURL, model), {{"x-goog-api-key", m_key.toUtf8()}},
                GeminiWire::body(asked), &GeminiWire::answer, std::move(done));
        return;
    }

    const std::string model
        = m_config.openAIModel.isEmpty() ? asked.model : m_config.openAIModel.toStdString();
    QList<QPair<QByteArray, QByteArray>> headers;
    if (!m_key.isEmpty())
        headers.append({"Authorization", "Bearer " + m_key.toUtf8()});
    forward(OpenAIWire::url(m_config.openAIURL), headers, OpenAIWire::body(asked, model),
            &OpenAIWire::answer, std::move(done));
}

QNetworkReply *ServiceModel::post(const QByteArray &url,
                                  const QList<QPair<QByteArray, QByteArray>> &headers,
                                  const Json &body)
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
    return reply;
}

void ServiceModel::forward(const QByteArray &url,
                           const QList<QPair<QByteArray, QByteArray>> &headers, const Json &body,
                           std::function<Outcome(const Json &)> read,
                           std::function<void(Outcome)> done)
{
    QNetworkReply *reply = post(url, headers, body);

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
    // The time given goes with the refusal, so the client can tell the user; a client that
    // reads only the code and the sentence is served as before.
    const double seconds = m_config.modelTimeoutMs / 1000.0;
    QObject::connect(deadline, &QTimer::timeout, reply, [reply, finish, seconds] {
        Outcome late = refusal(504, QStringLiteral("model_timeout"),
                               QStringLiteral("The language model took too long to answer."));
        late.body["seconds"] = seconds;
        finish(std::move(late));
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
    QObject::connect(reply, &QNetworkReply::finished, reply,
                     [reply, finish, read, answer, finished, limit, tooLarge] {
                         reply->deleteLater();
                         if (*finished)
                             return;
                         if (std::optional<Outcome> refused = refusedByStatus(*reply)) {
                             finish(std::move(*refused));
                             return;
                         }
                         *answer += reply->read(limit + 1 - answer->size());
                         if (answer->size() > limit) {
                             tooLarge();
                             return;
                         }
                         finish(outcomeOf(*answer, read));
                     });
}
