// Files of the current stored formats, written by the stores and encoders of that format
// (fixtures/stored/), must read as the values they were written from and write back byte for
// byte: a change to how a type is declared for JSON must not change what is on disk or the wire.

#include "Store/CorrectionStore.h"
#include "Store/HistoryStore.h"
#include "Store/SettingsStore.h"
#include "StoredFormatSamples.h"
#include "Support/Files.h"
#include "Support/SettingsSamples.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <utility>

namespace {

QString fixture(const char *name)
{
    return QStringLiteral(PARLO_SOURCE_DIR "/Tests/Store/fixtures/stored/") + QLatin1String(name);
}

QByteArray bytes(const QString &path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(path);
    return file.readAll();
}

TEST(StoredFormat, LearnedCorrectionsReadAndWriteBackUnchanged)
{
    QTemporaryDir dir;
    CorrectionStore store(dir.path());
    ASSERT_TRUE(QFile::copy(fixture("corrections.json"), store.fileURL()));
    const Corrections loaded = store.load();
    EXPECT_EQ(loaded, StoredFormatSamples::corrections());

    QTemporaryDir again;
    CorrectionStore rewritten(again.path());
    rewritten.replaceAll(loaded);
    EXPECT_EQ(bytes(rewritten.fileURL()), bytes(fixture("corrections.json")));
}

TEST(StoredFormat, HistoryReadsAndWritesBackUnchanged)
{
    QTemporaryDir dir;
    HistoryStore store(dir.path());
    ASSERT_TRUE(QFile::copy(fixture("history.jsonl"), store.fileURL()));
    DictationRecords loaded = store.load(); // newest first
    std::reverse(loaded.begin(), loaded.end());
    EXPECT_EQ(loaded, StoredFormatSamples::records());

    QTemporaryDir again;
    HistoryStore rewritten(again.path());
    for (const DictationRecord &record : loaded)
        rewritten.append(record);
    EXPECT_EQ(bytes(rewritten.fileURL()), bytes(fixture("history.jsonl")));
}

// The settings suite as the settings store wrote it: every field changed, and the defaults.
TEST(StoredFormat, SettingsReadAndWriteBackUnchanged)
{
    const std::pair<const char *, TesselSettings> cases[] = {
        {"settings.conf", SettingsSamples::everyFieldChanged()},
        {"settings-defaults.conf", TesselSettings()},
    };
    for (const auto &[name, written] : cases) {
        SCOPED_TRACE(name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("suite.conf"));
        ASSERT_TRUE(QFile::copy(fixture(name), path));
        const SettingsStore store(std::make_shared<QSettings>(path, QSettings::IniFormat));
        ASSERT_TRUE(store.hasStoredSettings());
        const TesselSettings loaded = store.load();
        EXPECT_EQ(loaded, written);

        const QString again = dir.filePath(QStringLiteral("again.conf"));
        {
            const SettingsStore rewritten(std::make_shared<QSettings>(again, QSettings::IniFormat));
            ASSERT_TRUE(rewritten.save(loaded));
        }
        EXPECT_EQ(bytes(again), bytes(fixture(name)));
    }
}

// The value types stored inside other files or sent to the service, as their encoder writes them.
template<typename T> void expectReadAndWrittenBack(const char *name, const QList<T> &values)
{
    SCOPED_TRACE(name);
    const QByteArray text = bytes(fixture(name));
    EXPECT_EQ(JsonCoding::decode(text).get<QList<T>>(), values);
    EXPECT_EQ(JsonCoding::encode(Json(values), {.escapeSlashes = true}), text);
}

TEST(StoredFormat, ValueTypesReadAndWriteBackUnchanged)
{
    expectReadAndWrittenBack("snippets.json", StoredFormatSamples::snippets());
    expectReadAndWrittenBack("samples.json", StoredFormatSamples::samples());
    expectReadAndWrittenBack("format-results.json", StoredFormatSamples::formatResults());
}

// The voice lab's phrases are JSON Lines, "/" unescaped, like the list the core library carries.
TEST(StoredFormat, VoiceLabPhrasesReadAndWriteBackUnchanged)
{
    const QByteArray text = bytes(fixture("voicelab-phrases.jsonl"));
    QList<VoiceLabStore::Phrase> read;
    for (const Json &line : JsonCoding::decodeLines(text))
        read.append(line.get<VoiceLabStore::Phrase>());
    EXPECT_EQ(read, StoredFormatSamples::phrases());
    std::vector<Json> lines(read.begin(), read.end());
    EXPECT_EQ(JsonCoding::encodeLines(lines), text);

    const QList<VoiceLabStore::Phrase> bundled = VoiceLabStore::bundledPhrases();
    ASSERT_FALSE(bundled.isEmpty());
    std::vector<Json> bundledLines(bundled.begin(), bundled.end());
    EXPECT_EQ(JsonCoding::encodeLines(bundledLines),
              bytes(QStringLiteral(PARLO_SOURCE_DIR
                                   "/Sources/TesselCore/Resources/voicelab/phrases.jsonl")));
}

// Reading stays strict: a required key missing or of another type, or an optional one of another
// type, fails the whole value; an optional key that is absent or null reads as empty.
TEST(StoredFormat, ReadingKeepsItsStrictness)
{
    const Json record = JsonCoding::decode(bytes(fixture("history.jsonl")).split('\n').first());
    const auto reads = [](const Json &json) {
        try {
            (void)json.get<DictationRecord>();
            return true;
        } catch (const std::exception &) {
            return false;
        }
    };
    ASSERT_TRUE(reads(record));
    struct Case
    {
        const char *key;
        Json value; // null: the key removed
        bool readable;
    };
    const Case cases[] = {
        {"transcript", nullptr, false},   {"transcript", 3, false},
        {"markedWrong", 1, false},        {"totalSeconds", "2", false},
        {"status", "bogus", false},       {"id", "not-a-uuid", false},
        {"note", nullptr, true},          {"note", 5, false},
        {"insertSeconds", "soon", false}, {"audioSeconds", Json(), true},
    };
    for (const Case &c : cases) {
        Json changed = record;
        if (c.value.is_null() && std::string(c.key) != "audioSeconds")
            changed.erase(c.key);
        else
            changed[c.key] = c.value;
        EXPECT_EQ(reads(changed), c.readable) << c.key << " = " << c.value.dump();
    }
    EXPECT_FALSE(reads(Json::array()));
}

} // namespace
