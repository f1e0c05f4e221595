#pragma once

#include "Support/AsyncClock.h"
#include "Support/FakeAudioPlayer.h"
#include "Support/FakeRecorder.h"
#include "Support/Files.h"
#include "Support/ZipEntries.h"
#include "Windows/VoiceLabModel.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <memory>

// A voice-lab folder of speaker "anna" with four phrases, and the doubles a model is built on:
// the fake microphone and player, the virtual clock and a scripted export dialog.
struct VoiceLabFixture
{
    QTemporaryDir temp;
    QString folder = temp.filePath(QStringLiteral("VoiceLab"));
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    FakeRecorder *recorder = nullptr; // owned by the model made last
    FakeAudioPlayer *player = nullptr;
    // What the export dialog answers; none: cancelled.
    std::optional<QString> exportAnswer;
    QStringList proposedNames; // every name the dialog was shown

    static QList<VoiceLabStore::Phrase> phrases()
    {
        return {{QStringLiteral("p0"), QStringLiteral("dictate"), QStringLiteral("x squared")},
                {QStringLiteral("p1"), QStringLiteral("equation"), QStringLiteral("one half")},
                {QStringLiteral("p2"), QStringLiteral("auto"), QStringLiteral("the integral")},
                {QStringLiteral("p3"), QStringLiteral("dictate"), QStringLiteral("so we see")}};
    }

    VoiceLabFixture()
    {
        QDir().mkpath(folder);
        QFile speaker(path(QStringLiteral("speaker.txt")));
        speaker.open(QIODevice::WriteOnly);
        speaker.write("anna");
    }

    QString path(const QString &name) const { return QDir(folder).filePath(name); }

    VoiceLabServices services()
    {
        VoiceLabServices s;
        s.directory = folder;
        s.phrases = phrases();
        auto fakeRecorder = std::make_unique<FakeRecorder>();
        recorder = fakeRecorder.get();
        s.recorder = std::move(fakeRecorder);
        auto fakePlayer = std::make_unique<FakeAudioPlayer>();
        player = fakePlayer.get();
        s.player = std::move(fakePlayer);
        s.clock = clock;
        s.chooseExportLocation = [this](const QString &proposed) {
            proposedNames.append(proposed);
            return exportAnswer;
        };
        return s;
    }

    // Records `seconds` of speech for the phrase shown.
    void record(VoiceLabModel &lab, double seconds)
    {
        recorder->recordings = {FakeRecorder::speechLike(seconds)};
        lab.start();
        clock->advance(std::min(seconds, 29.0));
        lab.stop();
    }
};
