#pragma once

// The vendor service's "v1/sync" endpoint: reading and writing the sync document with optimistic
// versioning. Versions are opaque integers handed back as they were received.

#include "Account/SyncDocument.h"
#include "LLM/ParloServer.h"
#include "Support/Async.h"

#include <QByteArray>
#include <QtGlobal>
#include <optional>

// The body of both answers: the stored document (absent when the account has none) and its
// version.
struct SyncEnvelope
{
    std::optional<SyncDocument> document;
    qint64 version = 0;
    // The service's clock when it answered (seconds since 1970), when it says; never written.
    std::optional<double> serverTime;

    static SyncEnvelope read(const QByteArray &body); // throws DecodingError
    QByteArray written() const; // throws SyncCoding::EncodingError
};

// The service holds another version than the one a write was based on.
class SyncConflict : public TesselError
{
public:
    SyncConflict(std::optional<SyncDocument> document, qint64 version);
    QString description() const override;

    const std::optional<SyncDocument> &document() const { return m_document; }
    qint64 version() const { return m_version; }

private:
    std::optional<SyncDocument> m_document;
    qint64 m_version;
};

// GET "v1/sync". Fails with ParloServer::ServerError (unreachable, or a refusal for any status
// but 200), with DecodingError for a 200 body that is not an envelope, or with Cancelled.
QCoro::Task<SyncEnvelope> readSync(ParloServer server, QString token, CancelToken cancel = {});

// PUT "v1/sync" with the document and the version it was based on; gives the new version.
// Fails with SyncConflict for a 409 whose body is an envelope (else the refusal for 409), with
// ParloServer::ServerError, with DecodingError for a 200 body without a version, with
// SyncCoding::EncodingError before anything is sent, or with Cancelled.
QCoro::Task<qint64> writeSync(ParloServer server, QString token, SyncDocument document,
                              qint64 version, CancelToken cancel = {});
