/*
 * Supplies the snapshot run's temporary folder name and the records, words, notation and bar
 * states its pictures show. The texts are fixed, but each record gets a new id and the current
 * time whenever it is built, so two calls never give the same record. One private helper fills the
 * fields the records share, and the callers then overwrite what differs. The folder name goes to
 * the isolating step before the model exists; the history is seeded once the model has its store.
 */
#include "Shell/SnapshotSamples.h"

#include "Store/HistoryStore.h"
#include "Store/KeychainStore.h"

#include <QDateTime>
#include <QDir>
#include <QUuid>

namespace SnapshotSamples {

namespace {

// `spans` repeats the formulas of `output` without their dollar signs: "$2x$" in the text goes
// with "2x" here. The total of 1.8 s is more than 0.7 + 0.9, leaving 0.2 s outside both steps.
DictationRecord record(DictationMode mode, QString app, QString transcript, QString output,
                       QStringList spans)
{
    DictationRecord r;
    r.id = QUuid::createUuid();
    r.date = QDateTime::currentDateTimeUtc();
    r.mode = mode;
    r.appBundleIdentifier = std::move(app);
    r.transcript = std::move(transcript);
    r.output = std::move(output);
    r.spans = std::move(spans);
    r.status = FormatResult::Status::ok;
    r.transcribeSeconds = 0.7;
    r.formatSeconds = 0.9;
    r.totalSeconds = 1.8;
    return r;
}

} // namespace

QString newDataFolder()
{
    // Only a name is made here, not the folder; the new UUID keeps runs apart.
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    return QDir(QDir::tempPath()).filePath(QStringLiteral("parlo-snapshot-") + uuid);
}

void isolate(const QString &dataFolder)
{
    qputenv("PARLO_DATA_DIR", QFile::encodeName(dataFolder));
    KeychainStore::disabled = true;
}

DictationRecord historyRecord(int position)
{
    DictationRecord r;
    switch (position) {
    case 0:
        r = record(DictationMode::autoDetect, browserId,
                   QStringLiteral("the derivative of x squared is two x"),
                   QStringLiteral("The derivative of $x^{2}$ is $2x$."),
                   {QStringLiteral("x^{2}"), QStringLiteral("2x")});
        break;
    case 1:
        r = record(DictationMode::dictate, browserId,
                   QStringLiteral("can you send me the notes from today"),
                   QStringLiteral("Can you send me the notes from today?"), {});
        break;
    // Also takes positions beyond 2, which repeat the oldest text with a date further back.
    default:
        r = record(DictationMode::autoDetect, browserId,
                   QStringLiteral("x equals negative b plus or minus the square root of b "
                                  "squared minus four a c over two a"),
                   QStringLiteral("$$x = \\frac{-b \\pm \\sqrt{b^{2} - 4ac}}{2a}$$"),
                   {QStringLiteral("x = \\frac{-b \\pm \\sqrt{b^{2} - 4ac}}{2a}")});
        break;
    }
    // Position 0 stays at now, 1 moves back 600 s and 2 moves back 1200 s.
    r.date = r.date.addSecs(-600 * position);
    return r;
}

void seedHistory(HistoryStore &history)
{
    for (int position = 2; position >= 0; --position)
        history.append(historyRecord(position));
}

DictationRecord resultCardRecord()
{
    DictationRecord r = record(DictationMode::dictate, fileManagerId,
                               QStringLiteral("remind ilvy about the lab report"),
                               QStringLiteral("Remind Ilvy about the lab report."), {});
    // No formatting time for this record, so the total drops too: 1.0 s still covers the 0.7 s of
    // transcribing.
    r.formatSeconds = 0;
    r.totalSeconds = 1.0;
    return r;
}

DictationRecord cardRecord()
{
    // Same text as history position 0, but in dictate mode, with a destination and an id of its
    // own.
    DictationRecord r = record(DictationMode::dictate, browserId,
                               QStringLiteral("the derivative of x squared is two x"),
                               QStringLiteral("The derivative of $x^{2}$ is $2x$."),
                               {QStringLiteral("x^{2}"), QStringLiteral("2x")});
    r.destination = QStringLiteral("Google Docs");
    return r;
}

QStringList dictionaryWords()
{
    return {QStringLiteral("Orvina"), QStringLiteral("Brevany"), QStringLiteral("Hessian")};
}

QMap<QString, DelimiterStyle> notation()
{
    return {{textEditorId, DelimiterStyle::readable}};
}

ParloServer::Providers signInProviders()
{
    return {true, true, true};
}

QList<BarState> barStates(const DictationRecord &card)
{
    // Only "done" carries `card`; "blocked" is given the plain idle state.
    return {
        {QStringLiteral("blocked"), DictationState::idle()},
        {QStringLiteral("listening"), DictationState::recording(DictationMode::autoDetect)},
        {QStringLiteral("working"), DictationState::transcribing(DictationMode::autoDetect)},
        {QStringLiteral("done"), DictationState::result(card)},
        {QStringLiteral("problem"), DictationState::error(QStringLiteral("x"))},
    };
}

} // namespace SnapshotSamples
