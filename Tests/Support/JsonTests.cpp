/*
 * Pins down the JSON layer: the stored forms of identifiers, dates and enumerations, strict member
 * access, the exact bytes of the encoder, and reading and writing of line-separated records.
 * Single values that do not fit throw DecodingError, while decodeLines skips a bad line and can
 * count it. The error tests also make sure that no message repeats the text being decoded.
 */
#include "Support/Enum.h"
#include "Support/Json.h"

#include <gtest/gtest.h>

// An enumeration of the tests' own, declared as the stored ones are (beside the coding functions,
// which argument-dependent lookup finds there).
enum class JsonTestMark { dollar, latexBrackets, raw };

// Must be visible before the first conversion of a JsonTestMark, since a template specialization
// has to be declared before it is used.
template<> struct EnumTable<JsonTestMark>
{
    static constexpr std::array cases {
        EnumCase {JsonTestMark::dollar, "dollar"},
        EnumCase {JsonTestMark::latexBrackets, "latexBrackets"},
        EnumCase {JsonTestMark::raw, "raw"},
    };
};

namespace {

TEST(JsonCoding, WritesIdentifiersAndDatesInTheStoredForms)
{
    const QUuid id = QUuid::fromString(QStringLiteral("{6f1e1f2a-0b3c-4d5e-8f90-a1b2c3d4e5f6}"));
    EXPECT_EQ(Json(id), Json("6F1E1F2A-0B3C-4D5E-8F90-A1B2C3D4E5F6"));
    EXPECT_EQ(Json("6f1e1f2a-0b3c-4d5e-8f90-a1b2c3d4e5f6").get<QUuid>(), id);

    // The 890 ms are there to be lost: the stored form has whole seconds and cuts rather than
    // rounds, giving 07 and not 08.
    const QDateTime date(QDate(2026, 3, 4), QTime(5, 6, 7, 890), Qt::UTC);
    EXPECT_EQ(Json(date), Json("2026-03-04T05:06:07Z"));
    // 06:06:07 at +01:00 is 05:06:07 UTC, which is the date above less its 890 ms.
    EXPECT_EQ(Json("2026-03-04T06:06:07+01:00").get<QDateTime>(), date.addMSecs(-890));
}

TEST(JsonCoding, RejectsMalformedIdentifiersAndDates)
{
    // In turn: nothing at all, no dashes, braces around it, and letters that are not hex digits.
    // Braces are refused here although QUuid::fromString takes them above.
    for (const char *bad :
         {"", "6f1e1f2a0b3c4d5e8f90a1b2c3d4e5f6", "{6f1e1f2a-0b3c-4d5e-8f90-a1b2c3d4e5f6}",
          "zz1e1f2a-0b3c-4d5e-8f90-a1b2c3d4e5f6"})
        EXPECT_THROW(Json(bad).get<QUuid>(), DecodingError) << bad;
    // In turn: no time, no zone, no date at all, and a thirteenth month.
    for (const char *bad :
         {"2026-03-04", "2026-03-04T05:06:07", "yesterday", "2026-13-04T05:06:07Z"})
        EXPECT_THROW(Json(bad).get<QDateTime>(), DecodingError) << bad;
    EXPECT_THROW(Json(12).get<QString>(), DecodingError);
}

TEST(JsonCoding, CodesRawTextEnumerations)
{
    EXPECT_EQ(Json(JsonTestMark::latexBrackets), Json("latexBrackets"));
    EXPECT_EQ(Json("raw").get<JsonTestMark>(), JsonTestMark::raw);
    // Names match by exact case, and the number 1 is not taken as an enumerator's position.
    EXPECT_THROW(Json("Dollar").get<JsonTestMark>(), DecodingError);
    EXPECT_THROW(Json(1).get<JsonTestMark>(), DecodingError);
}

TEST(JsonCoding, ReadsMembersStrictly)
{
    const Json object = Json::parse(R"({"a": "x", "n": null, "i": 3})");
    EXPECT_EQ(JsonCoding::required<QString>(object, "a"), QStringLiteral("x"));
    EXPECT_THROW(JsonCoding::required<QString>(object, "missing"), DecodingError);
    EXPECT_THROW(JsonCoding::required<QString>(object, "n"), DecodingError);
    EXPECT_THROW(JsonCoding::required<QString>(object, "i"), DecodingError);
    // Null and absent mean the same to optional(), but a value of the wrong type still throws
    // instead of passing for none.
    EXPECT_EQ(JsonCoding::optional<QString>(object, "n"), std::nullopt);
    EXPECT_EQ(JsonCoding::optional<QString>(object, "missing"), std::nullopt);
    EXPECT_THROW(JsonCoding::optional<QString>(object, "i"), DecodingError);
}

TEST(JsonCoding, EncodesWithSortedKeysAndTheLineBreakEscapes)
{
    // The string holds the real characters, while the raw literals below hold a backslash, a "u"
    // and four digits: the encoder must write them as ASCII escapes. The keys are given as z, a
    // and must come out as a, z.
    const Json value = {{"z", "a/b"}, {"a", QStringLiteral("x\u2028y\u0085z\u2029")}};
    EXPECT_EQ(JsonCoding::encode(value), QByteArray(R"({"a":"x\u2028y\u0085z\u2029","z":"a/b"})"));
    EXPECT_EQ(JsonCoding::encode(value, {.escapeSlashes = true}),
              QByteArray(R"({"a":"x\u2028y\u0085z\u2029","z":"a\/b"})"));
    // What is written reads back whole.
    EXPECT_EQ(JsonCoding::decode(JsonCoding::encode(value)), value);
}

// A parse error says what kind of fault and at which byte (counted from 0), never the text: the
// library's own message quotes what it last read, which may be anything the user dictated.
TEST(JsonCoding, AParseErrorGivesItsKindAndByteNeverTheText)
{
    // Each text carries 4711 as a marker, except the empty one. Bytes count from 0: in the second
    // text the bracket stands at 22, where the "e" of "true" was due; the first is 23 bytes long,
    // so its end is byte 23.
    const struct
    {
        QByteArray text;
        const char *kind;
        qint64 byte; // -1: not checked
    } cases[] = {
        {R"({"said":"my PIN is 4711)", "missing closing quote", 23}, // cut inside a string
        {R"(["my PIN is 4711", tru])", "invalid literal", 22},
        {R"(["my PIN is 4711" "x"])", "unexpected string literal", -1},
        {"[\"my PIN is 4711\xff\"]", "ill-formed UTF-8 byte", -1},
        {R"({"my PIN is 4711":1e999})", "number out of range", -1},
        {"", "unexpected end of input", 0},
    };
    for (const auto &[text, kind, byte] : cases) {
        SCOPED_TRACE(text.toStdString());
        try {
            JsonCoding::decode(text);
            ADD_FAILURE() << "decoded";
        } catch (const DecodingError &error) {
            const QString said = error.description();
            EXPECT_EQ(error.kind(), DecodingError::Kind::dataCorrupted);
            EXPECT_TRUE(said.contains(QLatin1String(kind))) << said.toStdString();
            EXPECT_FALSE(said.contains(QStringLiteral("4711"))) << said.toStdString();
            EXPECT_FALSE(said.contains(QStringLiteral("last read"))) << said.toStdString();
            if (byte >= 0) {
                // The full stop belongs to the match: without it, byte 2 would also be found in
                // "at byte 22".
                EXPECT_TRUE(said.contains(QStringLiteral("at byte %1.").arg(byte)))
                    << said.toStdString();
            }
        }
    }
    // A raw value that names no case is not quoted either.
    try {
        Json("my PIN is 4711").get<JsonTestMark>();
        ADD_FAILURE() << "decoded";
    } catch (const DecodingError &error) {
        EXPECT_FALSE(error.description().contains(QStringLiteral("4711")));
    }
}

TEST(JsonLines, WritesOneValuePerLineWithAFinalLineFeed)
{
    // No values still give one line feed, not empty output.
    EXPECT_EQ(JsonCoding::encodeLines({}), QByteArray("\n"));
    EXPECT_EQ(JsonCoding::encodeLines({Json {{"b", 1}, {"a", 2}}, Json("s")}),
              QByteArray("{\"a\":2,\"b\":1}\n\"s\"\n"));
}

TEST(JsonLines, SplitsAtLineBreaksAndSkipsWhatDoesNotParse)
{
    // Mixes LF, CR, CRLF, vertical tab and form feed as breaks. The blank lines and "not json"
    // give no value, so 1 to 6 and the object remain.
    const QByteArray text
        = QStringLiteral("1\n2\r3\r\n\r\n4\u000b5\u000c6\nnot json\n\n{\"x\":1}").toUtf8();
    std::vector<Json> expected;
    for (int i = 1; i <= 6; ++i)
        expected.push_back(i);
    expected.push_back(Json {{"x", 1}});
    EXPECT_EQ(JsonCoding::decodeLines(text), expected);
    qsizetype unreadable = 0;
    // Two lines count as unreadable: the one that is not UTF-8 and the one with a broken object.
    EXPECT_EQ(JsonCoding::decodeLines(QByteArray("1\n\xff\xfe\n{bad\n2"), &unreadable),
              (std::vector<Json> {1, 2}));
    EXPECT_EQ(unreadable, 2);
}

// JSON lets these stand unescaped inside strings: a line holding them is one record.
TEST(JsonLines, KeepsUnicodeLineSeparatorsInsideStrings)
{
    const QString value = QStringLiteral("a\u0085b\u2028c\u2029d");
    const QByteArray text
        = (QStringLiteral("{\"s\":\"") + value + QStringLiteral("\"}\n2")).toUtf8();
    const std::vector<Json> expected {Json {{"s", value.toStdString()}}, Json(2)};
    EXPECT_EQ(JsonCoding::decodeLines(text), expected);
    // The same text is one JSON line but four plain lines, because splitLines also breaks at these
    // three separators.
    EXPECT_EQ(JsonCoding::splitJsonLines(QStringLiteral("a\u2028b\u0085c\u2029d")).size(), 1);
    EXPECT_EQ(JsonCoding::splitLines(QStringLiteral("a\u2028b\u0085c\u2029d")).size(), 4);
}

} // namespace
