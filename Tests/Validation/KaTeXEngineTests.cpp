/*
 * Pins down what the KaTeX engine answers for formulas it accepts, refuses or has to cut short.
 * Its operations return optionals that must agree: parseError holds a value when a formula is
 * refused, the others when it is accepted. Formula tests use the engine shared by the process,
 * apart from the time limit test, which builds one with looser limits, so they also show that a
 * refused or stopped call leaves the engine usable. The load tests build engines from a temporary
 * folder filled step by step.
 */
#include "Support/Json.h"
#include "Validation/KaTeXEngine.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

const KaTeXEngine &engine()
{
    return KaTeXEngine::shared();
}

// Runs `work` on a fresh thread with the given stack size and waits for it.
void runOnThread(qsizetype stackSize, const std::function<void()> &work)
{
    // QThread::create hands the thread to the caller, so the pointer has to outlive the wait
    // below.
    std::unique_ptr<QThread> thread(QThread::create(work));
    // The size takes effect when the thread starts, so it has to be set before that.
    thread->setStackSize(uint(stackSize));
    thread->start();
    ASSERT_TRUE(thread->wait(60000));
}

// Searches the whole tree depth first. The name counts at any level, and a plain string or number
// ends the branch with false.
bool containsMember(const Json &value, const std::string &name)
{
    if (value.is_object()) {
        for (const auto &[key, member] : value.items()) {
            if (key == name || containsMember(member, name))
                return true;
        }
    }
    if (value.is_array()) {
        for (const auto &element : value) {
            if (containsMember(element, name))
                return true;
        }
    }
    return false;
}

// One formula, the mode to parse it in and the verdict expected from each operation.
struct LatexCase
{
    const char *latex;
    bool displayMode;
    const char *error; // KaTeX's message, or its start; nullptr when KaTeX accepts it
};

// Positions in the messages count from 1: in x^2^3 the second ^ is character 4. The \tag formula
// appears twice because its verdict depends on the mode alone.
const LatexCase latexCases[] = {
    {"x^2 + y^2 = z^2", false, nullptr},
    {"\\frac{a}{b}", true, nullptr},
    {"\\sum_{i=1}^{n} i = \\frac{n(n+1)}{2}", true, nullptr},
    {"\\begin{pmatrix} a & b \\\\ c & d \\end{pmatrix}", true, nullptr},
    {"\\text{café} + α ≤ β", false, nullptr},
    {"  \\sqrt{x}  ", false, nullptr},
    {"\\frac{1", false,
     "KaTeX parse error: Unexpected end of input in a macro argument, expected '}' at end of "
     "input: \\frac{1"},
    {"\\notacommand x", false,
     "KaTeX parse error: Undefined control sequence: \\notacommand at position 1: "},
    {"x^2^3", false, "KaTeX parse error: Double superscript at position 4: x^2^̲3"},
    {"x \\tag{1}", false, "KaTeX parse error: \\tag works only in display equations"},
    {"x \\tag{1}", true, nullptr},
};

} // namespace

TEST(KaTeXEngineTest, loadsTheBundledKaTeX)
{
    QFile versionFile(QStringLiteral(":/TesselCore/katex/VERSION"));
    ASSERT_TRUE(versionFile.open(QIODevice::ReadOnly));
    // The resource file may end in a newline, so it is trimmed before the comparison.
    EXPECT_EQ(engine().version(), QString::fromUtf8(versionFile.readAll()).trimmed());
    EXPECT_FALSE(engine().version().isEmpty());
    EXPECT_EQ(KaTeXEngine::resourceDirectory(), QStringLiteral(":/TesselCore/katex"));
    // The same address shows that repeated calls to shared() give one engine.
    EXPECT_EQ(&KaTeXEngine::shared(), &engine());
}

// Runs each table row through the operations that take a display flag. parseTreeJSON takes none
// and has a test of its own.
TEST(KaTeXEngineTest, theFourOperationsAgreeOnEveryCase)
{
    for (const auto &c : latexCases) {
        const QString latex = QString::fromUtf8(c.latex);
        SCOPED_TRACE(c.latex + std::string(c.displayMode ? " (display)" : " (inline)"));
        const auto error = engine().parseError(latex, c.displayMode);
        const auto mathML = engine().mathML(latex, c.displayMode);
        const auto office = engine().officeMathML(latex, c.displayMode);
        if (c.error) {
            // Stops the test here if there is no error, as the next line dereferences it.
            ASSERT_TRUE(error);
            EXPECT_TRUE(error->startsWith(QString::fromUtf8(c.error))) << error->toStdString();
            EXPECT_FALSE(mathML);
            EXPECT_FALSE(office);
            continue;
        }
        // The message after << is evaluated when the check fails, which is when error holds a
        // value, so the dereference is valid.
        EXPECT_FALSE(error) << error->toStdString();
        ASSERT_TRUE(mathML);
        EXPECT_TRUE(mathML->startsWith(QLatin1String("<span class=\"katex\"><math")));
        // Comparing with the flag checks both directions: block display when asked for, and no
        // such attribute inline.
        EXPECT_EQ(mathML->contains(QLatin1String("display=\"block\"")), c.displayMode);
        EXPECT_TRUE(mathML->contains(QLatin1String("<annotation encoding=\"application/x-tex\">")));
        ASSERT_TRUE(office);
        EXPECT_TRUE(office->startsWith(QLatin1String("<math")));
        EXPECT_TRUE(office->endsWith(QLatin1String("</math>")));
        // The Office form starts at the math element itself and drops the TeX source that the
        // other form carries as an annotation.
        EXPECT_FALSE(office->contains(QLatin1String("annotation")));
        EXPECT_EQ(office->contains(QLatin1String("display=\"block\"")), c.displayMode);
    }
}

TEST(KaTeXEngineTest, parseTreeIsInlineAndHasNoSourcePositions)
{
    const auto tree = engine().parseTreeJSON(QStringLiteral("\\frac{x^2}{\\sqrt{y}} + \\text{a}"));
    ASSERT_TRUE(tree);
    const Json json = JsonCoding::decode(tree->toUtf8());
    ASSERT_TRUE(json.is_array());
    // The nodes are the fraction, the plus sign and the text, which is why the text is at index 2.
    ASSERT_EQ(json.size(), 3u);
    EXPECT_EQ(json[0]["type"], "genfrac");
    EXPECT_EQ(json[0]["mode"], "math");
    // The braces around the numerator form a group, so x^2 is the first element of its body.
    EXPECT_EQ(json[0]["numer"]["body"][0]["type"], "supsub");
    EXPECT_EQ(json[2]["type"], "text");
    // KaTeX stores source positions under "loc" at any depth, hence the recursive search.
    EXPECT_FALSE(containsMember(json, "loc"));

    // Display-only constructs do not parse: the tree is always the inline one.
    EXPECT_FALSE(engine().parseTreeJSON(QStringLiteral("x \\tag{1}")));
    EXPECT_FALSE(engine().parseTreeJSON(QStringLiteral("\\frac{1")));
    EXPECT_FALSE(engine().parseTreeJSON(QStringLiteral("\\notacommand")));
    // An empty formula is valid: the result is an empty array and not an absent value.
    EXPECT_EQ(engine().parseTreeJSON(QString()), QStringLiteral("[]"));
}

TEST(KaTeXEngineTest, concurrentCallersGetTheSameResults)
{
    // Three strings per formula, in table order, taken on one thread before the others start. A
    // dash stands for an absent result, so gaining or losing a value counts as a mismatch too.
    QStringList expected;
    for (const auto &c : latexCases) {
        const QString latex = QString::fromUtf8(c.latex);
        expected << engine().parseError(latex, c.displayMode).value_or(QStringLiteral("-"))
                 << engine().parseTreeJSON(latex).value_or(QStringLiteral("-"))
                 << engine().officeMathML(latex, c.displayMode).value_or(QStringLiteral("-"));
    }
    std::vector<std::unique_ptr<QThread>> threads;
    // One counter per thread, sized before any thread starts, so no lock is needed and no element
    // moves.
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back(QThread::create([&, t] {
            // Each thread compares 25 rounds of 11 formulas with 3 results, 825 strings.
            for (int round = 0; round < 25; ++round) {
                // Restarts each round, since it walks the expected list in step with the table.
                int i = 0;
                for (const auto &c : latexCases) {
                    const QString latex = QString::fromUtf8(c.latex);
                    const QStringList got {
                        engine().parseError(latex, c.displayMode).value_or(QStringLiteral("-")),
                        engine().parseTreeJSON(latex).value_or(QStringLiteral("-")),
                        engine().officeMathML(latex, c.displayMode).value_or(QStringLiteral("-"))};
                    for (const QString &value : got)
                        mismatches[t] += value != expected[i++];
                }
            }
        }));
        threads.back()->start();
    }
    // The counters may be read once the threads have ended.
    for (auto &thread : threads)
        ASSERT_TRUE(thread->wait(120000));
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

// Runs the same deep inputs on the main thread and on one with a small stack. Equal verdicts mean
// that the caller's stack size does not influence the answer.
TEST(KaTeXEngineTest, deepInputGetsTheSameOrdinaryVerdictOnAnyCallersStack)
{
    const auto nested = [](const QString &open, const QString &close, int depth) {
        // A depth of 2 with braces gives {{x}}.
        return open.repeated(depth) + QStringLiteral("x") + close.repeated(depth);
    };
    // KaTeX's own answers decide: JavaScriptCore turns nesting too deep for the engine's stack
    // into an ordinary error, whatever builds the nesting.
    const QString inputs[] = {
        nested(QStringLiteral("{"), QStringLiteral("}"), 101),
        nested(QStringLiteral("{"), QStringLiteral("}"), 5000),
        nested(QStringLiteral("{"), QStringLiteral("}"), 9990),
        nested(QStringLiteral("\\sqrt{"), QStringLiteral("}"), 2400),
        QStringLiteral("\\verb|") + QStringLiteral("{").repeated(150) + QStringLiteral("|"),
        nested(QStringLiteral("\\left("), QStringLiteral("\\right)"), 1500),
        nested(QStringLiteral("\\begin{matrix}"), QStringLiteral("\\end{matrix}"), 700),
        nested(QStringLiteral("\\bgroup "), QStringLiteral("\\egroup "), 1200),
        nested(QStringLiteral("\\begingroup "), QStringLiteral("\\endgroup "), 900),
        nested(QStringLiteral("\\frac{"), QStringLiteral("}{2}"), 300),
        QStringLiteral("\\def\\x{{{{{{{{{{\\x}}}}}}}}}}\\x"),
    };
    // Keeps the full error text but just the presence of the other two results. The defaulted
    // operator compares the three members, so a changed message fails the test as well.
    struct Verdict
    {
        std::optional<QString> error;
        bool tree = false;
        bool mathML = false;
        bool operator==(const Verdict &) const = default;
    };
    // Results come in the order of the inputs, and the checks below rely on those indexes.
    const auto verdicts = [&] {
        std::vector<Verdict> all;
        for (const QString &latex : inputs)
            all.push_back({engine().parseError(latex, false),
                           engine().parseTreeJSON(latex).has_value(),
                           engine().mathML(latex, false).has_value()});
        return all;
    };
    const std::vector<Verdict> onMain = verdicts();
    std::vector<Verdict> onSmallStack;
    // 256 << 10 is 262144 bytes. The helper waits for the thread, so the vector is filled before
    // it is compared.
    runOnThread(256 << 10, [&] { onSmallStack = verdicts(); });
    EXPECT_EQ(onSmallStack, onMain);

    // Deep but ordinary nesting and braces inside \verb are KaTeX's to accept.
    for (int i : {0, 1, 3}) {
        // Indexes 0, 1 and 3 are 101 braces, 5000 braces and 2400 nested roots.
        SCOPED_TRACE(inputs[i].left(20).toStdString());
        EXPECT_EQ(onMain[i].error, std::nullopt);
        EXPECT_TRUE(onMain[i].tree);
        EXPECT_TRUE(onMain[i].mathML);
    }
    // Whatever is refused is refused with a message and by every operation.
    for (size_t i = 0; i < onMain.size(); ++i) {
        // Accepted inputs are skipped, so this loop fixes how a refusal looks without fixing which
        // inputs are refused.
        if (!onMain[i].error)
            continue;
        EXPECT_FALSE(onMain[i].error->isEmpty());
        EXPECT_FALSE(onMain[i].tree);
        EXPECT_FALSE(onMain[i].mathML);
    }
    // Deeper than the engine's stack allows: JavaScriptCore's own guard answers.
    EXPECT_EQ(onMain[2].error, QStringLiteral("Maximum call stack size exceeded."));
    // The engine still works afterwards.
    EXPECT_FALSE(engine().parseError(QStringLiteral("x^2"), false));
}

// Gives each test an empty temporary root, which stands in for the engine's resource folder. Tests
// add files to its katex subfolder with write() and then try to load an engine from the root.
class KaTeXEngineLoadTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(root.isValid()); }

    void write(const QString &name, const QByteArray &content)
    {
        // mkpath succeeds when the folder is already there, so write() can be called repeatedly; a
        // second write of the same name replaces the content.
        QDir(root.path()).mkpath(QStringLiteral("katex"));
        QFile file(root.filePath(QStringLiteral("katex/") + name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    static QByteArray bundled(const char *name)
    {
        QFile file(QStringLiteral(":/TesselCore/katex/") + QLatin1String(name));
        // A resource that cannot be opened gives empty bytes.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Loads an engine that is expected to fail and hands its error to the test.
    KaTeXEngine::LoadError loadFailure()
    {
        try {
            KaTeXEngine loaded(root.path());
        } catch (const KaTeXEngine::LoadError &error) {
            return error;
        }
        // A fatal assertion cannot be used in a function that returns a value, so the failure is
        // recorded and a placeholder error returned.
        ADD_FAILURE() << "the engine loaded";
        return KaTeXEngine::LoadError::missingResource();
    }

    QTemporaryDir root;
};

TEST_F(KaTeXEngineLoadTest, missingResourcesFailTheLoad)
{
    // The folder is still empty here; the next step adds the version but no script.
    EXPECT_EQ(loadFailure().kind(), KaTeXEngine::LoadError::Kind::missingResource);
    write(QStringLiteral("VERSION"), "0.19.1");
    EXPECT_EQ(loadFailure().kind(), KaTeXEngine::LoadError::Kind::missingResource);
    // The last two bytes cannot occur in UTF-8. A script that cannot be decoded counts as missing,
    // not as a script that failed.
    write(QStringLiteral("katex.min.js"), "var katex = 1; \xff\xfe");
    EXPECT_EQ(loadFailure().description(), QStringLiteral("missingResource"));
}

TEST_F(KaTeXEngineLoadTest, scriptExceptionCarriesTheLatestException)
{
    write(QStringLiteral("katex.min.js"), "throw new Error('katex broke');");
    const auto error = loadFailure();
    EXPECT_EQ(error.kind(), KaTeXEngine::LoadError::Kind::scriptException);
    // The text is the JavaScript exception converted to a string, with its type in front.
    EXPECT_EQ(error.exceptionText(), QStringLiteral("Error: katex broke"));

    // Replaces the script by one that does not parse, which is reported through the same exception
    // text.
    write(QStringLiteral("katex.min.js"), "var katex = {;");
    EXPECT_TRUE(loadFailure().exceptionText().startsWith(QLatin1String("SyntaxError")));
}

TEST_F(KaTeXEngineLoadTest, versionIsTrimmedOrUnknown)
{
    // The script alone is enough to load; a missing VERSION file gives "unknown" and the engine
    // still parses.
    write(QStringLiteral("katex.min.js"), bundled("katex.min.js"));
    {
        const KaTeXEngine loaded(root.path());
        EXPECT_EQ(loaded.version(), QStringLiteral("unknown"));
        EXPECT_FALSE(loaded.parseError(QStringLiteral("x"), false));
    }
    write(QStringLiteral("VERSION"), " \n0.19.1\n\n");
    EXPECT_EQ(KaTeXEngine(root.path()).version(), QStringLiteral("0.19.1"));
    // 0xC3 opens a two-byte sequence that 0x28 cannot continue, so the file is not valid UTF-8 and
    // its text is not used.
    write(QStringLiteral("VERSION"), "\xc3\x28");
    EXPECT_EQ(KaTeXEngine(root.path()).version(), QStringLiteral("unknown"));
}

TEST(KaTeXEngineTest, everyCallIsBoundedAndTheEngineStaysUsable)
{
    const KaTeXEngine &engine = KaTeXEngine::shared();
    // A macro bomb: \a repeats its argument a hundred times, nested three deep.
    const QString bomb = QStringLiteral("\\def\\a#1{") + QStringLiteral("#1").repeated(100)
        + QStringLiteral("}\\a{\\a{\\a{x}}}");
    // Three levels of a hundred would give 100 * 100 * 100, a million copies of x. Any error
    // satisfies the test, whichever limit raises it.
    const auto bombError = engine.parseError(bomb, false);
    ASSERT_TRUE(bombError);
    EXPECT_FALSE(engine.parseTreeJSON(bomb));
    EXPECT_FALSE(engine.mathML(bomb, false));

    // 2 * 10000 + 1 is 20001 characters, one over the limit. The accepted sum further down has
    // 18001.
    const QString tooLong = QStringLiteral("x+").repeated(10'000) + QStringLiteral("x");
    EXPECT_EQ(engine.parseError(tooLong, false),
              QStringLiteral("The LaTeX is longer than 20000 characters"));
    EXPECT_FALSE(engine.parseTreeJSON(tooLong));

    // Long but ordinary formulas and built-in macros still pass.
    EXPECT_EQ(engine.parseError(QStringLiteral("x+").repeated(9'000) + QStringLiteral("x"), false),
              std::nullopt);
    // \iff and \colon are macros inside KaTeX, so this text uses up expansions without defining
    // anything.
    EXPECT_EQ(
        engine.parseError(
            QStringLiteral("a_1 + \\cdots + a_n \\iff f\\colon A \\to B, ").repeated(20), false),
        std::nullopt);
    EXPECT_EQ(engine.parseError(QStringLiteral("x^2"), false), std::nullopt);
}

TEST(KaTeXEngineTest, macroDefinitionsAreRefusedBeforeKaTeXSeesThem)
{
    // The first input needs 281 expansions for 280 * 8000 characters, over two million; the second
    // needs 591 for 590 * 590 copies of x. Counting expansions therefore does not bound the size
    // of the result.
    const KaTeXEngine &engine = KaTeXEngine::shared();
    // Each stays under the expansion limit yet once grew to gigabytes of tokens.
    const QString wide = QStringLiteral("\\def\\b{") + QStringLiteral("x+").repeated(4000)
        + QStringLiteral("}\\def\\c{") + QStringLiteral("\\b").repeated(280)
        + QStringLiteral("}\\c");
    const QString doubling = QStringLiteral("\\def\\a#1{") + QStringLiteral("#1").repeated(590)
        + QStringLiteral("}\\a{\\a{x}}");
    // Pairs each input with the command the message must name. With \global\def that is \def, and
    // \futurelet is reported under its own name and not as \let.
    const struct
    {
        QString latex;
        const char *definer;
    } refused[] = {
        {wide, "\\def"},
        {doubling, "\\def"},
        {QStringLiteral("\\global\\def\\x{y}\\x"), "\\def"},
        {QStringLiteral("\\gdef\\x{y}"), "\\gdef"},
        {QStringLiteral("\\edef\\x{y}"), "\\edef"},
        {QStringLiteral("\\xdef\\x{y}"), "\\xdef"},
        {QStringLiteral("\\let\\d=\\frac \\d12"), "\\let"},
        {QStringLiteral("\\futurelet\\x\\y\\z"), "\\futurelet"},
        {QStringLiteral("a \\newcommand{\\x}{y}"), "\\newcommand"},
        {QStringLiteral("\\renewcommand\\sqrt{y}"), "\\renewcommand"},
        {QStringLiteral("\\providecommand{\\x}[1]{#1#1}"), "\\providecommand"},
    };
    for (const auto &row : refused) {
        SCOPED_TRACE(row.latex.left(40).toStdString());
        // The static check and the engine's message must name the same command.
        EXPECT_EQ(KaTeXEngine::macroDefinition(row.latex), QString::fromUtf8(row.definer));
        EXPECT_EQ(engine.parseError(row.latex, false),
                  QStringLiteral("The LaTeX defines a macro with %1, which is not supported")
                      .arg(QString::fromUtf8(row.definer)));
        // The refusal holds in both modes and for each operation.
        EXPECT_FALSE(engine.parseTreeJSON(row.latex));
        EXPECT_FALSE(engine.mathML(row.latex, true));
        EXPECT_FALSE(engine.officeMathML(row.latex, false));
    }

    // Commands that only begin like a definer, a line break before "def", and the built-in
    // macros that define something internally are all still formulas.
    const QString accepted[] = {
        QStringLiteral("\\left( x \\right) \\leq \\det A"),
        QStringLiteral("a \\\\def"),
        QStringLiteral("\\text{define} + \\deg x"),
        QStringLiteral("\\begin{align} a &= b \\nonumber \\\\ c &= d \\end{align}"),
    };
    for (const QString &latex : accepted) {
        SCOPED_TRACE(latex.toStdString());
        EXPECT_EQ(KaTeXEngine::macroDefinition(latex), std::nullopt);
        // Display mode, because KaTeX refuses the align environment inline.
        EXPECT_EQ(engine.parseError(latex, true), std::nullopt);
        EXPECT_TRUE(engine.mathML(latex, true));
    }
}

TEST(KaTeXEngineTest, theTimeLimitEndsALongCallAndTheEngineStaysUsable)
{
    // With macro expansion let loose, a small bomb runs far past a short limit.
    const KaTeXEngine slow(
        QStringLiteral(":/TesselCore"),
        {.maxExpand = 100'000'000, .callTimeLimitSeconds = 0.25, .macroDefinitions = true});
    // Five levels of 30 give 30^5, about 24 million copies, from some 838 thousand expansions.
    // That is far below the limit set above, so the clock has to end the call.
    const QString bomb = QStringLiteral("\\def\\a#1{") + QStringLiteral("#1").repeated(30)
        + QStringLiteral("}\\a{\\a{\\a{\\a{\\a{x}}}}}");
    EXPECT_EQ(slow.parseError(bomb, false),
              QStringLiteral("KaTeX took longer than 0.25 seconds on this input"));
    // The other operations stop as well and return nothing.
    EXPECT_FALSE(slow.parseTreeJSON(bomb));
    EXPECT_FALSE(slow.mathML(bomb, true));

    // Ordinary formulas must work right after a stopped call.
    EXPECT_EQ(slow.parseError(QStringLiteral("\\frac{a}{b}"), true), std::nullopt);
    EXPECT_TRUE(slow.officeMathML(QStringLiteral("x^2"), false));
    // A second long call shows that the limit applies again after it has ended one.
    EXPECT_EQ(slow.parseError(bomb, false),
              QStringLiteral("KaTeX took longer than 0.25 seconds on this input"));
    EXPECT_TRUE(slow.parseTreeJSON(QStringLiteral("y")));
}
