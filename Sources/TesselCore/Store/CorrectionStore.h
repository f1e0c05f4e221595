#pragma once

#include "Correction.h"
#include "Support/Files.h"

#include <QMutex>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

// The newest corrections the user taught, kept as one JSON array in "corrections.json" in the
// data folder. Every operation reads the file afresh; nothing is cached, except a list that could
// not be written (a full disk): it stands for the file, which is left as it was, until the next
// save or savePending writes it, and the failure goes to SaveProblems.
class CorrectionStore
{
public:
    static constexpr qsizetype limit = 40;

    // Creates the folder (0700) when missing; creates no file.
    explicit CorrectionStore(const QString &directory);

    QString fileURL() const { return m_fileURL; }

    Corrections load() const; // oldest first
    // Learns `wrote` (trimmed) for `said`, replacing a stored correction for the same `said`.
    // Answers whether the file was written (an empty `wrote` writes nothing and succeeds); a
    // correction that could not be written is still kept and used.
    Files::WriteResult add(const QString &said, DictationMode mode, const QString &wrote);
    void remove(const QUuid &id);
    void removeAll();
    // Stores the last `limit` of the given list without calling `onChange` (used by sync).
    void replaceAll(const Corrections &corrections);
    // Writes a list that an earlier save could not write; nothing when none waits.
    void savePending();
    // Whether a list waits for savePending: the file does not hold what `load` gives.
    bool holdsUnsaved() const;
    // The corrections to show the formatter for this transcript, most relevant first.
    Corrections relevant(const QString &transcript, qsizetype count) const;

    // Lower-cased runs of letters and digits, stop words removed.
    static QSet<QString> words(const QString &text);

    // Called after `add`, `remove` and `removeAll`, once the lock is released.
    std::function<void()> onChange() const;
    void setOnChange(std::function<void()> callback);

private:
    Corrections read() const;
    Files::WriteResult save(const Corrections &corrections);
    void notify();

    const QString m_fileURL;
    mutable QMutex m_lock;
    std::function<void()> m_onChange;
    std::optional<Corrections> m_unsaved;
};
