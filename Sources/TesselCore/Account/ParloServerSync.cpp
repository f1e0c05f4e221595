/*
 * Turns sync documents into JSON bodies and back, and carries them over two authorised requests, a
 * GET and a PUT. Both requests go through the server's exchange under the same limits and then
 * sort the answer by its status. The envelope coding is shared: a read decodes its 200 body with
 * it, a write encodes its request with it and decodes a 409 body the same way. Nothing is kept
 * between calls, so the caller has to carry the version from one answer into its next write.
 */
#include "ParloServerSync.h"

#include "Account/SyncCoding.h"
#include "Shared/ServicePaths.h"
#include "Support/Json.h"

#include <cmath>

namespace {

// Far above any real document (a dictionary, snippets, 40 corrections); a larger answer is
// aborted as it arrives.
constexpr qint64 maximumAnswerBytes = 8 * 1024 * 1024;

// Writes need the large bound as well, because a 409 answer can carry a whole document.
BoundedReply::Limits syncLimits()
{
    return {maximumAnswerBytes, ParloServer::callDeadlineSeconds};
}

} // namespace

SyncEnvelope SyncEnvelope::read(const QByteArray &body)
{
    const Json json = SyncCoding::decode(body);
    JsonCoding::requireObject(json, "SyncEnvelope");
    SyncEnvelope envelope;
    envelope.version = JsonCoding::required<qint64>(json, "version");
    // A missing key and an explicit null both mean no document; any other value must decode.
    if (const auto document = json.find("document"); document != json.end() && !document->is_null())
        envelope.document = SyncCoding::readDocument(*document);
    // Unlike the version, an unusable time is ignored and does not fail the envelope.
    if (const auto time = json.find("serverTime");
        time != json.end() && time->is_number() && std::isfinite(time->get<double>()))
        envelope.serverTime = time->get<double>();
    return envelope;
}

QByteArray SyncEnvelope::written() const
{
    Json json = Json::object();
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
    // The call is a statement of its own: GCC 12 destroys the temporaries of a co_await
    // expression twice when the awaited task fails (a cancelled request).
    auto exchange = server.exchange("GET", ServicePaths::relative(ServicePaths::sync), token,
                                    std::nullopt, cancel, syncLimits());
    const BoundedReply::Answer answer = co_await exchange;
    if (answer.status != 200)
        throw ParloServer::refusal(answer.body, answer.status);
    co_return SyncEnvelope::read(answer.body);
}

QCoro::Task<qint64> writeSync(ParloServer server, QString token, SyncDocument document,
                              qint64 version, CancelToken cancel)
{
    const QByteArray body = SyncEnvelope {std::move(document), version, std::nullopt}.written();
    // Kept apart from its co_await for the reason given in readSync.
    auto exchange = server.exchange("PUT", ServicePaths::relative(ServicePaths::sync), token, body,
                                    cancel, syncLimits());
    const BoundedReply::Answer answer = co_await exchange;
    if (answer.status == 200)
        co_return JsonCoding::required<qint64>(JsonCoding::decode(answer.body), "version");
    if (answer.status == 409) {
        // For example, a write based on version 7 answered by 409 with version 9 throws a conflict
        // holding 9 and that document. An undecodable body leaves this empty and falls through to
        // the refusal.
        std::optional<SyncEnvelope> current;
        try {
            current = SyncEnvelope::read(answer.body);
        } catch (const DecodingError &) { }
        if (current)
            throw SyncConflict(std::move(current->document), current->version);
    }
    throw ParloServer::refusal(answer.body, answer.status);
}
