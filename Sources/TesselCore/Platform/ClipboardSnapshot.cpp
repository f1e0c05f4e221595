/*
 * Copies clipboard data format by format, turns such a copy back into QMimeData, and tells whether
 * a clipboard matches the digests of an earlier copy. take and holds use the same filter for
 * protocol targets, so a format skipped when saving does not count when comparing.
 */
#include "ClipboardSnapshot.h"

#include <QCryptographicHash>

namespace {

// Targets of the selection protocol and Qt's own image alias: not data of their own.
bool isProtocolFormat(const QString &format)
{
    static const QStringList skipped {
        QStringLiteral("TARGETS"),
        QStringLiteral("MULTIPLE"),
        QStringLiteral("TIMESTAMP"),
        QStringLiteral("SAVE_TARGETS"),
        QStringLiteral("DELETE"),
        QStringLiteral("INCR"),
        QStringLiteral("application/x-qt-image"),
    };
    return skipped.contains(format);
}

QByteArray digest(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

} // namespace

ClipboardSnapshot ClipboardSnapshot::take(const QMimeData *data)
{
    ClipboardSnapshot snapshot;
    if (!data)
        return snapshot;
    for (const QString &format : data->formats()) {
        if (isProtocolFormat(format))
            continue;
        const QByteArray bytes = data->data(format);
        if (!bytes.isEmpty())
            snapshot.formats.append({format, bytes});
    }
    return snapshot;
}

std::unique_ptr<QMimeData> ClipboardSnapshot::mimeData() const
{
    auto data = std::make_unique<QMimeData>();
    for (const auto &[format, bytes] : formats)
        data->setData(format, bytes);
    return data;
}

ClipboardSnapshot::Fingerprint ClipboardSnapshot::fingerprint() const
{
    Fingerprint result;
    for (const auto &[format, bytes] : formats)
        result.insert(format, digest(bytes));
    return result;
}

bool ClipboardSnapshot::holds(const QMimeData *current, const Fingerprint &fingerprint)
{
    QStringList present;
    if (current)
        for (const QString &format : current->formats())
            if (!isProtocolFormat(format))
                present.append(format);
    if (fingerprint.isEmpty()) {
        // A format listed without bytes still counts as empty, in line with take, which leaves
        // such formats out.
        for (const QString &format : present)
            if (!current->data(format).isEmpty())
                return false;
        return true;
    }
    int compared = 0;
    for (auto it = fingerprint.cbegin(); it != fingerprint.cend(); ++it) {
        // A missing format is passed over, and extra ones are not looked at. If text/plain and
        // text/html were fingerprinted and only text/plain is offered, with the same bytes, the
        // answer is true.
        if (!present.contains(it.key()))
            continue;
        if (digest(current->data(it.key())) != it.value())
            return false;
        ++compared;
    }
    // Without this count, a clipboard that shares no format with the fingerprint, or a null one,
    // would pass unchecked.
    return compared > 0;
}
