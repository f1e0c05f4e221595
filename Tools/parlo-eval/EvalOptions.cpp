/*
 * Turns the argument list into checked EvalOptions. parse declares the options with their
 * defaults, reads the arguments, and then checks and copies the values, throwing CommandLineError
 * at the first one it cannot use. The client is settled before the cache folder, because the
 * default folder depends on it: cache-only gets the shared folder, and the live clients get a new
 * one below it for each run.
 */
#include "EvalOptions.h"

#include "Support/Files.h"
#include "Tessel.h"
#include "TesselSettings.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QDir>
#include <QLocale>
#include <QRandomGenerator>
#include <cmath>

namespace {

// The match is exact and case-sensitive, so "Gemini" is refused with the list of accepted names.
EvalOptions::Client clientKind(const QString &name)
{
    if (name == QLatin1String("gemini"))
        return EvalOptions::Client::gemini;
    if (name == QLatin1String("service"))
        return EvalOptions::Client::service;
    if (name == QLatin1String("cache-only"))
        return EvalOptions::Client::cacheOnly;
    throw CommandLineError(
        QStringLiteral("Unknown client \"%1\": use gemini, service or cache-only.").arg(name));
}

// Serves both as the default folder for cache-only and as the parent of the folders made for
// single runs.
QString sharedCache()
{
    return QDir(Files::cachesFolder()).filePath(QStringLiteral("Parlo/eval-cache"));
}

// A folder no earlier run has written to: the time of the run and a random part.
QString newRunCache()
{
    // UTC keeps the names in order of time across time zones and clock changes.
    const QString stamp
        = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // A 32-bit number has at most eight hexadecimal digits, and padding gives every name the same
    // length: 255 becomes 000000ff. The random part separates runs that start within the same
    // second.
    const QString random = QString::number(QRandomGenerator::global()->generate(), 16)
                               .rightJustified(8, QLatin1Char('0'));
    return QDir(sharedCache()).filePath(QStringLiteral("runs/%1-%2").arg(stamp, random));
}

} // namespace

// The caller gets either a complete set of options or an exception, except for --help, which ends
// the program.
EvalOptions EvalOptions::parse(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Runs the formatter over a gold set and scores it. Exit status: 0 when the run finished "
        "and the judge passed its check, 1 on an error, 2 when the gold set or the judge pairs "
        "have problems, 2 also for an option it cannot use, 3 when the judge failed its "
        "check.\n\n"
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
    // The default is read from the settings when parse runs, so it follows the model chosen there.
    const QCommandLineOption whisperModel(
        QStringLiteral("whisper-model"),
        QStringLiteral("Whisper model named in the benchmark summary."), QStringLiteral("name"),
        TesselSettings().whisperModel);
    const QCommandLineOption client(
        QStringLiteral("client"),
        QStringLiteral("Completion client: gemini, service or cache-only."), QStringLiteral("kind"),
        QStringLiteral("cache-only"));
    // This option has no default, so isSet can tell an address that was given from one left out.
    const QCommandLineOption server(
        QStringLiteral("server-url"),
        QStringLiteral("Address of the Parlo service (https, or http to this machine)."),
        QStringLiteral("url"));
    // The default is described in the help text only, because it depends on the client, which is
    // not known until the arguments have been read.
    const QCommandLineOption cache(
        QStringLiteral("cache"),
        QStringLiteral("Folder of recorded answers. Default: for gemini and service a new folder "
                       "for each run under %1/runs, for cache-only %1.")
            .arg(sharedCache()),
        QStringLiteral("folder"));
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
    // Unlike process, parse does not print or exit by itself, so a bad option can be thrown to the
    // caller as an error.
    if (!parser.parse(arguments))
        throw CommandLineError(parser.errorText());
    // showHelp prints the text and ends the program with status 0, so nothing after it runs. It
    // comes before the other checks so that help is shown even beside a stray argument.
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    // Values belong to named options, so a bare word, such as a file name without --gold, is
    // refused and not ignored.
    if (!parser.positionalArguments().isEmpty())
        throw CommandLineError(QStringLiteral("Unexpected argument \"%1\".")
                                   .arg(parser.positionalArguments().first()));

    // The least value differs by option: "0" is refused for --concurrency, whose least is 1, but
    // accepted for --min-per-category. Text that is not a whole number fails in the same way, with
    // the option and its least value in the message.
    const auto integer = [&](const QCommandLineOption &option, qint64 least) {
        bool ok = false;
        const qint64 value = parser.value(option).toLongLong(&ok);
        if (!ok || value < least)
            throw CommandLineError(QStringLiteral("--%1 needs a whole number of at least %2.")
                                       .arg(option.names().first())
                                       .arg(least));
        return value;
    };
    // A rate as a fraction: NaN, infinities and values outside 0 … 1 would fail or pass every
    // prose item without a word.
    bool werOK = false;
    // The C locale reads a point as the decimal sign on every system. "0.1" passes, while "10",
    // meant as a percentage, is a number but fails the upper bound.
    const double maxWER = QLocale::c().toDouble(parser.value(wer), &werOK);
    if (!werOK || !std::isfinite(maxWER) || maxWER < 0 || maxWER > 1)
        throw CommandLineError(
            QStringLiteral("--max-prose-wer needs a fraction from 0 to 1, such as 0.1."));

    EvalOptions options;
    options.gold = parser.value(gold);
    options.knownWrong = parser.value(wrong);
    options.knownEquivalent = parser.value(equivalent);
    options.set = parser.value(set);
    options.model = parser.value(model);
    options.judgeModel = parser.value(judgeModel);
    options.whisperModel = parser.value(whisperModel);
    options.client = clientKind(parser.value(client));
    // Left unset when the option is missing, so that the service client can turn to the
    // environment variable instead.
    if (parser.isSet(server))
        options.serverURL = parser.value(server);
    // A live run starts with an empty folder of its own by default, so old answers do not stand in
    // for new ones. To repeat it with cache-only, --cache has to name that run's folder, since
    // cache-only looks in the shared one by default.
    if (parser.isSet(cache))
        options.cacheDirectory = parser.value(cache);
    else
        options.cacheDirectory
            = options.client == Client::cacheOnly ? sharedCache() : newRunCache();
    options.outDirectory = parser.value(out);
    // At least one item must be in work at a time, and a judge request must hold at least one
    // pair, for the run to get anywhere.
    options.concurrency = integer(concurrency, 1);
    options.batchSize = integer(batch, 1);
    options.maxProseWER = maxWER;
    // Zero is allowed here and asks for no least number of items.
    options.minimumPerCategory = integer(minimum, 0);
    return options;
}
