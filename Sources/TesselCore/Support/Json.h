#pragma once

// JSON on nlohmann::json: serializers for QString (UTF-8), QUuid (36 upper-case characters),
// QDateTime (ISO 8601, UTC, whole seconds, "Z") and raw-text enumerations; strict typed reading;
// the JSON Lines writer and reader of the local files.
//
// Objects are std::map based, so keys always come out sorted.

#include "Enum.h"
#include "Error.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUuid>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

using Json = nlohmann::json;

// A value that does not have the shape its type needs. The kinds follow the decoder's failures.
class DecodingError : public TesselError
{
public:
    enum class Kind { typeMismatch, keyNotFound, valueNotFound, dataCorrupted };
    DecodingError(Kind kind, QString message);
    QString description() const override { return m_message; }
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
    QString m_message;
};

namespace JsonCoding {

QString uuidText(const QUuid &id); // 36 upper-case characters
std::optional<QUuid> parseUuid(const QString &text); // 8-4-4-4-12 hexadecimal digits, any case
QString dateText(const QDateTime &date); // "2024-05-01T12:00:00Z"
std::optional<QDateTime> parseDate(const QString &text);

// Strict reading: a missing key fails (keyNotFound), a wrong type fails (typeMismatch).
template<typename T> T required(const Json &object, const char *key);
// A missing or null member gives nothing; a wrong type fails.
template<typename T> std::optional<T> optional(const Json &object, const char *key);
void requireObject(const Json &value, const char *what = "object");

struct WriteOptions
{
    bool escapeSlashes = false; // "/" written as "\/"
    bool pretty = false;
};
// Compact (or pretty) UTF-8 text with sorted keys; U+0085, U+2028 and U+2029 are always escaped
// inside strings, since the line readers split at them.
QByteArray encode(const Json &value, WriteOptions options = {});
// Throws DecodingError (dataCorrupted) on malformed text or invalid UTF-8; its description gives
// the fault's kind and byte offset, never the text.
Json decode(const QByteArray &text);
std::optional<Json> tryDecode(const QByteArray &text);

// JSON Lines: one value per line, a line feed after each; an empty list is a single line feed.
QByteArray encodeLines(const std::vector<Json> &values, WriteOptions options = {});
// Splits at LF, CR, CRLF, VT and FF (never at U+0085, U+2028 or U+2029, which a JSON string may
// hold unescaped); empty pieces are dropped, and pieces that are not valid UTF-8 or do not parse
// are skipped and counted in `unreadable`.
std::vector<Json> decodeLines(const QByteArray &text, qsizetype *unreadable = nullptr);
// The lines of a JSON Lines text (for readers that decode typed values): split at LF, CR, CRLF,
// VT and FF, never at U+0085, U+2028 or U+2029. Empty pieces are dropped.
QStringList splitJsonLines(const QString &text);
// The same lines, each with its number in the file (from 1, the empty lines counted too, a CRLF
// one break), so that a reader can name the line a fault is on.
struct NumberedLine
{
    qint64 number = 0;
    QString text;
};
std::vector<NumberedLine> numberedJsonLines(const QString &text);
// The lines of plain text: split at LF, CR, CRLF, VT, FF, U+0085, U+2028 and U+2029; empty
// pieces are dropped.
QStringList splitLines(const QString &text);

} // namespace JsonCoding

// The encoder of one record of the local JSON Lines files: sorted keys, "/" unescaped, the whole
// value on one line without a line feed. Gives nothing for a value holding a number that is not
// finite, which JSON cannot express.
namespace JSONEncoder {
std::optional<QByteArray> lines(const Json &value);
} // namespace JSONEncoder

namespace nlohmann {

template<> struct adl_serializer<QString>
{
    static void to_json(json &j, const QString &s) { j = s.toStdString(); }
    static void from_json(const json &j, QString &s);
};

template<> struct adl_serializer<QUuid>
{
    static void to_json(json &j, const QUuid &id) { j = JsonCoding::uuidText(id).toStdString(); }
    static void from_json(const json &j, QUuid &id);
};

template<> struct adl_serializer<QDateTime>
{
    static void to_json(json &j, const QDateTime &d) { j = JsonCoding::dateText(d).toStdString(); }
    static void from_json(const json &j, QDateTime &d);
};

template<typename T> struct adl_serializer<std::optional<T>>
{
    static void to_json(json &j, const std::optional<T> &v)
    {
        if (v)
            j = *v;
        else
            j = nullptr;
    }
    static void from_json(const json &j, std::optional<T> &v)
    {
        if (j.is_null())
            v.reset();
        else
            v = j.get<T>();
    }
};

} // namespace nlohmann

// Raw-text enumerations are written as their raw text; a text that names no case fails.
template<RawEnum E> void to_json(Json &j, E value)
{
    j = rawValue(value).toStdString();
}

template<RawEnum E> void from_json(const Json &j, E &value)
{
    if (!j.is_string())
        throw DecodingError(DecodingError::Kind::typeMismatch,
                            QStringLiteral("Expected to decode String but found another type."));
    const QString raw = QString::fromStdString(j.get<std::string>());
    const auto parsed = fromRaw<E>(raw);
    if (!parsed)
        // The stored text itself is left out: it may be anything.
        throw DecodingError(DecodingError::Kind::dataCorrupted,
                            QStringLiteral("Cannot initialize from an invalid raw value."));
    value = *parsed;
}

namespace JsonCoding {

namespace detail {
[[noreturn]] void missingKey(const char *key);
[[noreturn]] void wrongType(const char *key, const char *reason);

// The library converts booleans to numbers and truncates fractions; decoding is strict instead:
// a number member must be a JSON number, an integer member a whole number in range.
template<typename T> void checkNumber(const Json &value, const char *key)
{
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
        bool fits = false;
        if (value.is_number_unsigned())
            fits = std::in_range<T>(value.get<std::uint64_t>());
        else if (value.is_number_integer())
            fits = std::in_range<T>(value.get<std::int64_t>());
        else if (value.is_number_float()) {
            const double d = value.get<double>();
            fits = d == std::trunc(d) && d >= -0x1p63 && d < 0x1p63
                && std::in_range<T>(static_cast<std::int64_t>(d));
        } else
            wrongType(key, "expected an integer");
        if (!fits)
            wrongType(key, "the number does not fit");
    } else if constexpr (std::is_floating_point_v<T>) {
        if (!value.is_number())
            wrongType(key, "expected a number");
    }
}
} // namespace detail

template<typename T> T required(const Json &object, const char *key)
{
    if (!object.is_object())
        detail::wrongType(key, "not an object");
    const auto it = object.find(key);
    if (it == object.end())
        detail::missingKey(key);
    if (it->is_null())
        throw DecodingError(DecodingError::Kind::valueNotFound,
                            QStringLiteral("Expected a value for key \"%1\" but found null.")
                                .arg(QLatin1String(key)));
    detail::checkNumber<T>(*it, key);
    try {
        return it->template get<T>();
    } catch (const Json::exception &e) {
        detail::wrongType(key, e.what());
    }
}

template<typename T> std::optional<T> optional(const Json &object, const char *key)
{
    if (!object.is_object())
        detail::wrongType(key, "not an object");
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    detail::checkNumber<T>(*it, key);
    try {
        return it->template get<T>();
    } catch (const Json::exception &e) {
        detail::wrongType(key, e.what());
    }
}

} // namespace JsonCoding
