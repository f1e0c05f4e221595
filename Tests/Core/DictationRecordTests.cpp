/*
 * Checks how a dictation record is stored as one line of JSON and read back. `JSONEncoder::lines`
 * produces the line, with sorted keys and escaped line separators, and `JsonCoding::decode` reads
 * it. The other tests remove, null or change single members to show which are required and which
 * may be absent, and cover what a round trip loses and what counts as equal.
 */
#include "DictationRecord.h"
#include "Support/HistoryRecords.h"

#include <gtest/gtest.h>

namespace {

// Fills every optional member, so that all 17 keys appear in the line. The transcript mixes a
// slash with the separators U+2028, U+0085 and U+2029, which some line splitters treat as line
// ends.
DictationRecord fullRecord()
{
    DictationRecord r = historyRecord(QStringLiteral("a/b over c \u2028 next\u0085 \u2029 end"));
    r.appBundleIdentifier = QStringLiteral("org.mozilla.firefox");
    r.output = QStringLiteral("$\\frac{a/b}{c}$");
    r.spans = {QStringLiteral("\\frac{a/b}{c}")};
    r.status = FormatResult::Status::fellBack;
    r.markedWrong = true;
    r.destination = QStringLiteral("Gmail");
    r.note = QStringLiteral("Stopped listening");
    r.insertSeconds = 0.125;
    r.afterReleaseSeconds = 2;
    r.audioSeconds = 3.5;
    return r;
}

} // namespace

TEST(DictationRecord, LineHasSortedKeysUnescapedSlashesAndEscapedLineBreaks)
{
    const DictationRecord full = fullRecord();
    const auto line = JSONEncoder::lines(Json(full));
    ASSERT_TRUE(line);
    const QString text = QString::fromUtf8(*line);
    EXPECT_FALSE(text.contains(QLatin1Char('\n')));
    // The doubled backslashes mean the line must hold the six characters of each escape, not the
    // separator itself. The slash in "a/b" stays bare.
    EXPECT_TRUE(text.contains(QStringLiteral("\"a/b over c \\u2028 next\\u0085 \\u2029 end\"")))
        << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("\\/")));
    EXPECT_EQ(JsonCoding::splitLines(text).size(), 1);

    const std::vector<std::string> sorted {"afterReleaseSeconds",
                                           "appBundleIdentifier",
                                           "audioSeconds",
                                           "date",
                                           "destination",
                                           "formatSeconds",
                                           "id",
                                           "insertSeconds",
                                           "markedWrong",
                                           "mode",
                                           "note",
                                           "output",
                                           "spans",
                                           "status",
                                           "totalSeconds",
                                           "transcribeSeconds",
                                           "transcript"};
    qsizetype from = 0;
    // Each key must be found no earlier than the one before it, which proves the sorting. A
    // missing key gives -1 and fails too, even for the first key, where the bound is also -1.
    for (const std::string &key : sorted) {
        const qsizetype at
            = text.indexOf(QStringLiteral("\"%1\":").arg(QString::fromStdString(key)));
        ASSERT_GT(at, from - 1) << key;
        from = at;
    }
    EXPECT_EQ(JsonCoding::decode(*line).get<DictationRecord>(), full);
}

TEST(DictationRecord, AbsentOptionalsAreLeftOutAndNullsReadAsAbsent)
{
    const DictationRecord bare = historyRecord(QStringLiteral("x"));
    Json j = bare;
    for (const char *key : {"appBundleIdentifier", "destination", "note", "insertSeconds",
                            "afterReleaseSeconds", "audioSeconds"}) {
        EXPECT_FALSE(j.contains(key)) << key;
        // Adds the key as null after checking that it was left out. The six added here and the
        // eleven required ones make the 17 counted below, and the record must still read as equal
        // to `bare`.
        j[key] = nullptr;
    }
    EXPECT_EQ(j.size(), 17u);
    EXPECT_EQ(j.get<DictationRecord>(), bare);
    EXPECT_EQ(j["date"], "2026-06-10T12:00:00Z");
}

TEST(DictationRecord, DecodingRequiresTheElevenMembersWithTheirTypes)
{
    const Json good = fullRecord();
    EXPECT_NO_THROW(good.get<DictationRecord>());
    for (const char *key : {"id", "date", "mode", "transcript", "output", "spans", "status",
                            "transcribeSeconds", "formatSeconds", "totalSeconds", "markedWrong"}) {
        Json missing = good;
        missing.erase(key);
        EXPECT_THROW(missing.get<DictationRecord>(), DecodingError) << key;
    }
    // One wrong type or text per row. Zero does not pass for false, "Dictate" fails on its capital
    // and a date needs its time. `audioSeconds` and `note` are optional, yet a wrong type there is
    // an error and is not read as absent.
    const std::pair<const char *, Json> wrong[] = {
        {"markedWrong", 0},     {"status", "failed"},    {"mode", "Dictate"},
        {"spans", "x"},         {"totalSeconds", "1"},   {"date", "2026-06-10"},
        {"audioSeconds", true}, {"note", Json::array()}, {"id", "123"},
    };
    for (const auto &[key, value] : wrong) {
        Json changed = good;
        changed[key] = value;
        EXPECT_THROW(changed.get<DictationRecord>(), DecodingError) << key;
    }
}

TEST(DictationRecord, DatesLoseTheirFractionAndEqualityIsCanonical)
{
    DictationRecord r = historyRecord(QStringLiteral("caf\u00e9"));
    // 750 ms would round up to the next second, so getting `historyNow` back shows that the
    // fraction is cut off.
    r.date = r.date.addMSecs(750);
    const auto back = Json(r).get<DictationRecord>();
    EXPECT_EQ(back.date, historyNow);

    DictationRecord decomposed = back;
    // The same word with the accent as a separate combining character. Comparing code units would
    // call the two records different.
    decomposed.transcript = QStringLiteral("cafe\u0301");
    EXPECT_EQ(decomposed, back);
    // Zero is a value, so it must differ from the absent length in `back`.
    decomposed.audioSeconds = 0;
    EXPECT_NE(decomposed, back);
}

TEST(JSONEncoderLines, GivesNothingForNumbersJsonCannotHold)
{
    DictationRecord r = historyRecord(QStringLiteral("x"));
    // An empty result lets the caller notice a record that cannot be written, where a line with an
    // invalid number would not read back.
    r.audioSeconds = std::nan("");
    EXPECT_FALSE(JSONEncoder::lines(Json(r)));
    r.audioSeconds = INFINITY;
    EXPECT_FALSE(JSONEncoder::lines(Json(r)));
    // Size alone is no obstacle: a very large but finite number is still written.
    r.audioSeconds = 1e300;
    EXPECT_TRUE(JSONEncoder::lines(Json(r)));
}
