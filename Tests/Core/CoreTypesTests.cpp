/*
 * Checks small core types and the data built in with them: the application's constants and service
 * address, the raw texts of two enumerations, the JSON forms of segments and snippets, and the
 * bundled KaTeX files. The JSON tests write a value, read it back and compare, then feed in
 * damaged input that must end in a `DecodingError`.
 */
#include "DelimiterStyle.h"
#include "DictationMode.h"
#include "LLM/ParloServer.h"
#include "Segment.h"
#include "Snippet.h"
#include "Tessel.h"

#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

namespace {

TEST(Tessel, Constants)
{
    EXPECT_EQ(Tessel::name, QStringLiteral("Parlo"));
    EXPECT_EQ(Tessel::bundleIdentifier, QStringLiteral("com.brightfen.parlo"));
    EXPECT_EQ(Tessel::defaultFormatterModel, QStringLiteral("gemini-3.5-flash-lite"));
    EXPECT_EQ(Tessel::judgeModel, QStringLiteral("gemini-3.8-flash"));
    EXPECT_EQ(Tessel::comparisonModel, QStringLiteral("gemini-3.8-flash"));
    EXPECT_EQ(&Tessel::comparisonModel, &Tessel::judgeModel); // read from it, not a copy
}

// The built-in address is the service on this computer (plain http to loopback, which may
// carry the token), or https for a build that names a hosted one.
TEST(Tessel, ServerAddressIsALocalOrHttpsBaseAddress)
{
    const QUrl &url = Tessel::defaultServerURL();
    EXPECT_TRUE(url.isValid()) << url.errorString().toStdString();
    EXPECT_TRUE(url.scheme() == QStringLiteral("https") || ParloServer::isLoopback(url))
        << url.toString().toStdString();
    EXPECT_TRUE(ParloServer::mayCarryToken(url));
    EXPECT_FALSE(url.host().isEmpty());
    // Even a lone slash would count as a path, so the address must end at its host or port.
    EXPECT_TRUE(url.path().isEmpty());
    EXPECT_FALSE(url.hasQuery());
    EXPECT_FALSE(url.hasFragment());
    EXPECT_TRUE(url.userInfo().isEmpty());
    // Request paths are appended to it as they stand.
    EXPECT_EQ(url.resolved(QUrl(QStringLiteral("/v1/format"))).path(),
              QStringLiteral("/v1/format"));
}

TEST(RawEnumerations, MapRawTextsExactly)
{
    // The order of the cases is part of the check, not just their presence.
    EXPECT_EQ(
        allCases<DictationMode>(),
        (std::vector {DictationMode::dictate, DictationMode::equation, DictationMode::autoDetect}));
    // The stored text is shorter than the case name, so it cannot be derived from the name.
    EXPECT_EQ(rawValue(DictationMode::autoDetect), QStringLiteral("auto"));
    EXPECT_EQ(fromRaw<DictationMode>(QStringLiteral("auto")), DictationMode::autoDetect);
    // Lookup is case-sensitive: the stored texts are "dollar" and "latexBrackets".
    EXPECT_EQ(fromRaw<DelimiterStyle>(QStringLiteral("Dollar")), std::nullopt);
    EXPECT_EQ(fromRaw<DelimiterStyle>(QStringLiteral("latexbrackets")), std::nullopt);

    QStringList labels;
    // Labels are gathered in case order, so a reordered enumeration fails here as well as a
    // changed label.
    for (DelimiterStyle style : allCases<DelimiterStyle>())
        labels << displayName(style);
    EXPECT_EQ(labels,
              (QStringList {QStringLiteral("$...$ and $$...$$"),
                            QStringLiteral("\\(...\\) and \\[...\\]"), QStringLiteral("Raw LaTeX"),
                            QStringLiteral("Readable text (x², ½, √x)")}));
}

TEST(SegmentJson, HasOneMemberNamedAfterTheCase)
{
    // The member name tells which kind of segment it is, and the text sits one level deeper under
    // "_0".
    EXPECT_EQ(Json(Segment::text(QStringLiteral("Hello"))),
              Json::parse(R"({"text":{"_0":"Hello"}})"));
    EXPECT_EQ(Json(Segment::math(QStringLiteral("x^2"))), Json::parse(R"({"math":{"_0":"x^2"}})"));
    for (const Segment &s : {Segment::text(QStringLiteral("a/b")), Segment::math(QString())})
        EXPECT_EQ(Json(s).get<Segment>(), s);
}

TEST(SegmentJson, DecodesOnlyExactlyOneRecognisedMember)
{
    // Unrecognised members are ignored as long as exactly one recognised member stands beside
    // them.
    EXPECT_EQ(Json::parse(R"({"text":{"_0":"a"},"other":1})").get<Segment>(),
              Segment::text(QStringLiteral("a")));
    // Two recognised members and none at all are the same error, so both inputs must give the same
    // message.
    for (const char *both :
         {R"({"text":{"_0":"a"},"math":{"_0":"b"}})", R"({"other":{"_0":"a"}})"}) {
        try {
            (void)Json::parse(both).get<Segment>();
            // Reached only if decoding did not throw; without this line the test would pass
            // silently in that case.
            ADD_FAILURE() << both;
        } catch (const DecodingError &e) {
            EXPECT_EQ(e.description(),
                      QStringLiteral("Invalid number of keys found, expected one."));
        }
    }
    // These get past or fail before the count of members: the inner text is missing, is a number,
    // the member is not an object, or the whole value is an array.
    for (const char *bad : {R"({"math":{}})", R"({"math":{"_0":1}})", R"({"math":"x"})", R"([])"})
        EXPECT_THROW((void)Json::parse(bad).get<Segment>(), DecodingError) << bad;
}

TEST(SegmentJson, MathLatexIsOnlyForMath)
{
    // Text that merely looks like LaTeX gives no value, while an empty formula gives an empty one.
    // Callers can therefore tell "not math" from "math with nothing in it".
    EXPECT_EQ(Segment::text(QStringLiteral("\\frac12")).mathLatex(), std::nullopt);
    EXPECT_EQ(Segment::math(QString()).mathLatex(), QString());
}

TEST(SnippetJson, RoundTripsAndRequiresEveryKey)
{
    const Snippet snippet {QUuid::createUuid(), QStringLiteral("my address"),
                           QStringLiteral("1 Main St")};
    const Json json = snippet;
    // The id is written in capitals and without braces, whereas `QUuid::toString` gives lower-case
    // digits.
    EXPECT_EQ(QString::fromStdString(json["id"].get<std::string>()),
              snippet.id.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(json.get<Snippet>(), snippet);

    // Only the id changes, so it alone must make two snippets unequal and change the hash.
    Snippet other = snippet;
    other.id = QUuid::createUuid();
    EXPECT_NE(other, snippet);
    EXPECT_NE(qHash(other), qHash(snippet));

    Json missing = json;
    missing.erase("text");
    EXPECT_THROW((void)missing.get<Snippet>(), DecodingError);
    Json badId = json;
    badId["id"] = "not-a-uuid";
    EXPECT_THROW((void)badId.get<Snippet>(), DecodingError);
}

TEST(Resources, HoldTheKatexBundleWithItsVersion)
{
    // The ":/" prefix reads from the resources compiled into the program, so this fails if they
    // were not linked in.
    QFile version(QStringLiteral(":/TesselCore/katex/VERSION"));
    ASSERT_TRUE(version.open(QIODevice::ReadOnly));
    // Trimming allows for a line break at the end of the file.
    EXPECT_EQ(version.readAll().trimmed(), QByteArray("0.19.1"));
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/TesselCore/katex/katex.min.js")));
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/TesselCore/katex/katex.min.css")));
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/TesselCore/katex/fonts/KaTeX_Main-Regular.woff2")));
}

} // namespace
