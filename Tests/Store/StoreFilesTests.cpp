// Every file the application reads from its folders, replaced by something that is not a regular
// file: each store answers at once, with nothing read, and the special entry is left unharmed or
// moved aside, never written through.
#include "Account/SyncBase.h"
#include "Learning/VoiceLabStore.h"
#include "Store/CorrectionStore.h"
#include "Store/HistoryStore.h"
#include "Store/SettingsStore.h"
#include "Support/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum class Special { fifo, folder, linkToZero };

const char *name(Special kind)
{
    switch (kind) {
    case Special::fifo:
        return "FIFO";
    case Special::folder:
        return "folder";
    case Special::linkToZero:
        return "link to /dev/zero";
    }
    return "";
}

void make(Special kind, const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    const QByteArray native = QFile::encodeName(path);
    switch (kind) {
    case Special::fifo:
        ASSERT_EQ(::mkfifo(native.constData(), 0600), 0);
        break;
    case Special::folder:
        ASSERT_TRUE(QDir().mkpath(path));
        break;
    case Special::linkToZero:
        ASSERT_EQ(::symlink("/dev/zero", native.constData()), 0);
        break;
    }
}

// Runs `work` off the test's thread and fails when it does not answer within a second (a hang
// guard, not a timing). A reader stuck on the FIFO is then released so the test can end.
void expectAnswersAtOnce(const QString &path, const std::function<void()> &work)
{
    auto done = std::async(std::launch::async, work);
    if (done.wait_for(std::chrono::seconds(1)) == std::future_status::ready) {
        done.get();
        return;
    }
    ADD_FAILURE() << "no answer within a second";
    const int writer = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0)
        ::close(writer);
    done.wait();
}

struct StoreCase
{
    const char *what;
    QString file; // relative to the data folder, or the settings file when `settings`
    std::function<void(const QString &folder)> read;
    bool settings = false;
};

QList<StoreCase> storeCases()
{
    return {
        {"history", QStringLiteral("history.jsonl"),
         [](const QString &folder) {
             HistoryStore store(folder);
             EXPECT_TRUE(store.load().isEmpty());
         }},
        {"feedback", QStringLiteral("feedback.jsonl"),
         [](const QString &folder) {
             HistoryStore store(folder);
             store.setRetention(HistoryRetention::month);
             store.applyRetention(QDateTime::currentDateTimeUtc());
             store.markWrong(QUuid::createUuid());
         }},
        {"corrections", QStringLiteral("corrections.json"),
         [](const QString &folder) {
             CorrectionStore store(folder);
             EXPECT_TRUE(store.load().isEmpty());
         }},
        {"sync base", SyncBase::fileName,
         [](const QString &folder) { EXPECT_FALSE(SyncBase::load(folder)); }},
        {"voice-lab manifest", QStringLiteral("VoiceLab/manifest.jsonl"),
         [](const QString &folder) {
             const VoiceLabStore store(QDir(folder).filePath(QStringLiteral("VoiceLab")), {});
             EXPECT_TRUE(store.clips().isEmpty());
         }},
        {"voice-lab speaker", QStringLiteral("VoiceLab/speaker.txt"),
         [](const QString &folder) {
             const VoiceLabStore store(QDir(folder).filePath(QStringLiteral("VoiceLab")), {});
             EXPECT_TRUE(store.speaker().startsWith(QStringLiteral("speaker-")));
         }},
        {"settings", QString(),
         [](const QString &) {
             const SettingsStore store(SettingsStore::standardDefaults());
             EXPECT_EQ(store.load(), TesselSettings());
             store.save(TesselSettings());
         },
         true},
    };
}

QString settingsFile()
{
    return Files::preferencesFolder() + QLatin1Char('/') + SettingsStore::standardSuiteName
        + QStringLiteral(".conf");
}

TEST(StoreFiles, EveryStoreAnswersAtOnceWhenItsFileIsNotARegularFile)
{
    qunsetenv("PARLO_DATA_DIR");
    for (const StoreCase &store : storeCases()) {
        for (const Special kind : {Special::fifo, Special::folder, Special::linkToZero}) {
            SCOPED_TRACE(std::string(store.what) + " as a " + name(kind));
            QTemporaryDir temp;
            const QString folder = temp.filePath(QStringLiteral("data"));
            const QString path
                = store.settings ? settingsFile() : QDir(folder).filePath(store.file);
            QFile::remove(path);
            QDir(path).removeRecursively();
            make(kind, path);
            QDir().mkpath(folder);

            expectAnswersAtOnce(path, [&] { store.read(folder); });

            // Whatever stands at the path now, the device behind a link was never replaced.
            struct stat zero
            { };
            ASSERT_EQ(::stat("/dev/zero", &zero), 0);
            EXPECT_TRUE(S_ISCHR(zero.st_mode));
            QFile::remove(path);
            QDir(path).removeRecursively();
        }
    }
}

// A settings file that cannot be used is left as it is; the settings of the session go to the
// fallback suite, are there at the next start, and the problem is said with both paths.
TEST(StoreFiles, SettingsBesideAnUnusableSettingsFileAreKeptInTheFallbackSuite)
{
    qunsetenv("PARLO_DATA_DIR");
    const QString fallback = Files::preferencesFolder() + QLatin1Char('/')
        + SettingsStore::fallbackSuiteName + QStringLiteral(".conf");
    for (const Special kind : {Special::fifo, Special::folder, Special::linkToZero}) {
        SCOPED_TRACE(name(kind));
        const QString path = settingsFile();
        QFile::remove(path);
        QDir(path).removeRecursively();
        QFile::remove(fallback);
        EXPECT_FALSE(SettingsStore::standardDefaultsProblem());
        make(kind, path);

        TesselSettings edited;
        edited.dictionaryWords = {QStringLiteral("Okafor")};
        expectAnswersAtOnce(path,
                            [&] { SettingsStore(SettingsStore::standardDefaults()).save(edited); });
        expectAnswersAtOnce(path, [&] {
            EXPECT_EQ(SettingsStore(SettingsStore::standardDefaults()).load(), edited);
        });
        const std::optional<QString> problem = SettingsStore::standardDefaultsProblem();
        ASSERT_TRUE(problem);
        EXPECT_TRUE(problem->contains(path)) << problem->toStdString();
        EXPECT_TRUE(problem->contains(fallback)) << problem->toStdString();
        EXPECT_TRUE(QFileInfo(fallback).isFile());

        QFile::remove(path);
        QDir(path).removeRecursively();
        QFile::remove(fallback);
    }
}

} // namespace
