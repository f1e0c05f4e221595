// A missing or silent sound server is a clear error within the time limit, never a hang, for
// the connection owner and every adapter on it.
#include "Platform/Microphones.h"
#include "Platform/Pulse/PulseError.h"
#include "Platform/Pulse/PulseServer.h"
#include "Platform/PulseRecorder.h"
#include "Platform/SystemSoundMuter.h"
#include "Support/PulseTesting.h"

#include <QLocalServer>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

class PulseServerFailure : public ::testing::Test
{
protected:
    // A socket nobody listens on.
    QString missingAddress() const
    {
        return QStringLiteral("unix:") + dir.filePath(QStringLiteral("missing"));
    }
    // A socket that accepts the connection and never answers.
    QString silentAddress()
    {
        const QString path = dir.filePath(QStringLiteral("silent"));
        silent.setSocketOptions(QLocalServer::UserAccessOption);
        EXPECT_TRUE(silent.listen(path)) << silent.errorString().toStdString();
        return QStringLiteral("unix:") + path;
    }

    QTemporaryDir dir;
    QLocalServer silent;
};

PulseError::Kind failureOfOpen(PulseServer &server)
{
    try {
        server.open();
    } catch (const PulseError &error) {
        EXPECT_FALSE(error.description().isEmpty());
        return error.kind();
    }
    ADD_FAILURE() << "open() succeeded";
    return PulseError::Kind::failed;
}

} // namespace

TEST_F(PulseServerFailure, MissingServerIsUnavailable)
{
    PulseServer server(missingAddress(), 5s);
    EXPECT_EQ(failureOfOpen(server), PulseError::Kind::unavailable);
    // And again: a failed connection is tried anew, not remembered as broken.
    EXPECT_EQ(failureOfOpen(server), PulseError::Kind::unavailable);
}

TEST_F(PulseServerFailure, SilentServerTimesOut)
{
    PulseServer server(silentAddress(), 200ms);
    EXPECT_EQ(failureOfOpen(server), PulseError::Kind::timedOut);
    EXPECT_EQ(failureOfOpen(server), PulseError::Kind::timedOut);
}

// The start returns at once; its failure comes after, once, with the reason.
TEST_F(PulseServerFailure, RecorderStartFailsAndStopStillAnswers)
{
    for (const QString &address : {missingAddress(), silentAddress()}) {
        PulseRecorder recorder(std::make_shared<PulseServer>(address, 200ms));
        QStringList failures;
        recorder.onFailure = [&](const QString &reason) { failures << reason; };
        recorder.start();
        EXPECT_TRUE(PulseTesting::waitUntil([&] { return !failures.isEmpty(); }))
            << address.toStdString();
        EXPECT_TRUE(recorder.stop().empty());
        EXPECT_TRUE(recorder.snapshot().empty());
        PulseTesting::waitUntil([] { return false; }, 300ms);
        EXPECT_EQ(failures.size(), 1) << address.toStdString();
        EXPECT_FALSE(failures.value(0).isEmpty());
    }
}

// A start stopped before the server could answer reports nothing.
TEST_F(PulseServerFailure, ARecordingStoppedBeforeTheServerAnswersReportsNothing)
{
    PulseRecorder recorder(std::make_shared<PulseServer>(silentAddress(), 200ms));
    int failures = 0;
    recorder.onFailure = [&](const QString &) { ++failures; };
    recorder.start();
    EXPECT_TRUE(recorder.stop().empty());
    PulseTesting::waitUntil([] { return false; }, 500ms);
    EXPECT_EQ(failures, 0);
}

TEST_F(PulseServerFailure, DeviceListsAreEmpty)
{
    PulseServer server(missingAddress(), 200ms);
    EXPECT_TRUE(Microphones::inputs(server).empty());
    EXPECT_EQ(Microphones::defaultInput(server), std::nullopt);
}

TEST_F(PulseServerFailure, MuterDoesNothingAndStillForgetsAnOldMute)
{
    auto defaults = std::make_shared<QSettings>(dir.filePath(QStringLiteral("suite.conf")),
                                                QSettings::IniFormat);
    defaults->setValue(SystemSoundMuter::mutedDeviceKey, QStringLiteral("some_sink"));
    SystemSoundMuter muter(defaults, std::make_shared<PulseServer>(missingAddress(), 200ms));
    EXPECT_FALSE(defaults->contains(SystemSoundMuter::mutedDeviceKey));
    muter.muteForDictation();
    EXPECT_EQ(muter.mutedDevice(), std::nullopt);
    EXPECT_FALSE(defaults->contains(SystemSoundMuter::mutedDeviceKey));
    muter.restore();
}
