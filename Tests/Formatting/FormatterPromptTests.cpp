/*
 * Checks the text sent to the model and the loading of the prompt it rests on. The message tests
 * compare whole strings, since layout, trimming and line order are part of what the model sees.
 * The loading tests write a template and an examples file into a temporary folder, load them and
 * look at the prompt, its fingerprint or the error. The last tests take the shared prompt and run
 * its example formulas through KaTeX, so that the examples do not teach the model an answer the
 * formatter would refuse.
 */
#include "Formatting/FormatterPrompt.h"
#include "Support/Files.h"
#include "Support/Hashing.h"
#include "Validation/KaTeXEngine.h"
#include "Validation/KaTeXValidator.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// One line of an examples file: a category, a mode, what was said and the segments of the wanted
// answer. It must stay on a single line, as the loader reads one example per line.
const QString oneExample = QStringLiteral(
    R"({"category":"algebra","mode":"equation","transcript":"x squared","segments":[{"kind":"math","content":"x^2"}]})");
const QString otherExample = QStringLiteral(
    R"({"category":"plain","mode":"auto","transcript":"hi","segments":[{"kind":"text","content":"Hi."}]})");

// A prompt folder with the given template and examples file.
class PromptFolder
{
public:
    // Both files are written before load() can be called, so a test that needs one missing has to
    // remove it afterwards.
    PromptFolder(const QString &templateText, const QString &examplesText)
    {
        Files::writeAtomically(m_dir.filePath(QStringLiteral("formatter_system.md")),
                               templateText.toUtf8());
        Files::writeAtomically(m_dir.filePath(QStringLiteral("examples.jsonl")),
                               examplesText.toUtf8());
    }
    // The prompt is returned by value, so it stays usable after a temporary PromptFolder and its
    // directory are gone.
    FormatterPrompt load() const { return FormatterPrompt::load(m_dir.path()); }
    QString path() const { return m_dir.path(); }

private:
    // Removes the directory with both files when the object is destroyed.
    QTemporaryDir m_dir;
};

// The identifier and time differ on each call; the tests compare exact messages, so neither may
// show up in them.
Correction correction(const QString &said, const QString &wrote)
{
    return Correction {QUuid::createUuid(), QDateTime::currentDateTimeUtc(), said,
                       DictationMode::dictate, wrote};
}

TEST(FormatterPromptMessages, UserMessageLayout)
{
    // Notes of nothing but whitespace and an empty list of corrections leave out their lines
    // altogether, headings included. The transcript is trimmed and autoDetect is spelled "auto".
    EXPECT_EQ(FormatterPrompt::userMessage(QStringLiteral("  x plus y \n"),
                                           DictationMode::autoDetect, QStringLiteral(" \n\t "), {}),
              QStringLiteral("Mode: auto\nTranscript: x plus y"));
    // What was said is trimmed, but what the user wants is kept exactly: " $x^2$ " keeps both its
    // spaces, so two spaces follow the colon. The line break inside the transcript also stays.
    EXPECT_EQ(FormatterPrompt::userMessage(
                  QStringLiteral("a\nb"), DictationMode::dictate, QStringLiteral(" bold vectors\n"),
                  {correction(QStringLiteral(" ex squared\n"), QStringLiteral(" $x^2$ ")),
                   correction(QStringLiteral("why"), QStringLiteral("$y$"))}),
              QStringLiteral("Mode: dictate\nNotation notes: bold vectors\nCorrections:\n"
                             "- They said: ex squared\n  They want:  $x^2$ \n"
                             "- They said: why\n  They want: $y$\nTranscript: a\nb"));
}

TEST(FormatterPromptMessages, EditMessageLayout)
{
    // An edit has no "auto" for its answer: autoDetect is sent as dictate. Both the previous text
    // and the instruction are trimmed.
    EXPECT_EQ(
        FormatterPrompt::editMessage(QStringLiteral(" $x$ \n"), QStringLiteral(" square it "),
                                     DictationMode::autoDetect),
        QStringLiteral("Mode: edit\nAnswer as: dictate\nPrevious: $x$\nInstruction: square it"));
    EXPECT_TRUE(FormatterPrompt::editMessage(QStringLiteral("x"), QStringLiteral("y"),
                                             DictationMode::equation)
                    .contains(QStringLiteral("\nAnswer as: equation\n")));
}

TEST(FormatterPromptMessages, RendersExamplesAsCompactJson)
{
    // The content holds a quote, a backslash, a slash and a line break, to pin the escaping: the
    // slash stays bare, the others are escaped, and kind comes before content.
    FormatterPrompt::Example example {QStringLiteral("c"),
                                      DictationMode::dictate,
                                      QStringLiteral("say it"),
                                      {{QStringLiteral("text"), QStringLiteral("a \"q\" \\ b/c\n")},
                                       {QStringLiteral("math"), QStringLiteral("\\frac{1}{2}")}}};
    EXPECT_EQ(FormatterPrompt::render(example),
              QStringLiteral("Mode: dictate\nTranscript: say it\n"
                             R"({"segments":[{"kind":"text","content":"a \"q\" \\ b/c\n"},)"
                             R"({"kind":"math","content":"\\frac{1}{2}"}]})"));
    // Without segments the answer part is still a complete object with an empty array.
    example.segments.clear();
    EXPECT_TRUE(FormatterPrompt::render(example).endsWith(QStringLiteral("\n{\"segments\":[]}")));
}

TEST(FormatterPromptSchema, IsTheCompactAnswerSchema)
{
    const QString &schema = FormatterPrompt::responseSchemaJSON;
    // The exact length catches small edits to the schema. Such an edit also changes the
    // fingerprint, which is computed over this text.
    EXPECT_EQ(schema.size(), 231);
    EXPECT_FALSE(schema.contains(QLatin1Char(' ')));
    const Json parsed = JsonCoding::decode(schema.toUtf8());
    EXPECT_EQ(parsed["properties"]["segments"]["items"]["properties"]["kind"]["enum"],
              Json({"text", "math"}));
    EXPECT_EQ(parsed["required"], Json({"segments"}));
}

TEST(FormatterPromptLoading, PutsExamplesInEveryPlaceholder)
{
    // The examples file starts with an empty line, has a Windows line ending and ends with empty
    // lines; the loader must skip the empty ones and still find two examples.
    const PromptFolder folder(QStringLiteral("A {{EXAMPLES}} B {{EXAMPLES}}"),
                              QStringLiteral("\n") + oneExample + QStringLiteral("\r\n\n")
                                  + otherExample + QStringLiteral("\n\n"));
    const FormatterPrompt prompt = folder.load();
    ASSERT_EQ(prompt.examples.size(), 2);
    EXPECT_EQ(prompt.examples[1].mode, DictationMode::autoDetect);
    // Examples are rendered in file order with one blank line between them, and the same block
    // goes into both placeholders.
    const QString rendered = FormatterPrompt::render(prompt.examples[0]) + QStringLiteral("\n\n")
        + FormatterPrompt::render(prompt.examples[1]);
    EXPECT_EQ(prompt.systemPrompt,
              QStringLiteral("A ") + rendered + QStringLiteral(" B ") + rendered);
    // The fingerprint covers the finished prompt, the schema and a fixed closing text, joined by
    // separator lines. Changing any of the three gives a new fingerprint.
    EXPECT_EQ(prompt.fingerprint,
              Hashing::sha256(prompt.systemPrompt + QStringLiteral("\n--\n")
                              + FormatterPrompt::responseSchemaJSON
                              + QStringLiteral("\n--\nuser-v1")));
}

TEST(FormatterPromptLoading, FingerprintFollowsWhatTheModelSees)
{
    const QString base
        = PromptFolder(QStringLiteral("T {{EXAMPLES}}"), oneExample).load().fingerprint;
    auto fingerprint = [](const QString &templateText, const QString &examples) {
        return PromptFolder(templateText, examples).load().fingerprint;
    };
    // One more space in the template is enough to change the fingerprint.
    EXPECT_NE(fingerprint(QStringLiteral("T  {{EXAMPLES}}"), oneExample), base);
    QString changed = oneExample;
    EXPECT_NE(fingerprint(QStringLiteral("T {{EXAMPLES}}"),
                          changed.replace(QStringLiteral("x^2"), QStringLiteral("x^3"))),
              base);
    // replace() changes the string in place, so it is reset to the original line before the next
    // edit.
    changed = oneExample;
    // The category is not part of a rendered example, so renaming it leaves the prompt and the
    // fingerprint as they were.
    EXPECT_EQ(fingerprint(QStringLiteral("T {{EXAMPLES}}"),
                          changed.replace(QStringLiteral("algebra"), QStringLiteral("other"))),
              base);
    // Without the placeholder the examples reach neither the prompt nor the fingerprint.
    EXPECT_EQ(fingerprint(QStringLiteral("T"), oneExample),
              fingerprint(QStringLiteral("T"), otherExample));
    EXPECT_EQ(PromptFolder(QStringLiteral("T"), oneExample).load().systemPrompt,
              QStringLiteral("T"));
}

TEST(FormatterPromptLoading, FailsOnAnyBadExampleOrMissingFile)
{
    // In order: a line with just a space, which is not skipped as an empty one is; broken JSON; a
    // mode in the wrong case; a missing transcript; and a segment without content.
    const QString badLines[] = {
        QStringLiteral(" "),
        QStringLiteral("{not json"),
        QStringLiteral(R"({"category":"c","mode":"Auto","transcript":"t","segments":[]})"),
        QStringLiteral(R"({"category":"c","mode":"auto","segments":[]})"),
        QStringLiteral(
            R"({"category":"c","mode":"auto","transcript":"t","segments":[{"kind":"math"}]})"),
    };
    for (const QString &bad : badLines) {
        const PromptFolder folder(QStringLiteral("{{EXAMPLES}}"),
                                  oneExample + QStringLiteral("\n") + bad + QStringLiteral("\n"));
        try {
            folder.load();
            // Reached when load() accepted the bad line. Any other exception type passes the
            // handler below and fails the test as well.
            ADD_FAILURE() << "loaded: " << bad.toStdString();
        } catch (const FormatterPromptError &e) {
            EXPECT_EQ(e.kind(), FormatterPromptError::Kind::badExample);
            EXPECT_TRUE(e.description().contains(QStringLiteral("line 2"))) << e.what();
        }
    }
    // The template has no placeholder, yet the examples file is still required.
    const PromptFolder folder(QStringLiteral("T"), oneExample);
    QFile::remove(folder.path() + QStringLiteral("/examples.jsonl"));
    try {
        folder.load();
        ADD_FAILURE();
    } catch (const FormatterPromptError &e) {
        EXPECT_EQ(e.kind(), FormatterPromptError::Kind::fileNotFound);
    }
}

TEST(WireSegmentConversion, OnlyExactMathIsMath)
{
    EXPECT_EQ((WireSegment {QStringLiteral("math"), QStringLiteral("x")}).segment(),
              Segment::math(QStringLiteral("x")));
    // Any kind but the exact lower-case "math" becomes text, with the spaces around the content
    // kept.
    for (const char *kind : {"Math", "MATH", "", "formula", "text"})
        EXPECT_EQ((WireSegment {QString::fromLatin1(kind), QStringLiteral(" x ")}).segment(),
                  Segment::text(QStringLiteral(" x ")))
            << kind;
    // A segment without content and a segments value that is not an array are refused, while an
    // unknown extra key is ignored.
    EXPECT_THROW((void)Json::parse(R"({"segments":[{"kind":"math"}]})").get<WireOutput>(),
                 DecodingError);
    EXPECT_THROW((void)Json::parse(R"({"segments":{}})").get<WireOutput>(), DecodingError);
    EXPECT_EQ(Json::parse(R"({"segments":[],"extra":1})").get<WireOutput>(), WireOutput {});
}

TEST(Hashing, Sha256OfUtf8Bytes)
{
    EXPECT_EQ(Hashing::sha256(QString()),
              QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    // The letter is two bytes in UTF-8, so hashing the UTF-16 code units or Latin-1 bytes would
    // give another digest.
    EXPECT_EQ(
        Hashing::sha256(QStringLiteral("é")),
        QString::fromLatin1(
            QCryptographicHash::hash(QByteArray("\xc3\xa9"), QCryptographicHash::Sha256).toHex()));
}

TEST(FormatterPromptResources, ShippedPromptLoadsWithExamplesInPlace)
{
    const FormatterPrompt &prompt = FormatterPrompt::shared();
    EXPECT_GE(prompt.examples.size(), 40);
    EXPECT_FALSE(prompt.systemPrompt.contains(QStringLiteral("{{EXAMPLES}}")));
    // Looks for the last example, so a list cut short on its way into the prompt would be noticed.
    EXPECT_TRUE(prompt.systemPrompt.contains(FormatterPrompt::render(prompt.examples.last())));
    // A SHA-256 digest has 256 bits, which is 64 hexadecimal digits.
    EXPECT_EQ(prompt.fingerprint.size(), 64);
    // The same object is handed out on each call, not an equal copy.
    EXPECT_EQ(&FormatterPrompt::shared(), &prompt);
}

TEST(FormatterPromptResources, EveryShippedFormulaPassesKaTeX)
{
    const KaTeXValidator validator(KaTeXEngine::shared());
    QSet<QString> categories;
    for (const FormatterPrompt::Example &example : FormatterPrompt::shared().examples) {
        categories.insert(example.category);
        // The flag goes to the validator along with the formula, so an equation is checked
        // differently from a formula within a sentence.
        const bool equation = example.mode == DictationMode::equation;
        for (const WireSegment &segment : example.segments) {
            const Segment s = segment.segment();
            if (s.isMath()) {
                EXPECT_EQ(validator.error(s.value, equation), std::nullopt)
                    << s.value.toStdString();
            } else {
                // The formatter refuses answers with a dollar sign in a text segment, so an
                // example must not show one.
                EXPECT_FALSE(s.value.contains(QLatin1Char('$'))) << s.value.toStdString();
            }
        }
        if (equation) {
            // An equation example answers with one formula and nothing else. The size is tested
            // first, so the first segment is not read from an empty list.
            EXPECT_TRUE(example.segments.size() == 1
                        && example.segments[0].kind == QStringLiteral("math"))
                << example.transcript.toStdString();
        }
    }
    // Adding an example with a new category, or removing the last one of a category, means
    // changing this number.
    EXPECT_EQ(categories.size(), 12);
}

TEST(FormatterPromptResources, EnvironmentsTheExamplesUseAreTheNamedOnesAndRender)
{
    const FormatterPrompt &prompt = FormatterPrompt::shared();
    const KaTeXValidator validator(KaTeXEngine::shared());
    const QStringList named {QStringLiteral("pmatrix"), QStringLiteral("bmatrix"),
                             QStringLiteral("Bmatrix"), QStringLiteral("vmatrix"),
                             QStringLiteral("Vmatrix"), QStringLiteral("cases"),
                             QStringLiteral("aligned"), QStringLiteral("array")};
    for (const QString &name : named) {
        // The word boundaries keep a name from matching inside a longer word, and the match
        // respects case, so pmatrix and Bmatrix each need their own mention.
        EXPECT_TRUE(prompt.systemPrompt.contains(
            QRegularExpression(QStringLiteral("\\b%1\\b").arg(QRegularExpression::escape(name)))))
            << name.toStdString();
        // An array needs its column layout after the name; the other environments here take no
        // argument.
        const QString columns = name == QStringLiteral("array") ? QStringLiteral("{cc}") : "";
        const QString sample
            = QStringLiteral("\\begin{%1}%2 a & b \\\\ c & d \\end{%1}").arg(name, columns);
        EXPECT_EQ(validator.error(sample, true), std::nullopt) << name.toStdString();
    }
    // Captures the name between the braces, with a star if it has one, so that a starred form
    // counts as a name of its own.
    const QRegularExpression begin(QStringLiteral("\\\\begin\\{([A-Za-z*]+)\\}"));
    QSet<QString> used;
    for (const FormatterPrompt::Example &example : prompt.examples) {
        for (const WireSegment &segment : example.segments) {
            for (const auto &match : begin.globalMatch(segment.segment().value))
                used.insert(match.captured(1));
        }
    }
    for (const QString &name : used)
        EXPECT_TRUE(named.contains(name)) << name.toStdString();
    // The loop above passes when no environment was found at all; this check makes sure that the
    // search does find some.
    EXPECT_TRUE(used.contains(QStringLiteral("cases"))) << "no piecewise example";
}

} // namespace
