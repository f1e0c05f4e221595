// parlo-eval: runs the formatter over a gold set, scores every item, lets the math judge decide
// what does not match strictly, and writes the run summary, the item results and the report.

#include "Eval/Bounded.h"
#include "Eval/EvalSummary.h"
#include "Eval/Gold.h"
#include "Eval/MathJudge.h"
#include "Eval/Scoring.h"
#include "Formatting/FormatterPrompt.h"
#include "Formatting/LLMFormatter.h"
#include "LLM/APIKey.h"
#include "LLM/CachingLLMClient.h"
#include "LLM/GeminiClient.h"
#include "Support/Async.h"
#include "Support/Files.h"
#include "Support/Json.h"
#include "Validation/KaTeXEngine.h"
#include "Validation/KaTeXValidator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QNetworkAccessManager>
#include <QProcessEnvironment>
#include <QTimer>
#include <cstdio>

namespace {

// The values of one command line. parse fills the fields by position, and the first nine are all
// strings, so a change in their order here has to be made there too.
struct Options
{
    QString gold;
    QString knownWrong;
    QString knownEquivalent;
    QString set;
    QString model;
    QString judgeModel;
    QString client;
    QString cacheDirectory;
    QString outDirectory;
    // parse sets every field, so these values count only for an Options made without it; they
    // repeat the option defaults given there.
    qint64 concurrency = 4;
    qint64 batchSize = 10;
    double maxProseWER = 0.1;
    qint64 minimumPerCategory = 0;
};

// A failure with a message for the person at the terminal. As a TesselError it reaches the handler
// in main that prints its description and ends with status 1, and run uses it for results it
// cannot write too.
class UsageError : public TesselError
{
public:
    explicit UsageError(QString text) : m_text(std::move(text)) { }
    QString description() const override { return m_text; }

private:
    QString m_text;
};

void print(FILE *stream, const QString &text)
{
    // The UTF-8 bytes are a temporary that lasts until the end of this statement, long enough for
    // fputs to read them.
    std::fputs(text.toUtf8().constData(), stream);
    std::fputc('\n', stream);
}

// Answers come from the cache folder; "gemini" fills it as it goes, "cache-only" never leaves it.
std::shared_ptr<LLMClient> makeClient(const Options &options)
{
    // There is no inner client to ask, so this choice needs no API key.
    if (options.client == QLatin1String("cache-only"))
        return std::make_shared<CachingLLMClient>(nullptr, options.cacheDirectory, true);
    if (options.client == QLatin1String("gemini")) {
        // The key lookup takes a plain hash, so the process environment is copied into one. It is
        // also given the current folder, so the result can depend on where the program is started.
        QHash<QString, QString> environment;
        const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
        for (const QString &name : system.keys())
            environment.insert(name, system.value(name));
        const auto key = APIKey::resolve(environment, QDir::currentPath());
        if (!key)
            throw UsageError(
                QStringLiteral("No Gemini API key: set %1.").arg(APIKey::variableName));
        auto gemini
            = std::make_shared<GeminiClient>(*key, std::make_shared<QNetworkAccessManager>());
        // The live client is wrapped as well, so the formatter and the judge both go through the
        // cache folder.
        return std::make_shared<CachingLLMClient>(gemini, options.cacheDirectory, false);
    }
    throw UsageError(
        QStringLiteral("Unknown client \"%1\": use gemini or cache-only.").arg(options.client));
}

// Lints the gold set, formats and scores its items, has the judge look at the results, then writes
// and prints the summary. The options are taken by value so that they stay in the coroutine's
// frame while it is suspended.
QCoro::Task<int> run(Options options)
{
    const KaTeXEngine &engine = KaTeXEngine::shared();
    auto validator = std::make_shared<KaTeXValidator>(engine);
    const QList<GoldItem> items = GoldItem::load(options.gold);
    // The lint comes before a client is made, so a faulty gold set ends the run with status 2
    // without a request being sent. All its problems are printed first, not just the first one.
    const QStringList problems = GoldItem::problems(items, options.minimumPerCategory, *validator);
    for (const QString &problem : problems)
        print(stderr, QStringLiteral("lint: ") + problem);
    if (!problems.isEmpty())
        co_return 2;
    const QList<MathJudge::Pair> knownWrong = MathJudge::loadPairs(options.knownWrong);
    const QList<MathJudge::Pair> knownEquivalent = MathJudge::loadPairs(options.knownEquivalent);

    // An unknown client name or a missing key is reported here, after the gold set has passed its
    // lint and the judge pairs have been loaded.
    const std::shared_ptr<LLMClient> client = makeClient(options);
    const FormatterPrompt &prompt = FormatterPrompt::shared();
    auto formatter = std::make_shared<LLMFormatter>(client, validator, options.model, prompt);
    // The scorer holds a bare pointer to the validator. The shared pointer in this frame keeps the
    // validator alive until the scoring is over.
    const ItemScorer scorer {validator.get(), StrictMatcher(engine), options.maxProseWER};

    // Captures live in the lambda object and not in the frame of each task, so that object must
    // last until the tasks have ended. The formatter and the scorer are captured by value, and
    // each task gets its own copy of the item.
    QList<ItemResult> results = co_await Bounded::map(
        items, options.concurrency,
        [formatter, scorer](GoldItem item, CancelToken token) -> QCoro::Task<ItemResult> {
            FormatRequest request;
            // There is no speech recognition in this run: the gold set's spoken text stands as the
            // transcript, for the request and for the score alike.
            request.transcript = item.spoken;
            request.mode = item.mode;
            const FormatResult result = co_await formatter->format(request, token);
            co_return scorer.score(item, item.spoken, result);
        });

    const MathJudge judge(client, options.judgeModel, options.batchSize);
    // The summary and the result lines are made from results after this step, so they follow the
    // judge's pass and not the strict scores alone.
    const JudgeCheck check = co_await Scoring::judge(results, judge, knownWrong, knownEquivalent);
    const EvalSummary summary
        = EvalSummary::make(options.set, QStringLiteral("text"), options.model, &judge,
                            prompt.fingerprint, results, check);

    std::vector<Json> lines;
    for (const ItemResult &result : results)
        lines.push_back(result);
    const QDir out(options.outDirectory);
    // The folder comes first because the files go into it. The chain stops at the first failure,
    // so files written before it stay and later ones are not attempted.
    if (!Files::ensureFolder(out.path())
        || !Files::writeAtomically(out.filePath(QStringLiteral("summary.json")),
                                   JsonCoding::encode(Json(summary), {.pretty = true}) + '\n')
        || !Files::writeAtomically(out.filePath(QStringLiteral("results.jsonl")),
                                   JsonCoding::encodeLines(lines))
        || !Files::writeAtomically(out.filePath(QStringLiteral("report.txt")),
                                   summary.report().toUtf8() + '\n'))
        throw UsageError(QStringLiteral("Cannot write the results to %1.").arg(out.path()));
    print(stdout, summary.report());
    // A failed judge check is told only by the status 3; the three files have been written and the
    // report printed by then.
    co_return check.passed() ? 0 : 3;
}

// Turns the command line into Options. Numbers are checked here, while the client name is passed
// on as text for makeClient to check.
Options parse(const QCoreApplication &app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Runs the formatter over a gold set and scores it. Exit status: 0 when the run finished "
        "and the judge passed its check, 1 on an error, 2 when the gold set has lint problems, "
        "3 when the judge failed its check."));
    parser.addHelpOption();
    // Paths that begin with ":/" name Qt resources, so the default gold set and judge pairs need
    // no files on disk.
    const QCommandLineOption gold(QStringLiteral("gold"), QStringLiteral("Gold set (JSON Lines)."),
                                  QStringLiteral("file"),
                                  QStringLiteral(":/TesselCore/eval/dev.jsonl"));
    const QCommandLineOption wrong(
        QStringLiteral("known-wrong"), QStringLiteral("Known-wrong judge pairs."),
        QStringLiteral("file"), QStringLiteral(":/TesselCore/eval/known_wrong.jsonl"));
    const QCommandLineOption equivalent(
        QStringLiteral("known-equivalent"), QStringLiteral("Known-equivalent judge pairs."),
        QStringLiteral("file"), QStringLiteral(":/TesselCore/eval/known_equivalent.jsonl"));
    const QCommandLineOption set(QStringLiteral("set"),
                                 QStringLiteral("Name of the set in the summary."),
                                 QStringLiteral("name"), QStringLiteral("dev"));
    const QCommandLineOption model(QStringLiteral("model"), QStringLiteral("Formatter model."),
                                   QStringLiteral("name"), QStringLiteral("gemini-3.5-flash-lite"));
    const QCommandLineOption judgeModel(QStringLiteral("judge-model"),
                                        QStringLiteral("Judge model."), QStringLiteral("name"),
                                        QStringLiteral("gemini-3.5-flash"));
    const QCommandLineOption client(QStringLiteral("client"),
                                    QStringLiteral("Completion client: gemini or cache-only."),
                                    QStringLiteral("kind"), QStringLiteral("cache-only"));
    const QCommandLineOption cache(
        QStringLiteral("cache"), QStringLiteral("Folder of recorded answers."),
        QStringLiteral("folder"),
        QDir(Files::cachesFolder()).filePath(QStringLiteral("Parlo/eval-cache")));
    const QCommandLineOption out(
        QStringLiteral("out"),
        QStringLiteral("Folder for summary.json, results.jsonl and report.txt."),
        QStringLiteral("folder"), QStringLiteral("eval-out"));
    const QCommandLineOption concurrency(QStringLiteral("concurrency"),
                                         QStringLiteral("Items formatted at once."),
                                         QStringLiteral("n"), QStringLiteral("4"));
    const QCommandLineOption batch(QStringLiteral("batch-size"),
                                   QStringLiteral("Pairs per judge request."), QStringLiteral("n"),
                                   QStringLiteral("10"));
    const QCommandLineOption wer(QStringLiteral("max-prose-wer"),
                                 QStringLiteral("Largest passing prose word error rate."),
                                 QStringLiteral("fraction"), QStringLiteral("0.1"));
    const QCommandLineOption minimum(QStringLiteral("min-per-category"),
                                     QStringLiteral("Lint: least items per category."),
                                     QStringLiteral("n"), QStringLiteral("0"));
    parser.addOptions({gold, wrong, equivalent, set, model, judgeModel, client, cache, out,
                       concurrency, batch, wer, minimum});
    // For --help or an option it does not know, process ends the program itself, so the code below
    // sees only a command line that could be read.
    parser.process(app);

    // The whole text has to be an integer: "4" passes, while "4.5" and "four" raise an error that
    // names the option.
    const auto integer = [&](const QCommandLineOption &option) {
        bool ok = false;
        const qint64 value = parser.value(option).toLongLong(&ok);
        if (!ok)
            throw UsageError(
                QStringLiteral("--%1 needs a whole number.").arg(option.names().first()));
        return value;
    };
    bool werOK = false;
    // The C locale makes the point the decimal sign whatever the system's language, so "0.1" reads
    // the same everywhere.
    const double maxWER = QLocale::c().toDouble(parser.value(wer), &werOK);
    if (!werOK)
        throw UsageError(QStringLiteral("--max-prose-wer needs a number such as 0.1."));
    return Options {parser.value(gold),   parser.value(wrong), parser.value(equivalent),
                    parser.value(set),    parser.value(model), parser.value(judgeModel),
                    parser.value(client), parser.value(cache), parser.value(out),
                    integer(concurrency), integer(batch),      maxWER,
                    integer(minimum)};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("parlo-eval"));
    // Holds the failure status until run has given its own.
    int status = 1;
    // QCoreApplication::exit has no effect before the event loop runs, so the work starts from a
    // timer that fires inside exec. The references captured here stay valid because main waits in
    // exec until then.
    QTimer::singleShot(0, [&] {
        Async::detach([&]() -> QCoro::Task<> {
            try {
                // parse is called inside the try, so a bad number is printed like any other error.
                status = co_await run(parse(app));
            } catch (const TesselError &e) {
                print(stderr, QStringLiteral("parlo-eval: ") + e.description());
                status = 1;
            } catch (const std::exception &e) {
                print(stderr, QStringLiteral("parlo-eval: ") + QString::fromUtf8(e.what()));
                status = 1;
            }
            // Reached after a finished run and after either handler; without it exec would not
            // return.
            QCoreApplication::exit(status);
        });
    });
    app.exec();
    return status;
}
