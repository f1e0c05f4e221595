#include "SettingsSync.h"

#include <QAtomicInteger>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

// Values come back from the file as text where they went in typed (a bool as "true").
bool sameValue(const QVariant &held, const QVariant &written)
{
    if (held == written)
        return true;
    const bool list
        = held.typeId() == QMetaType::QStringList || written.typeId() == QMetaType::QStringList;
    return list ? held.toStringList() == written.toStringList()
                : held.toString() == written.toString();
}

// The file as it is on the disk now. Read under a name of its own (a link to it): QSettings
// shares what it read between objects on one name and would answer from memory.
bool fileHolds(const QString &path, const QSettings &held)
{
    if (!QFileInfo::exists(path))
        return held.allKeys().isEmpty();
    static QAtomicInteger<quint64> reads;
    const QString name = path
        + QStringLiteral(".check-%1-%2")
              .arg(QCoreApplication::applicationPid())
              .arg(reads.fetchAndAddRelaxed(1));
    const QByteArray linkName = QFile::encodeName(name);
    if (::link(QFile::encodeName(path).constData(), linkName.constData()) != 0)
        return false;
    bool same = true;
    {
        const QSettings written(name, QSettings::IniFormat);
        const QStringList keys = held.allKeys();
        same = written.status() == QSettings::NoError && written.allKeys().size() == keys.size();
        for (qsizetype i = 0; same && i < keys.size(); ++i)
            same = written.contains(keys[i])
                && sameValue(held.value(keys[i]), written.value(keys[i]));
    }
    ::unlink(linkName.constData());
    return same;
}

// Why the folder took no file: a trial write of the same size answers in the system's words.
Files::WriteResult reasonFor(const QString &path)
{
    Files::AtomicFile trial(path + QStringLiteral(".trial"));
    if (const Files::WriteResult &written
        = trial.write(QByteArray(std::max<qint64>(QFileInfo(path).size(), 4096), '\n'));
        !written)
        return written;
    return {QStringLiteral("The settings file could not be written whole."), EIO};
}

} // namespace

namespace SettingsSync {

Files::WriteResult sync(QSettings &settings)
{
    const QString path = settings.fileName();
    if (path.isEmpty()) {
        settings.sync();
        return {};
    }
    const QByteArray file = QFile::encodeName(path);
    const QByteArray kept = file + ".previous";
    ::unlink(kept.constData());
    // A second name holds the old file whole, so that it can be put back without room on the disk.
    const bool existed = QFileInfo::exists(path);
    const bool holding = ::link(file.constData(), kept.constData()) == 0;
    settings.sync();
    // Not status(): it keeps the first error for good, so it could not tell a later success.
    if (fileHolds(path, settings)) {
        ::unlink(kept.constData());
        return {};
    }
    // The old file goes back; with none before, a cut one would only be moved aside as unreadable.
    // When the write left the old file in place, both names are one file and the rename does
    // nothing: the second name is taken away then, or it would stay for good.
    if (holding) {
        if (::rename(kept.constData(), file.constData()) == 0)
            ::unlink(kept.constData());
    } else if (!existed) {
        ::unlink(file.constData());
    }
    return reasonFor(path);
}

} // namespace SettingsSync
