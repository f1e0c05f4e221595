#pragma once

#include "Eval/AudioSubsetClip.h"
#include "Support/Error.h"
#include "Support/Json.h"

#include <QList>
#include <QSet>
#include <QString>
#include <vector>

// The voice lab's recordings on disk: "speaker.txt" (the id of the person recording),
// one WAV clip per recorded phrase and "manifest.jsonl" listing the clips. Used from the main
// thread only; file errors are thrown to the caller.
//
// Names that come from the folder's own files (a clip's file, the speaker id) are used only when
// they are plain file names inside the folder, so a crafted manifest cannot reach other files.
class VoiceLabStore final
{
public:
    struct Phrase
    {
        QString id {}; // unique in the phrase list
        QString mode {}; // the dictation mode the phrase is written for, free text
        QString text {};

        bool operator==(const Phrase &) const = default;
    };

    class Error : public TesselError
    {
    public:
        enum class Kind {
            fileWriteUnknown, // a file could not be written; `file` may name it
            fileNotWritten, // the system refused to write `file` for `reason` (shown)
            notAFileName, // a phrase id that does not make a plain file name
            folderTarget, // export asked to replace a folder
            notDeleted, // files deleteAll could not remove; `file` lists them
            notArchivable, // export met something a zip cannot hold (a FIFO, a device); `file`
        };
        explicit Error(Kind kind, QString file = {}, QString reason = {});
        QString description() const override;
        Kind kind() const { return m_kind; }
        const QString &file() const { return m_file; }
        const QString &reason() const { return m_reason; } // the detail behind it; not shown

    private:
        Kind m_kind;
        QString m_file;
        QString m_reason;
    };

    static constexpr int sampleRate = 16000;

    // "VoiceLab" inside the data folder. Not created here.
    static QString defaultDirectory();
    // The built-in phrases of the core library's resources; undecodable lines are skipped.
    static QList<Phrase> bundledPhrases();

    // Creates the folder (0700) when missing and settles the speaker id, writing a new one to
    // "speaker.txt" when the file is missing, empty or unusable.
    VoiceLabStore(const QString &directory, QList<Phrase> phrases);

    const QString &directory() const { return m_directory; }
    const QList<Phrase> &phrases() const { return m_phrases; }
    const QString &speaker() const { return m_speaker; }
    // Why the speaker id cannot be kept for the next session ("speaker.txt" is not a regular
    // file), for the user; nothing when it is kept.
    const std::optional<QString> &speakerProblem() const { return m_speakerProblem; }

    QList<AudioSubset::Clip> clips() const; // in manifest order; bad lines skipped
    QSet<QString> recordedIDs() const;
    // The phrases without a clip, in this speaker's own fixed order.
    QList<Phrase> remaining() const;

    // Samples: mono 16 kHz floats in -1…1. Replaces any clip of the phrase (whatever its voice).
    AudioSubset::Clip save(const std::vector<float> &samples, const Phrase &phrase);
    void remove(const Phrase &phrase);
    // Deletes every listed clip, every other WAV file of the folder and the manifest, going on
    // past failures; then throws `notDeleted` naming what is still there. "speaker.txt", other
    // files and subfolders stay.
    void deleteAll();
    // Writes a zip archive holding the folder itself (entries under its name) to `path`,
    // replacing a file there only once the archive is complete. Refuses a folder as target.
    void exportTo(const QString &path) const;

private:
    QString filePath(const QString &name) const;
    QString clipFileName(const Phrase &phrase) const;
    // On failure the list is kept as the manifest until a later write succeeds.
    void writeManifest(const QList<AudioSubset::Clip> &clips);

    QString m_directory;
    QList<Phrase> m_phrases;
    QString m_speaker;
    std::optional<QString> m_speakerProblem;
    std::optional<QList<AudioSubset::Clip>> m_unsavedManifest;
};

void to_json(Json &j, const VoiceLabStore::Phrase &phrase);
void from_json(const Json &j, VoiceLabStore::Phrase &phrase);
