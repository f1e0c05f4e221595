#include "SyncBase.h"

#include "Account/SyncCoding.h"
#include "Store/SaveProblems.h"
#include "Support/Files.h"
#include "Support/Logging.h"

#include <QDir>
#include <QFile>

namespace {

QString path(const QString &directory)
{
    return QDir(directory).filePath(SyncBase::fileName);
}

} // namespace

std::optional<SyncBase> SyncBase::load(const QString &directory)
{
    const auto text = Files::read(path(directory));
    if (!text)
        return std::nullopt;
    try {
        return read(*text);
    } catch (const TesselError &) {
        Logging::warnGivenUp(lcSync(), "The sync base is unreadable and is left out");
        return std::nullopt;
    }
}

bool SyncBase::save(const QString &directory) const
{
    QByteArray text;
    try {
        text = written();
    } catch (const TesselError &) {
        Logging::warnGivenUp(lcSync(), "The sync base was not saved");
        return false;
    }
    const QString what = QStringLiteral("your sync progress");
    if (const Files::WriteResult written
        = Files::writeAtomically(path(directory), text, Files::privateFile);
        !written) {
        SaveProblems::shared().failed(what, written.reason);
        return false;
    }
    SaveProblems::shared().saved(what);
    return true;
}

void SyncBase::forget(const QString &directory)
{
    QFile::remove(path(directory));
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
    if (!a || !b)
        return a.has_value() == b.has_value();
    return SyncText::same(SyncText::lowercased(*a), SyncText::lowercased(*b));
}
