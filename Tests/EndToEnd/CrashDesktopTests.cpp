// The real parlo killed (SIGKILL) while the stand-in service holds the formatter's answer: the
// next start says that Parlo ended unexpectedly, the words said are in History as plain text
// with a note that says why, and none of them reached the log.
#include "Support/AccessibleReading.h"
#include "Support/EndToEndFixture.h"
#include "Support/PulseTesting.h"

#include <QDir>
#include <QFile>

#include <signal.h>

namespace {

using namespace DictationDesktop;
using PulseTesting::waitUntil;

class CrashEndToEnd : public EndToEndFixture
{
protected:
    AccessibleReading::Announcements announcements;
    const QString said = QStringLiteral("the cat sat");
};

TEST_F(CrashEndToEnd, ADictationUnderWayWhenParloIsKilledIsKeptAndSaidAtTheNextStart)
{
    ASSERT_TRUE(announcements.listening());
    ASSERT_TRUE(startParlo()) << seen();
    const QString journal
        = QDir(parlo->dataFolder()).filePath(QStringLiteral("dictation-under-way.json"));
    // The answer never comes: the dictation stays in formatting until the kill.
    server.fault(QStringLiteral("/v1/complete"), FakeParloServer::Fault::held);
    ASSERT_TRUE(dictateUntilHeard(spokenClip(said))) << seen();
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(journal); }, std::chrono::seconds(20)))
        << seen();
    const QString before = parlo->output();
    ASSERT_EQ(::kill(pid_t(parlo->processId()), SIGKILL), 0);
    ASSERT_TRUE(waitUntil([&] { return !parlo->running(); }, std::chrono::seconds(20)));
    EXPECT_TRUE(history().isEmpty());

    ASSERT_TRUE(parlo->start()) << seen();
    const QString sentence
        = QStringLiteral("Parlo ended unexpectedly during your last dictation. Its words are kept "
                         "in History.");
    EXPECT_TRUE(waitUntil([&] { return announcements.heard().contains(sentence); },
                          std::chrono::seconds(20)))
        << qPrintable(announcements.heard().join(QStringLiteral(" | ")));
    const DictationRecords records = history();
    ASSERT_EQ(records.size(), 1) << seen();
    const DictationRecord &kept = records.first();
    EXPECT_FALSE(kept.transcript.isEmpty());
    EXPECT_EQ(kept.output.toLower().remove(QLatin1Char('.')), kept.transcript.toLower());
    EXPECT_TRUE(kept.note.value_or(QString()).contains(QStringLiteral("ended unexpectedly")))
        << qPrintable(kept.note.value_or(QStringLiteral("(no note)")));
    EXPECT_FALSE(QFile::exists(journal));
    // What was said reached no log, before the kill or after.
    const QString output = before + parlo->output();
    EXPECT_FALSE(output.contains(kept.transcript, Qt::CaseInsensitive)) << qPrintable(output);
}

} // namespace
