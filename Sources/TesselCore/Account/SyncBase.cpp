/*
 * Turns the last agreed sync document, its version and its account into one JSON object and back,
 * and leaves the disk work to SyncFile. written() and read() must stay in step: reading requires
 * the document and the version, while an absent account is simply left out.
 */
#include "SyncBase.h"

#include "Account/SyncCoding.h"
#include "Account/SyncFile.h"

std::optional<SyncBase> SyncBase::load(const QString &directory)
{
    return SyncFile::load<SyncBase>(directory, fileName, &SyncBase::read,
                                    "The sync base is unreadable and is left out");
}

bool SyncBase::save(const QString &directory) const
{
    // written() runs inside SyncFile::save(), so its EncodingError becomes a false result here
    // instead of reaching the caller.
    return SyncFile::save(
        directory, fileName, [this] { return written(); }, "The sync base was not saved",
        QStringLiteral("your sync progress"));
}

void SyncBase::forget(const QString &directory)
{
    SyncFile::forget(directory, fileName);
}

SyncBase SyncBase::read(const QByteArray &text)
{
    const Json json = SyncCoding::decode(text);
    JsonCoding::requireObject(json, "SyncBase");
    SyncBase base;
    base.document = SyncCoding::readDocument(JsonCoding::required<Json>(json, "document"));
    base.version = JsonCoding::required<qint64>(json, "version");
    base.account = JsonCoding::optional<QString>(json, "account");
    return base;
}

QByteArray SyncBase::written() const
{
    Json json = Json::object();
    json["document"] = SyncCoding::documentJson(document);
    json["version"] = version;
    if (account)
        json["account"] = *account;
    return SyncCoding::encode(json);
}

bool SyncBase::sameAccount(const std::optional<QString> &a, const std::optional<QString> &b)
{
    // At least one address is absent here, so this is true only when both are; an absent address
    // never matches a present one.
    if (!a || !b)
        return a.has_value() == b.has_value();
    return SyncText::same(SyncText::lowercased(*a), SyncText::lowercased(*b));
}
