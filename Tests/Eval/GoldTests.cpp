/*
 * Tests the loading, splitting and linting of gold sets, which are JSONL files with one item per
 * line. The loading tests write bytes to a temporary folder and check either the ids read or the
 * error, with its file name and line number. The lint tests run a KaTeX validator over items and
 * compare the list of problems, message by message. The last test applies the same lint to the
 * development set in the program's resources.
 */
#include "Eval/EvalFile.h"
#include "Eval/Gold.h"
#include "Validation/KaTeXEngine.h"
#include "Validation/KaTeXValidator.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// The file is closed when the QFile goes out of scope, so the bytes are on disk before the caller
// loads the returned path.
QString writeFile(const QTemporaryDir &dir, const QByteArray &bytes)
{
    const QString path = dir.filePath(QStringLiteral("set.jsonl"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

// Builds one item line without a line break, so each case chooses its own. The values go into the
// JSON unescaped and must already be valid inside a JSON string.
QByteArray line(const QString &id, const char *mode = "dictate", const QString &gold = "x")
{
    return QStringLiteral(
               R"({"id":"%1","category":"algebra","mode":"%2","spoken":"s","gold":"%3","notes":""})")
        .arg(id, QLatin1String(mode), gold)
        .toUtf8();
}

struct LoadCase
{
    const char *name;
    QByteArray text;
    QStringList ids; // empty with a bad line
    // Counted from 1, so 0 is free to mean that the file should load.
    qint64 badLine = 0;
};

class GoldLoad : public testing::TestWithParam<LoadCase>
{ };

TEST_P(GoldLoad, FollowsTheLineRules)
{
    const LoadCase &c = GetParam();
    QTemporaryDir dir;
    const QString path = writeFile(dir, c.text);
    if (c.badLine == 0) {
        QStringList ids;
        for (const GoldItem &item : GoldItem::load(path))
            ids.append(item.id);
        EXPECT_EQ(ids, c.ids);
        return;
    }
    try {
        GoldItem::load(path);
        FAIL() << "loaded a bad file";
    } catch (const GoldError &e) {
        EXPECT_EQ(e.line(), c.badLine);
        // The error carries the bare file name, not the path in the temporary folder.
        EXPECT_EQ(e.file(), QStringLiteral("set.jsonl"));
        EXPECT_TRUE(
            e.description().startsWith(QStringLiteral("set.jsonl line %1: ").arg(c.badLine)))
            << e.description().toStdString();
    }
}

// Each case runs as its own test, named by the lambda at the end. GoogleTest needs those names to
// be unique and made of letters, digits or underscores, so keep spaces and hyphens out of them.
INSTANTIATE_TEST_SUITE_P(
    Table, GoldLoad,
    testing::Values(
        LoadCase {"empty", "", {}}, LoadCase {"onlyEmptyLines", "\n\r\n\n", {}},
        LoadCase {"lineFeeds", line("a") + "\n" + line("b") + "\n", {"a", "b"}},
        LoadCase {"carriageReturns", line("a") + "\r" + line("b"), {"a", "b"}},
        LoadCase {"crlf", line("a") + "\r\n\r\n" + line("b") + "\r\n", {"a", "b"}},
        LoadCase {"unicodeSeparatorsInsideStrings",
                  line("a", "dictate", QStringLiteral("x\u2028y\u0085z\u2029")) + "\n",
                  {"a"}},
        // Numbered as an editor numbers them: the empty lines count, a CRLF is one break.
        LoadCase {"emptyLinesAreCounted", line("a") + "\n\n{\"id\":1}\n", {}, 3},
        LoadCase {"emptyLinesAfterCrlfAreCounted", line("a") + "\r\n\r\n\r\n{\"id\":1}", {}, 4},
        LoadCase {"emptyFirstLines", "\r\r" + line("a", "shout"), {}, 3},
        LoadCase {"spacesOnlyIsABadLine", line("a") + "\n   \n", {}, 2},
        LoadCase {"missingNotes",
                  R"({"id":"a","category":"algebra","mode":"auto","spoken":"s","gold":"x"})",
                  {},
                  1},
        LoadCase {"unknownMode", line("a", "shout"), {}, 1},
        LoadCase {"idWithSlash", line("a/../b"), {}, 1}, LoadCase {"idEmpty", line(""), {}, 1},
        LoadCase {
            "extraKeyIgnored",
            R"({"id":"a","category":"c","mode":"auto","spoken":"s","gold":"x","notes":"","more":1})",
            {"a"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(GoldLoadFile, MissingOrNonUtf8FilesFailWithTheReadError)
{
    QTemporaryDir dir;
    EXPECT_THROW(GoldItem::load(dir.filePath(QStringLiteral("none.jsonl"))), EvalFileError);
    // The bytes FF and FE can't occur in UTF-8, so the file fails as a whole with a read error and
    // not as a bad line with a number.
    const QString path = writeFile(dir, QByteArray("\xff\xfe\n"));
    try {
        GoldItem::load(path);
        FAIL();
    } catch (const EvalFileError &e) {
        EXPECT_EQ(e.kind(), EvalFileError::Kind::notUTF8);
    }
}

// A gold set that is no regular file is refused at once: a FIFO would wait for a writer.
TEST(GoldLoadFile, AFifoFolderOrDeviceIsRefused)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("gold.fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Opening the FIFO for reading would block without a writer, and /dev/zero has no end, so a
    // loader that simply read its path would hang on either.
    for (const QString &path : {fifo, dir.path(), QStringLiteral("/dev/zero")}) {
        try {
            GoldItem::load(path);
            ADD_FAILURE() << path.toStdString();
        } catch (const EvalFileError &e) {
            EXPECT_EQ(e.kind(), EvalFileError::Kind::notRegular) << path.toStdString();
            EXPECT_TRUE(e.description().contains(path));
        }
    }
}

TEST(GoldSegments, EquationIsOneFormulaAndProseSplitsAtDollars)
{
    // In equation mode the whole gold text is one formula, so its dollar signs stay in as
    // characters. The same text in auto mode splits into the math "x" and the text " y".
    GoldItem item {"e", "algebra", DictationMode::equation, "s", "$x$ y", ""};
    EXPECT_EQ(item.goldSegments(), Segments {Segment::math("$x$ y")});
    item.mode = DictationMode::autoDetect;
    EXPECT_EQ(item.goldSegments(), (Segments {Segment::math("x"), Segment::text(" y")}));
}

GoldItem item(QString id, QString category, DictationMode mode, QString spoken, QString gold)
{
    return GoldItem {std::move(id),     std::move(category), mode,
                     std::move(spoken), std::move(gold),     {}};
}

TEST(GoldLint, ListsItemMessagesInOrderThenCounts)
{
    const KaTeXValidator validator(KaTeXEngine::shared());
    const QString plain = GoldItem::plainProseCategory;
    const QList<GoldItem> items {
        item("a1", "algebra", DictationMode::dictate, "x", "ok $x$"),
        item("a1", "Algebra", DictationMode::equation, " \t", "$\\frac{$"),
        item("a1", "algebra", DictationMode::dictate, "\n", "$\\frac{$ and $\\sqrt{$"),
        item("p1", plain, DictationMode::dictate, "s", "one $x$ two $y$"),
    };
    const QStringList expected {
        "a1: duplicate id",
        "a1: unknown category",
        "a1: empty spoken",
        "a1: equation gold has delimiters",
        "a1: gold math does not parse in KaTeX",
        "a1: duplicate id",
        "a1: gold math does not parse in KaTeX",
        "a1: gold math does not parse in KaTeX",
        "p1: plain prose gold contains math",
    };
    const QStringList got = GoldItem::problems(items, 2, validator);
    // Algebra has its two items ("Algebra" counts for none); the plain category has one.
    ASSERT_EQ(got.size(), 9 + 11) << got.join('\n').toStdString();
    EXPECT_EQ(got.mid(0, 9), expected);
    EXPECT_EQ(got.at(9), QStringLiteral("category 'calculus' has 0 items, needs 2"));
    EXPECT_EQ(got.last(),
              QStringLiteral("category 'plain prose with no math' has 1 items, needs 2"));
    // With a minimum of 0 no category can fall short, so an empty list has no problems; with a
    // minimum of 1 all 12 categories do.
    EXPECT_TRUE(GoldItem::problems({}, 0, validator).isEmpty());
    EXPECT_EQ(GoldItem::problems({}, 1, validator).size(), 12);
}

TEST(GoldLint, TheShippedDevelopmentSetIsSound)
{
    const QList<GoldItem> items = GoldItem::load(QStringLiteral(":/TesselCore/eval/dev.jsonl"));
    const KaTeXValidator validator(KaTeXEngine::shared());
    // Comparing with an empty list, and not just testing for emptiness, prints the problems when
    // the set breaks a rule.
    EXPECT_EQ(GoldItem::problems(items, 5, validator), QStringList {});
}

} // namespace
