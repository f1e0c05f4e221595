#pragma once

// The JSON form of the sync format: instants as numbers of seconds since 1970 (fraction kept),
// object keys sorted at every level, no whitespace, "/" written as "\/". The wire bodies, the
// stored base and the merge's comparison texts all use it.

#include "Account/SyncDocument.h"
#include "Support/Error.h"
#include "Support/Json.h"

#include <QByteArray>
#include <QDateTime>

namespace SyncCoding {

// A value the format cannot express: an invalid date, a time that is not a finite number.
class EncodingError : public TesselError
{
public:
    explicit EncodingError(QString message) : m_message(std::move(message)) { }
    QString description() const override { return m_message; }

private:
    QString m_message;
};

// The encoder: sorted keys, compact, "/" escaped. Throws EncodingError for a number that is not
// finite.
QByteArray encode(const Json &value);
// The decoder: throws DecodingError on text that is not JSON.
Json decode(const QByteArray &text);

// Dates as seconds since 1970. Whole milliseconds (all a date holds) come back exactly.
double seconds(const QDateTime &date); // throws EncodingError for an invalid date
QDateTime date(double seconds); // throws DecodingError outside the years 1 to 9999

// One value of each kind, as the document holds it.
Json valueJson(bool word);
Json valueJson(const QString &preference);
Json valueJson(const SyncDocument::SnippetValue &snippet);
Json valueJson(const Correction &correction);

// Strict reading: a missing key or a wrong type throws DecodingError.
void readValue(const Json &json, bool &word);
void readValue(const Json &json, QString &preference);
void readValue(const Json &json, SyncDocument::SnippetValue &snippet);
void readValue(const Json &json, Correction &correction);

// The document as an object with the four maps; reading needs all four.
Json documentJson(const SyncDocument &document);
SyncDocument readDocument(const Json &json);

} // namespace SyncCoding
