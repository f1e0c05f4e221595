/*
 * Reads a whole zip archive into memory, mapping each entry's name to its bytes.
 */
#include "ZipEntries.h"

#include <QFile>
#include <archive.h>
#include <archive_entry.h>
#include <memory>

QMap<QString, QByteArray> zipEntries(const QString &path)
{
    QMap<QString, QByteArray> entries;
    // The deleter frees the reader on the early return too.
    std::unique_ptr<archive, int (*)(archive *)> reader(archive_read_new(), archive_read_free);
    archive_read_support_format_zip(reader.get());
    if (archive_read_open_filename(reader.get(), QFile::encodeName(path).constData(), 16384)
        != ARCHIVE_OK)
        return {{QStringLiteral("<unreadable>"), archive_error_string(reader.get())}};
    archive_entry *entry = nullptr;
    while (archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK) {
        QByteArray data;
        char buffer[8192];
        la_ssize_t got = 0;
        // Reads in pieces until 0 marks the end or a negative value an error, which keeps the
        // bytes read so far.
        while ((got = archive_read_data(reader.get(), buffer, sizeof buffer)) > 0)
            data.append(buffer, got);
        // Of two entries with the same name, the later one stays.
        entries.insert(QString::fromUtf8(archive_entry_pathname(entry)), data);
    }
    return entries;
}
