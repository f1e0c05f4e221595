/*
 * Turns JSON values into bytes and back, and holds the strict text forms of UUIDs and dates. A
 * single document is read by decode, which throws with the kind and place of the fault, or by
 * tryDecode, which just gives nothing. Data with one value per line is written by encodeLines and
 * read by decodeLines, which counts the lines it cannot read and goes on. The from_json adapters
 * at the end lead typed reads through parseUuid and parseDate and throw DecodingError for a bad
 * value.
 */
#include "Json.h"

#include "Regex.h"

#include <QStringDecoder>
#include <algorithm>
#include <string_view>

DecodingError::DecodingError(Kind kind, QString message)
    : m_kind(kind), m_message(std::move(message))
{ }

namespace JsonCoding {

namespace detail {

void missingKey(const char *key)
{
    throw DecodingError(
        DecodingError::Kind::keyNotFound,
        QStringLiteral("No value associated with key \"%1\".").arg(QLatin1String(key)));
}

void wrongType(const char *key, const char *reason)
{
    // Both arguments go into one arg call, which fills the places in a single pass: a key that
    // itself contains "%2" stays as it is.
    throw DecodingError(DecodingError::Kind::typeMismatch,
                        QStringLiteral("Wrong type for key \"%1\": %2")
                            .arg(QLatin1String(key), QString::fromUtf8(reason)));
}

} // namespace detail

QString uuidText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> parseUuid(const QString &text)
{
    // QUuid::fromString also takes other forms, such as a text in braces, so only the plain
    // 8-4-4-4-12 shape is let through to it.
    static const Regex shape(QStringLiteral(
        "[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}"));
    if (!shape.matchesWhole(text))
        return std::nullopt;
    return QUuid::fromString(text);
}

QString dateText(const QDateTime &date)
{
    // The quoted Z is literal text and converts nothing, hence toUTC first. Fractions of a second
    // are dropped: 12:00:00.750 is written as 12:00:00Z.
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

std::optional<QDateTime> parseDate(const QString &text)
{
    static const Regex shape(QStringLiteral(
        "\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(\\.\\d+)?(Z|[+-]\\d{2}:?\\d{2})"));
    // The shape demands a zone, because Qt would take a text without one as local time.
    if (!shape.matchesWhole(text))
        return std::nullopt;
    QDateTime d = QDateTime::fromString(text, Qt::ISODateWithMs);
    // The shape alone admits days that do not exist, such as 2023-02-30; they are stopped here.
    if (!d.isValid())
        return std::nullopt;
    return d.toUTC();
}

void requireObject(const Json &value, const char *what)
{
    if (!value.is_object())
        throw DecodingError(DecodingError::Kind::typeMismatch,
                            QStringLiteral("Expected to decode %1 but found another type.")
                                .arg(QLatin1String(what)));
}

namespace {

void replaceAll(std::string &s, std::string_view from, std::string_view to)
{
    // The search goes on behind the inserted text. Otherwise replacing "/" with "\/" would find
    // its own slash again and never end.
    for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
        s.replace(pos, from.size(), to);
}

} // namespace

QByteArray encode(const Json &value, WriteOptions options)
{
    // An indent of -1 puts the whole value on one line. The strict handler throws on a string that
    // is not valid UTF-8, which JSONEncoder::lines turns into an empty answer.
    std::string text
        = value.dump(options.pretty ? 2 : -1, ' ', false, Json::error_handler_t::strict);
    // Outside strings JSON text never holds these characters, so replacing them is exact.
    replaceAll(text, "\xC2\x85", "\\u0085");
    // With these escaped, a compact value stays in one piece even when splitLines, which breaks at
    // them, cuts the text.
    replaceAll(text, "\xE2\x80\xA8", "\\u2028");
    replaceAll(text, "\xE2\x80\xA9", "\\u2029");
    if (options.escapeSlashes)
        replaceAll(text, "/", "\\/");
    return QByteArray::fromStdString(text);
}

namespace {

// What kind of fault stopped the reader, in the library's own fixed words: its text goes on to
// quote the input ("last read: …"), which may be anything the user dictated or typed, so it is
// cut there.
QString faultKind(const nlohmann::detail::exception &error)
{
    if (error.id == 406)
        return QStringLiteral("number out of range");
    if (error.id != 101)
        return QStringLiteral("unreadable text");
    // "[json.exception.parse_error.101] parse error at line 1, column 4: syntax error while
    // parsing value - invalid literal; last read: '…'"
    std::string_view text = error.what();
    if (const size_t quoted = text.find("; last read: "); quoted != std::string_view::npos)
        text = text.substr(0, quoted);
    // Drops the part with line and column; the sample above ends as "syntax error while parsing
    // value - invalid literal".
    if (const size_t place = text.find(": "); place != std::string_view::npos)
        text = text.substr(place + 2);
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// The library's document builder, keeping the place and kind of a fault instead of throwing the
// library's message.
class DocumentReader : public nlohmann::detail::json_sax_dom_parser<Json>
{
public:
    // The false tells the base class not to throw. sax_parse is a template over the handler's
    // type, so it calls the parse_error below, which hides the base's; returning false there ends
    // the parse.
    explicit DocumentReader(Json &result) : json_sax_dom_parser(result, false) { }

    // `position` counts the bytes read, the faulty one (or the end) included.
    bool parse_error(std::size_t position, const std::string &,
                     const nlohmann::detail::exception &error)
    {
        // At least 1, so that the unsigned subtraction in decode cannot wrap around.
        m_position = std::max<std::size_t>(position, 1);
        m_kind = faultKind(error);
        return false;
    }

    std::size_t position() const { return m_position; }
    const QString &kind() const { return m_kind; }

private:
    std::size_t m_position = 0;
    QString m_kind;
};

} // namespace

Json decode(const QByteArray &text)
{
    Json result;
    DocumentReader reader(result);
    // The count of bytes read, less one, is the zero-based place of the fault: in "[1,x]" the
    // reader stops after 4 bytes and the message says byte 3. Text after a complete value is a
    // fault too.
    if (!Json::sax_parse(text.constBegin(), text.constEnd(), &reader))
        throw DecodingError(DecodingError::Kind::dataCorrupted,
                            QStringLiteral("The given data was not valid JSON: %1 at byte %2.")
                                .arg(reader.kind())
                                .arg(qulonglong(reader.position()) - 1));
    return result;
}

std::optional<Json> tryDecode(const QByteArray &text)
{
    // With exceptions off, a fault comes back as a discarded value. The JSON text "null" is not
    // discarded and is returned as a value.
    Json value = Json::parse(text.constBegin(), text.constEnd(), nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

QByteArray encodeLines(const std::vector<Json> &values, WriteOptions options)
{
    QByteArray out;
    // Indented output would spread one value over several lines and break the rule of one value
    // per line.
    options.pretty = false;
    for (const Json &v : values) {
        out += encode(v, options);
        out += '\n';
    }
    // No values still give one line break, which decodeLines reads as no values and no unreadable
    // lines.
    if (values.empty())
        out = "\n";
    return out;
}

namespace {

std::vector<JsonCoding::NumberedLine> numberedAt(const QString &text, bool unicodeBreaks)
{
    std::vector<JsonCoding::NumberedLine> pieces;
    qsizetype start = 0;
    qint64 number = 1;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text.at(i).unicode();
        const bool isBreak = c == u'\n' || c == u'\r' || c == 0x0B || c == 0x0C
            || (unicodeBreaks && (c == 0x85 || c == 0x2028 || c == 0x2029));
        if (!isBreak)
            continue;
        if (i > start)
            pieces.push_back({number, text.mid(start, i - start)});
        // A CR followed by LF is one break; counted as two, it would shift the later numbers.
        if (c == u'\r' && i + 1 < n && text.at(i + 1) == u'\n')
            ++i;
        start = i + 1;
        ++number;
    }
    if (start < n)
        pieces.push_back({number, text.mid(start)});
    return pieces;
}

QStringList splitAt(const QString &text, bool unicodeBreaks)
{
    QStringList pieces;
    for (JsonCoding::NumberedLine &line : numberedAt(text, unicodeBreaks))
        pieces.append(std::move(line.text));
    return pieces;
}

} // namespace

QStringList splitLines(const QString &text)
{
    return splitAt(text, true);
}

QStringList splitJsonLines(const QString &text)
{
    return splitAt(text, false);
}

std::vector<NumberedLine> numberedJsonLines(const QString &text)
{
    return numberedAt(text, false);
}

std::vector<Json> decodeLines(const QByteArray &text, qsizetype *unreadable)
{
    // Each line is decoded on its own, so one bad byte costs its own line and not the file.
    std::vector<Json> values;
    qsizetype bad = 0;
    qsizetype start = 0;
    const qsizetype n = text.size();
    // Runs one step past the end with a made-up line break, so a last line without one is handled
    // like the others. Cutting raw bytes is sound because no byte of a multi-byte UTF-8 character
    // equals a break character.
    for (qsizetype i = 0; i <= n; ++i) {
        const char c = i < n ? text.at(i) : '\n';
        if (c != '\n' && c != '\r' && c != '\v' && c != '\f')
            continue;
        if (i > start) {
            // A fresh decoder keeps an error from carrying over to the next line, and being
            // stateless it also reports a character cut off at the line's end.
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString line = decoder.decode(QByteArrayView(text).sliced(start, i - start));
            if (decoder.hasError()) {
                ++bad;
            } else {
                // U+0085, U+2028 and U+2029 may stand unescaped inside a JSON string.
                if (auto v = tryDecode(line.toUtf8()))
                    values.push_back(std::move(*v));
                else
                    ++bad;
            }
        }
        start = i + 1;
    }
    // The count covers both bad UTF-8 and bad JSON; a caller that passes null gets the readable
    // values without it.
    if (unreadable)
        *unreadable = bad;
    return values;
}

} // namespace JsonCoding

namespace JSONEncoder {

namespace {

// The library writes NaN and infinity as null without an error, so they have to be found before
// encoding. One such number at any depth makes the whole value fail.
bool allFinite(const Json &value)
{
    if (value.is_number_float())
        return std::isfinite(value.get<double>());
    if (value.is_structured()) {
        for (const Json &child : value) {
            if (!allFinite(child))
                return false;
        }
    }
    return true;
}

} // namespace

std::optional<QByteArray> lines(const Json &value)
{
    if (!allFinite(value))
        return std::nullopt;
    try {
        return JsonCoding::encode(value);
    } catch (const Json::exception &) {
        return std::nullopt; // text that is not valid UTF-8
    }
}

} // namespace JSONEncoder

namespace nlohmann {

void adl_serializer<QString>::from_json(const json &j, QString &s)
{
    if (!j.is_string())
        throw DecodingError(DecodingError::Kind::typeMismatch,
                            QStringLiteral("Expected to decode String but found another type."));
    s = QString::fromStdString(j.get_ref<const std::string &>());
}

void adl_serializer<QUuid>::from_json(const json &j, QUuid &id)
{
    // A value that is not a string already throws typeMismatch here; a string of the wrong form
    // throws dataCorrupted below, and `id` is left unchanged in both cases.
    const QString text = j.get<QString>();
    const auto parsed = JsonCoding::parseUuid(text);
    if (!parsed)
        throw DecodingError(DecodingError::Kind::dataCorrupted,
                            QStringLiteral("Attempted to decode UUID from invalid UUID string."));
    id = *parsed;
}

void adl_serializer<QDateTime>::from_json(const json &j, QDateTime &d)
{
    const QString text = j.get<QString>();
    // The stored date is in UTC whatever offset the text had: 12:00:00+02:00 becomes 10:00:00Z.
    const auto parsed = JsonCoding::parseDate(text);
    if (!parsed)
        throw DecodingError(DecodingError::Kind::dataCorrupted,
                            QStringLiteral("Expected date string to be ISO8601-formatted."));
    d = *parsed;
}

} // namespace nlohmann
