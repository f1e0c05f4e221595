#include "EvalOptions.h"

#include "Support/Files.h"
#include "Tessel.h"
#include "TesselSettings.h"

#include <QCommandLineParser>
#include <QDir>
#include <QLocale>

namespace {

EvalOptions::Client clientKind(const QString &name)
{
    if (name == QLatin1String("gemini"))
        return EvalOptions::Client::gemini;
    if (name == QLatin1String("service"))
        return EvalOptions::Client::service;
    if (name == QLatin1String("cache-only"))
        return EvalOptions::Client::cacheOnly;
    throw UsageError(
        QStringLiteral("Unknown client \"%1\": use gemini, service or cache-only.").arg(name));
}

} // namespace

EvalOptions EvalOptions::parse(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Runs the formatter over a gold set and scores it. Exit status: 0 when the run finished "
        "and the judge passed its check, 1 on an error, 2 when the gold set or the judge pairs "
        "have problems, 3 when the judge failed its check.\n\n"
        "The service client reads the session token from the environment variable "
        "PARLO_SESSION_TOKEN and the service address from --server-url, else from "
        "PARLO_SERVER_URL. The Gemini client reads its key from TESSEL_API_KEY or a \".env\" "
        "file."));
    parser.addHelpOption();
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
                                   QStringLiteral("name"), Tessel::defaultFormatterModel);
    const QCommandLineOption judgeModel(QStringLiteral("judge-model"),
                                        QStringLiteral("Judge model."), QStringLiteral("name"),
                                        Tessel::judgeModel);
    const QCommandLineOption whisperModel(
        QStringLiteral("whisper-model"),
        QStringLiteral("Whisper model named in the benchmark summary."), QStringLiteral("name"),
        TesselSettings().whisperModel);
    const QCommandLineOption client(
        QStringLiteral("client"),
        QStringLiteral("Completion client: gemini, service or cache-only."), QStringLiteral("kind"),
        QStringLiteral("cache-only"));
    const QCommandLineOption server(
        QStringLiteral("server-url"),
        QStringLiteral("Address of the Parlo service (https, or http to this machine)."),
        QStringLiteral("url"));
    const QCommandLineOption cache(
        QStringLiteral("cache"), QStringLiteral("Folder of recorded answers."),
        QStringLiteral("folder"),
        QDir(Files::cachesFolder()).filePath(QStringLiteral("Parlo/eval-cache")));
    const QCommandLineOption out(QStringLiteral("out"),
                                 QStringLiteral("Folder for summary.json, results.jsonl, "
                                                "report.txt, benchmark.json and benchmark.md."),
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
    parser.addOptions({gold, wrong, equivalent, set, model, judgeModel, whisperModel, client,
                       server, cache, out, concurrency, batch, wer, minimum});
    if (!parser.parse(arguments))
        throw UsageError(parser.errorText());
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    if (!parser.positionalArguments().isEmpty())
        throw UsageError(QStringLiteral("Unexpected argument \"%1\".")
                             .arg(parser.positionalArguments().first()));

    const auto integer = [&](const QCommandLineOption &option) {
        bool ok = false;
        const qint64 value = parser.value(option).toLongLong(&ok);
        if (!ok)
            throw UsageError(
                QStringLiteral("--%1 needs a whole number.").arg(option.names().first()));
        return value;
    };
    bool werOK = false;
    const double maxWER = QLocale::c().toDouble(parser.value(wer), &werOK);
    if (!werOK)
        throw UsageError(QStringLiteral("--max-prose-wer needs a number such as 0.1."));

    EvalOptions options;
    options.gold = parser.value(gold);
    options.knownWrong = parser.value(wrong);
    options.knownEquivalent = parser.value(equivalent);
    options.set = parser.value(set);
    options.model = parser.value(model);
    options.judgeModel = parser.value(judgeModel);
    options.whisperModel = parser.value(whisperModel);
    options.client = clientKind(parser.value(client));
    if (parser.isSet(server))
        options.serverURL = parser.value(server);
    options.cacheDirectory = parser.value(cache);
    options.outDirectory = parser.value(out);
    options.concurrency = integer(concurrency);
    options.batchSize = integer(batch);
    options.maxProseWER = maxWER;
    options.minimumPerCategory = integer(minimum);
    return options;
}
