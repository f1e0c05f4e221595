#pragma once

// The clipboard's contents as plain data (each format with its bytes), to save the user's
// clipboard before a paste and put it back afterwards, and fingerprints that tell whether the
// clipboard still holds what we wrote. X11 has no change count and clipboard managers re-own
// data without changing it, so "still ours" is decided by content.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMimeData>
#include <QPair>
#include <QString>
#include <atomic>
#include <memory>

struct ClipboardSnapshot
{
    // In the order the clipboard lists them; formats without data are left out.
    QList<QPair<QString, QByteArray>> formats;

    // A copy of `data` (none reads as empty). Only formats that carry data are read; the
    // selection protocol's own targets are skipped.
    static ClipboardSnapshot take(const QMimeData *data);

    bool isEmpty() const { return formats.isEmpty(); }
    // A new object with every saved format.
    std::unique_ptr<QMimeData> mimeData() const;

    // SHA-256 of each format's bytes.
    using Fingerprint = QHash<QString, QByteArray>;
    Fingerprint fingerprint() const;
    // True when `current` holds this content: for an empty fingerprint, an empty clipboard;
    // otherwise at least one fingerprinted format is present and every present one matches.
    static bool holds(const QMimeData *current, const Fingerprint &fingerprint);

    bool operator==(const ClipboardSnapshot &) const = default;
};

// Clipboard data that notes when someone reads it: on X11 the target application fetches a
// paste from us, and this is how the inserter learns that it has.
class WatchedMimeData : public QMimeData
{
public:
    WatchedMimeData() : m_fetched(std::make_shared<std::atomic<bool>>(false)) { }
    std::shared_ptr<std::atomic<bool>> fetched() const { return m_fetched; }

protected:
    QVariant retrieveData(const QString &format, QMetaType type) const override
    {
        m_fetched->store(true);
        return QMimeData::retrieveData(format, type);
    }

private:
    std::shared_ptr<std::atomic<bool>> m_fetched;
};
