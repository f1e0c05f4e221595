/*
 * Pins down the JSON form of a SyncDocument, byte for byte where it matters. A document goes out
 * through documentJson and encode, and comes in through decode and readDocument. The tests run
 * that path both ways and compare texts, times and dates exactly. Input that does not fit must end
 * in DecodingError, and a value JSON cannot carry in EncodingError.
 */
#include "Account/SyncCoding.h"
#include "SyncFixtures.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

using namespace SyncFixtures;

namespace {

// Goes all the way to bytes and back, so that escaping and number formatting are tested along with
// the structure.
SyncDocument roundTrip(const SyncDocument &document)
{
    return SyncCoding::readDocument(
        SyncCoding::decode(SyncCoding::encode(SyncCoding::documentJson(document))));
}

QByteArray encoded(const SyncDocument &document)
{
    return SyncCoding::encode(SyncCoding::documentJson(document));
}

TEST(SyncCoding, AwkwardTextRoundTripsExactly)
{
    const QStringList texts {
        QStringLiteral("a/b </script>"),
        QStringLiteral("line\u2028break\u2029para\u0085next"),
        QStringLiteral("\U0001F600 \U0001D465 emoji and maths italic"),
        QStringLiteral("quote \" backslash \\ tab \t nul-free"),
        QStringLiteral("cafe\u0301"), // decomposed stays decomposed
        QString(),
    };
    SyncDocument d;
    // The index becomes the key, so key(4) below leads back to texts.at(4).
    for (int i = 0; i < texts.size(); ++i) {
        const QString &text = texts.at(i);
        // The empty text is left out as a word, where it would be the map's key, but is still
        // tested as a value in the other three maps.
        if (!text.isEmpty())
            d.words.emplace(text, word(now + i));
        d.snippets.emplace(key(i), live(snippet(text, text + text), now));
        d.corrections.emplace(key(i), live(correction(i, 1700000000, text, text), now));
        d.preferences.emplace(QStringLiteral("k%1").arg(i), live(text, now));
    }
    const QByteArray bytes = encoded(d);
    // After C++ unescaping this looks for a backslash before each slash, so the closing script tag
    // never appears in its plain form.
    EXPECT_TRUE(bytes.contains("a\\/b <\\/script>"));
    // The line and paragraph separators must be written as ASCII escapes; the next check makes
    // sure the raw UTF-8 bytes of U+2028 are absent.
    EXPECT_TRUE(bytes.contains("\\u2028") && bytes.contains("\\u2029"));
    EXPECT_FALSE(bytes.contains("\xE2\x80\xA8"));
    EXPECT_FALSE(bytes.contains(' ' + QByteArray(":")));

    const SyncDocument back = roundTrip(d);
    EXPECT_EQ(back, d);
    EXPECT_EQ(encoded(back), bytes);
    // Exact texts, not only canonically equal ones.
    EXPECT_EQ(back.snippets.at(key(4)).value->cue, texts.at(4));
    EXPECT_EQ(back.corrections.at(key(2)).value->said, texts.at(2));
}

TEST(SyncCoding, EncodingIsStableAndSorted)
{
    SyncDocument d;
    // Added in reverse, yet alpha must be written first. The expected text also fixes that whole
    // times keep a decimal, 3.0 and not 3.
    d.words.emplace("zeta", word(2));
    d.words.emplace("alpha", word(1));
    d.preferences.emplace("language", live("en", 3));
    EXPECT_EQ(
        encoded(d),
        QByteArray("{\"corrections\":{},\"preferences\":{\"language\":{\"at\":3.0,\"value\":"
                   "\"en\"}},\"snippets\":{},\"words\":{\"alpha\":{\"at\":1.0,\"value\":true},"
                   "\"zeta\":{\"at\":2.0,\"value\":true}}}"));
    EXPECT_EQ(encoded(d), encoded(roundTrip(d)));
}

TEST(SyncCoding, EntryTimesRoundTripBitForBit)
{
    // 0.1 + 0.2 is 0.30000000000000004 and needs 17 significant digits to survive. The nextafter
    // value is the closest double above now, so any shortening of the digits loses it. The last
    // literal is 2^53 + 1, which a double cannot hold, so the time tested is 9007199254740992.
    const std::vector<double> times {0,
                                     12.5,
                                     -1.5,
                                     0.1 + 0.2,
                                     1e-7,
                                     now + 0.001,
                                     1715000000.123,
                                     1715000000.0001234,
                                     std::nextafter(now, 2 * now),
                                     9007199254740993.0};
    for (const double t : times) {
        SyncDocument d;
        d.words.emplace("w", word(t));
        const double back = roundTrip(d).words.at("w").at;
        // Comparing bits is stricter than ==, which would take -0.0 for 0.0.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(t)) << t;
    }
}

TEST(SyncCoding, CorrectionDatesRoundTripExactly)
{
    // Whole-second dates as the local corrections file writes them, and millisecond ones.
    std::vector<QDateTime> dates;
    // The 1969 date and the negative milliseconds below lie before the epoch, where rounding the
    // wrong way would shift a date. 2038-01-19T03:14:08Z is the first second past a signed 32-bit
    // count.
    for (const char *iso : {"2024-05-01T12:00:00Z", "1970-01-01T00:00:00Z", "1969-07-20T20:17:40Z",
                            "2038-01-19T03:14:08Z", "9999-12-31T23:59:59Z"})
        dates.push_back(*JsonCoding::parseDate(QString::fromLatin1(iso)));
    for (const qint64 ms : {1715000000123LL, 1715000000001LL, -1LL, -999LL, 1781092800999LL})
        dates.push_back(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC));
    for (const QDateTime &date : dates) {
        Correction c = correction(1, 0);
        c.date = date;
        SyncDocument d;
        d.corrections.emplace(key(1), live(c, now));
        const SyncDocument back = roundTrip(d);
        // On the wire a date is seconds with a fraction: 1715000000123 ms travels as
        // 1715000000.123 and must come back as the same millisecond, not one beside it.
        EXPECT_EQ(back.corrections.at(key(1)).value->date.toMSecsSinceEpoch(),
                  date.toMSecsSinceEpoch())
            << date.toString(Qt::ISODateWithMs).toStdString();
        EXPECT_EQ(JsonCoding::dateText(back.corrections.at(key(1)).value->date),
                  JsonCoding::dateText(date));
    }
}

TEST(SyncCoding, WireNumbersComeBackAsTheyWereWritten)
{
    // The body already has sorted keys and no spaces, as encode writes them, so it can be compared
    // byte for byte. The word's false is a value and must not turn into a deletion.
    const QByteArray body
        = "{\"corrections\":{\"00000000-0000-4000-8000-000000000001\":{\"at\":1715000000.125,"
          "\"value\":{\"date\":1715000000.123,\"id\":\"00000000-0000-4000-8000-000000000001\","
          "\"mode\":\"auto\",\"said\":\"s\",\"wrote\":\"w\"}}},\"preferences\":{},\"snippets\":{},"
          "\"words\":{\"w\":{\"at\":0.30000000000000004,\"value\":false}}}";
    const SyncDocument d = SyncCoding::readDocument(SyncCoding::decode(body));
    EXPECT_EQ(encoded(d), body);
}

TEST(SyncCoding, DeletionIsAnEntryWithoutValue)
{
    // A missing value, a null one and an unknown key beside the time all read as the same
    // deletion.
    for (const char *entry :
         {"{\"at\":12.5}", "{\"at\":12.5,\"value\":null}", "{\"at\":12.5,\"extra\":1}"}) {
        const QByteArray body = QByteArray("{\"corrections\":{},\"preferences\":{},\"snippets\":{},"
                                           "\"words\":{\"w\":")
            + entry + "}}";
        const SyncDocument d = SyncCoding::readDocument(SyncCoding::decode(body));
        EXPECT_EQ(d.words.at("w"), gone(12.5)) << entry;
    }
    SyncDocument d;
    d.words.emplace("w", gone(12.5));
    // The brace directly after 12.5 shows that a deletion is written without a value key, not with
    // null.
    EXPECT_TRUE(encoded(d).contains("\"w\":{\"at\":12.5}"));
}

TEST(SyncCoding, MalformedDocumentsDoNotRead)
{
    const QByteArray good = "{\"corrections\":{},\"preferences\":{},\"snippets\":{},\"words\":{}}";
    // The smallest good document must read first, or the rows below could throw for a reason they
    // all share.
    ASSERT_NO_THROW(SyncCoding::readDocument(SyncCoding::decode(good)));
    // Two rows turn on size. 1e400 is beyond the largest double, about 1.8e308. A date of 1e300
    // fits a double, but not a 64-bit count of milliseconds, so it has to be refused before it is
    // converted.
    const std::vector<std::pair<const char *, QByteArray>> rows {
        {"no preferences", "{\"corrections\":{},\"snippets\":{},\"words\":{}}"},
        {"not an object", "[]"},
        {"a map that is a list",
         "{\"corrections\":[],\"preferences\":{},\"snippets\":{},\"words\":{}}"},
        {"entry without at",
         "{\"corrections\":{},\"preferences\":{},\"snippets\":{},\"words\":{\"w\":{\"value\":true}}"
         "}"},
        {"at as text",
         "{\"corrections\":{},\"preferences\":{},\"snippets\":{},\"words\":{\"w\":{"
         "\"at\":\"1\",\"value\":true}}}"},
        {"at beyond a double",
         "{\"corrections\":{},\"preferences\":{},\"snippets\":{},\"words\":{\"w\":{\"at\":1e400}}"
         "}"},
        {"word value as text",
         "{\"corrections\":{},\"preferences\":{},\"snippets\":{},\"words\":{"
         "\"w\":{\"at\":1,\"value\":\"yes\"}}}"},
        {"preference as number",
         "{\"corrections\":{},\"preferences\":{\"language\":{\"at\":1,"
         "\"value\":7}},\"snippets\":{},\"words\":{}}"},
        {"snippet without cue",
         "{\"corrections\":{},\"preferences\":{},\"snippets\":{\"k\":{\"at\":1,"
         "\"value\":{\"text\":\"t\"}}},\"words\":{}}"},
        {"correction without wrote",
         "{\"corrections\":{\"k\":{\"at\":1,\"value\":{\"date\":1,\"id\":\"00000000-0000-4000-8000-"
         "000000000001\",\"mode\":\"auto\",\"said\":\"s\"}}},\"preferences\":{},\"snippets\":{},"
         "\"words\":{}}"},
        {"correction date as ISO text",
         "{\"corrections\":{\"k\":{\"at\":1,\"value\":{\"date\":\"2024-05-01T12:00:00Z\",\"id\":"
         "\"00000000-0000-4000-8000-000000000001\",\"mode\":\"auto\",\"said\":\"s\",\"wrote\":"
         "\"w\"}"
         "}},\"preferences\":{},\"snippets\":{},\"words\":{}}"},
        {"correction date out of range",
         "{\"corrections\":{\"k\":{\"at\":1,\"value\":{\"date\":1e300,\"id\":\"00000000-0000-4000-"
         "8000-000000000001\",\"mode\":\"auto\",\"said\":\"s\",\"wrote\":\"w\"}}},\"preferences\":{"
         "},\"snippets\":{},\"words\":{}}"},
        {"unknown mode",
         "{\"corrections\":{\"k\":{\"at\":1,\"value\":{\"date\":1,\"id\":\"00000000-0000-4000-8000-"
         "000000000001\",\"mode\":\"shout\",\"said\":\"s\",\"wrote\":\"w\"}}},\"preferences\":{},"
         "\"snippets\":{},\"words\":{}}"},
        {"not JSON", "{\"corrections\":"},
    };
    // Either step may refuse a row: text that is cut off fails in decode, a wrong shape in
    // readDocument. Callers see DecodingError both ways.
    for (const auto &[name, body] : rows)
        EXPECT_THROW(SyncCoding::readDocument(SyncCoding::decode(body)), DecodingError) << name;
}

TEST(SyncCoding, TimesThatAreNotFiniteAreNotWritten)
{
    SyncDocument d;
    // JSON has no form for NaN, so encoding must throw and not write something another machine
    // cannot read.
    d.words.emplace("w", word(std::nan("")));
    EXPECT_THROW(encoded(d), SyncCoding::EncodingError);
    Correction undated = correction(1, 0);
    // A default QDateTime is invalid and has no time since the epoch, so it must be refused and
    // not written as some number.
    undated.date = QDateTime();
    EXPECT_THROW(SyncCoding::valueJson(undated), SyncCoding::EncodingError);
}

} // namespace
