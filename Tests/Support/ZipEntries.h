#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

// Entry names and contents of a zip archive, read with libarchive; one "<unreadable>" entry with
// libarchive's reason when the file cannot be opened.
QMap<QString, QByteArray> zipEntries(const QString &path);
