/*
 * Checks how a dictation sample is written to JSON and read back. The tests build on one fixed
 * sample: first its converted time, then its exact JSON form and the round trip, and last the
 * inputs that reading must refuse. Changes are made to copies, so the tests share no state and can
 * run in any order.
 */
#include "DictationSample.h"

#include <QTimeZone>
#include <gtest/gtest.h>

namespace {

DictationSample dictationSample()
{
    // The nullopt is the corrected text, which a test sets later. The zone is 3600 seconds ahead
    // of UTC and the time has 870 ms, so both the shift and the loss of the fraction show in the
    // stored text.
    return DictationSample(DictationSample::Kind::dictation, QStringLiteral("x squared"),
                           QStringLiteral("$x^2$"), std::nullopt,
                           QStringLiteral("org.telegram.desktop"), QStringLiteral("auto"),
                           QStringLiteral("en"), QStringLiteral("ok"),
                           QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"), true,
                           QDateTime(QDate(2026, 3, 7), QTime(15, 5, 9, 870), QTimeZone(3600)));
}

} // namespace

TEST(DictationSample, TimeBecomesUtcTextAtOnce)
{
    // 15:05:09.870 at one hour ahead becomes 14:05:09; the fraction is cut, since rounding would
    // give 14:05:10.
    EXPECT_EQ(dictationSample().at, QStringLiteral("2026-03-07T14:05:09Z"));
}

TEST(DictationSample, JsonHasTheFieldNamesAndLeavesOutAbsentOnes)
{
    const Json json = dictationSample();
    EXPECT_EQ(json, Json::parse(R"({"kind":"dictation","transcript":"x squared","output":"$x^2$",
        "app":"org.telegram.desktop","mode":"auto","language":"en","status":"ok",
        "dictation":"0F8FAD5B-D9CB-469F-A165-70867728950E","personal":true,
        "at":"2026-03-07T14:05:09Z"})"));
    EXPECT_EQ(json.get<DictationSample>(), dictationSample());

    DictationSample correction = dictationSample();
    correction.kind = DictationSample::Kind::correction;
    correction.corrected = QStringLiteral("$x^3$");
    correction.app.reset();
    correction.dictation.reset();
    const Json written = correction;
    EXPECT_EQ(written["kind"], "correction");
    EXPECT_EQ(written["corrected"], "$x^3$");
    EXPECT_FALSE(written.contains("app"));
    EXPECT_FALSE(written.contains("dictation"));
    EXPECT_EQ(written.get<DictationSample>(), correction);
}

TEST(DictationSample, ReadingIsStrict)
{
    const Json good = dictationSample();
    Json nulls = good;
    nulls["app"] = nullptr;
    nulls["corrected"] = nullptr;
    EXPECT_FALSE(nulls.get<DictationSample>().app);

    const auto broken = [&](const char *key, const Json &value) {
        Json j = good;
        if (value.is_discarded())
            j.erase(key);
        else
            j[key] = value;
        return j;
    };
    // A discarded value tells broken to erase the key; null can't do that job, because the status
    // row needs a real null.
    const Json discarded = Json::value_t::discarded;
    const Json cases[] = {
        broken("kind", "edit"),      broken("kind", discarded), broken("transcript", 3),
        broken("output", discarded), broken("personal", "yes"), broken("at", discarded),
        broken("status", nullptr),   broken("app", 7),          Json::array(),
    };
    for (const Json &j : cases) {
        SCOPED_TRACE(j.dump());
        EXPECT_THROW(j.get<DictationSample>(), DecodingError);
    }
}
