/*
 * Answers requests that already have a parsed JSON body, and for account work an account id, by
 * returning an Answer with a status and a JSON body. Input is checked before anything is written,
 * so a refusal leaves the store untouched. Work that needs the database uses the store passed in,
 * while a completion is handed to the service's thread and answered from the model's callback.
 */
#include "ParloServiceParts.h"

#include "ServiceModel.h"

#include <QDateTime>
#include <QPointer>
#include <QRegularExpression>
#include <cstdlib>

// The endpoints beside sign-in and sync: health, active days, samples and completion.

using namespace ParloServiceParts;

// The model's state is read from the exchange, where it was put earlier, so nothing here touches
// the model object itself.
ParloService::Answer ParloService::health(ServiceStore &store, const Exchange &exchange)
{
    // The model and the database, each on its own; the status is 200 only when both serve.
    const QString storage = store.check();
    Json status {{"ok", storage.isEmpty() && exchange.modelConfigured},
                 {"model", exchange.modelName.toStdString()},
                 {"database", storage.isEmpty() ? "ok" : "unavailable"}};
    // The database is looked at first: with both down the answer is "storage_unavailable", and
    // only this branch sets a retry time.
    if (!storage.isEmpty()) {
        Json body = storageUnavailable();
        // Merging keeps "error" and "message" beside the status fields, so a failing answer still
        // names the model and the database's state.
        body.update(status);
        Answer answer {503, body};
        answer.retryAfter = store.retryAfterSeconds();
        return answer;
    }
    if (!exchange.modelConfigured) {
        Json body = refusalBody(QStringLiteral("no_model"),
                                QStringLiteral("This Parlo service has no language model set "
                                               "up, so it can't format."));
        body.update(status);
        return {503, body};
    }
    return {200, status};
}

ParloService::Answer ParloService::active(ServiceStore &store, qint64 account, const Json &body)
{
    // The day the client means: its own calendar day when it says so, else the service's (UTC).
    // A day more than one off the service's UTC day is no one's today.
    const QDate utcToday = QDateTime::fromMSecsSinceEpoch(m_clock(), Qt::UTC).date();
    QDate day = utcToday;
    // A null "day" counts as absent; any other value that is not a string becomes empty text,
    // which the pattern refuses.
    if (const auto given = body.find("day"); given != body.end() && !given->is_null()) {
        static const QRegularExpression iso(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}$"));
        const QString text
            = given->is_string() ? QString::fromStdString(given->get<std::string>()) : QString();
        // The pattern fixes the shape and the conversion checks the calendar: 2023-02-30 matches
        // but gives an invalid date.
        day = iso.match(text).hasMatch() ? QDate::fromString(text, Qt::ISODate) : QDate();
        // With 10 March in UTC, 9 to 11 March pass, which covers clients in time zones ahead of
        // and behind UTC.
        if (!day.isValid() || std::abs(day.daysTo(utcToday)) > 1)
            return {400,
                    refusalBody(QStringLiteral("bad_request"),
                                QStringLiteral("\"day\" must be today's date as "
                                               "YYYY-MM-DD."))};
    }
    store.markActive(account, day.toString(Qt::ISODate));
    return {200, Json::object()};
}

ParloService::Answer ParloService::samples(ServiceStore &store, qint64 account, const Json &body)
{
    const auto samples = body.find("samples");
    if (samples == body.end() || !samples->is_array())
        return {400,
                refusalBody(QStringLiteral("bad_request"),
                            QStringLiteral("\"samples\" must be a list."))};
    if (samples->size() > size_t(samplesPerRequest))
        return {
            413,
            refusalBody(
                QStringLiteral("too_large"),
                QStringLiteral("At most %1 samples go in one request.").arg(samplesPerRequest))};
    // Samples are gathered here and stored after the loop, so one bad sample late in the list
    // leaves none of the batch stored.
    std::vector<QByteArray> kept;
    for (const Json &sample : *samples) {
        if (!sample.is_object() || !sample.contains("kind") || !sample["kind"].is_string())
            return {400,
                    refusalBody(QStringLiteral("bad_request"),
                                QStringLiteral("Each sample must be an object with "
                                               "\"kind\"."))};
        // The limit applies to the sample written out again as compact JSON, not to the bytes
        // received: 65536 bytes pass, 65537 do not.
        QByteArray text = QByteArray::fromStdString(sample.dump());
        // Refused whole, so the client does not take the batch as delivered.
        if (text.size() > sampleBytes)
            return {
                413,
                refusalBody(QStringLiteral("sample_too_large"),
                            QStringLiteral("A sample is larger than %1 bytes.").arg(sampleBytes))};
        kept.push_back(std::move(text));
    }
    const int stored = store.addSamples(account, kept, m_clock(), m_config.samplesPerAccount);
    return {200, Json {{"stored", stored}}};
}

ParloService::Answer ParloService::complete(const std::shared_ptr<Exchange> &exchange,
                                            const Json &body)
{
    const auto request = body.find("request");
    if (request == body.end() || !request->is_object())
        return {400,
                refusalBody(QStringLiteral("bad_request"),
                            QStringLiteral("A completion needs \"request\"."))};
    // The model lives on the service's thread.
    QMetaObject::invokeMethod(this, [this, exchange, request = *request] {
        // The service may be gone when the model answers; sending needs only the exchange, but
        // logging needs the service.
        QPointer<ParloService> self(this);
        m_model->complete(request, [self, exchange](ServiceModel::Outcome outcome) {
            exchange->send(outcome.status, QByteArray::fromStdString(outcome.body.dump()),
                           "application/json", outcome.retryAfter);
            if (self)
                self->log(*exchange, outcome.status);
        });
    });
    // The last field marks the answer as coming later, so the status 0 is not sent.
    return {0, {}, {}, true};
}
