/*
 * Reads and writes the user's synced document with GET and PUT on v1/sync, using a version number
 * to notice changes made elsewhere. Both calls build their request in syncRequest, cap the reply
 * with limitSize, wait for it, and let answerOf throw for a failed transfer before they look at
 * the status. A write sends the version it was given and returns the one in the answer; a conflict
 * is thrown as SyncConflict with what the server holds now.
 */
#include "ParloServerSync.h"

#include "App/SyncCoding.h"
#include "LLM/ParloServerClient.h"
#include "Support/Json.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

// Qt counts this as time in which no bytes move, not as total time: a slow transfer that keeps
// moving may take longer than these 60 s.
constexpr int requestTimeoutMs = 60000;
// Far above any real document (40 corrections, a dictionary, snippets); a larger answer is
// dropped before it fills memory.
constexpr qint64 maximumAnswerBytes = 32 * 1024 * 1024;

QNetworkRequest syncRequest(const ParloServer &server, const QString &token)
{
    const QUrl url = server.url(QStringLiteral("v1/sync"));
    // The token is a secret: only over https, or plain http to this machine.
    if (!ParloServerClient::mayCarryToken(url))
        throw ParloServer::ServerError::unreachable(
            QStringLiteral("The Parlo server address must use https; nothing was sent."));
    QNetworkRequest request(url);
    request.setTransferTimeout(requestTimeoutMs);
    // The token never follows a redirect to another origin, nor from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::SameOriginRedirectPolicy);
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    return request;
}

// Status 0 stands for a reply without an HTTP status; callers treat it like any other status that
// is not 200.
struct Answer
{
    int status = 0;
    QByteArray body;
};

// Must be connected before the wait starts, or early progress goes unchecked. The reply is also
// the connection's context, so the lambda ends with it.
void limitSize(QNetworkReply *reply)
{
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received) {
        if (received > maximumAnswerBytes) {
            // Set before abort(), which emits finished() and may let the waiting code go on;
            // answerOf needs the mark to tell this abort from other failures.
            reply->setProperty("tooLarge", true);
            reply->abort();
        }
    });
}

// The status and body of a complete answer; a transfer that failed is `unreachable`.
Answer answerOf(QNetworkReply &reply)
{
    // Tested first, because the abort also left an error on the reply that would hide the real
    // reason. The shift turns bytes into megabytes: 32 * 1024 * 1024 >> 20 is 32.
    if (reply.property("tooLarge").toBool())
        throw ParloServer::ServerError::unreachable(
            QStringLiteral("The answer was larger than %1 MB.").arg(maximumAnswerBytes >> 20));
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Qt numbers network and proxy errors below 200 and errors that come from an HTTP answer above
    // it. A refused connection (1) throws here, while a 409 (error 206, with a valid status)
    // passes, so that the caller can read its body.
    if (reply.error() != QNetworkReply::NoError && (reply.error() < 200 || !status.isValid()))
        throw ParloServer::ServerError::unreachable(reply.errorString());
    return {status.isValid() ? status.toInt() : 0, reply.readAll()};
}

} // namespace

// Throws when the version is missing; a document that is missing or null leaves the envelope
// without one.
SyncEnvelope SyncEnvelope::read(const QByteArray &body)
{
    const Json json = SyncCoding::decode(body);
    JsonCoding::requireObject(json, "SyncEnvelope");
    SyncEnvelope envelope;
    envelope.version = JsonCoding::required<qint64>(json, "version");
    if (const auto document = json.find("document"); document != json.end() && !document->is_null())
        envelope.document = SyncCoding::readDocument(*document);
    return envelope;
}

QByteArray SyncEnvelope::written() const
{
    Json json = Json::object();
    // Without a document the key is left out, not written as null; read takes both the same way.
    if (document)
        json["document"] = SyncCoding::documentJson(*document);
    json["version"] = version;
    return SyncCoding::encode(json);
}

SyncConflict::SyncConflict(std::optional<SyncDocument> document, qint64 version)
    : m_document(std::move(document)), m_version(version)
{ }

QString SyncConflict::description() const
{
    return QStringLiteral("The synced data changed on the Parlo server in the meantime.");
}

QCoro::Task<SyncEnvelope> readSync(ParloServer server, QString token, CancelToken cancel)
{
    const QNetworkRequest request = syncRequest(server, token);
    const Async::LaterPtr<QNetworkReply> reply(server.session->get(request));
    limitSize(reply.get());
    co_await Async::wait(reply.get(), cancel);

    const Answer answer = answerOf(*reply);
    if (answer.status != 200)
        throw ParloServer::refusal(answer.body, answer.status);
    co_return SyncEnvelope::read(answer.body);
}

QCoro::Task<qint64> writeSync(ParloServer server, QString token, SyncDocument document,
                              qint64 version, CancelToken cancel)
{
    const QByteArray body = SyncEnvelope {std::move(document), version}.written();
    QNetworkRequest request = syncRequest(server, token);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    const Async::LaterPtr<QNetworkReply> reply(server.session->put(request, body));
    limitSize(reply.get());
    co_await Async::wait(reply.get(), cancel);

    const Answer answer = answerOf(*reply);
    if (answer.status == 200)
        co_return JsonCoding::required<qint64>(JsonCoding::decode(answer.body), "version");
    // A 409 whose body does not decode as an envelope falls through to the general refusal, so a
    // SyncConflict carries only a version the server really sent.
    if (answer.status == 409) {
        std::optional<SyncEnvelope> current;
        try {
            current = SyncEnvelope::read(answer.body);
        } catch (const DecodingError &) { }
        if (current)
            throw SyncConflict(std::move(current->document), current->version);
    }
    throw ParloServer::refusal(answer.body, answer.status);
}
