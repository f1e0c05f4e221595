/*
 * Works out which desktop-file id a process or window belongs to, and a Flatpak's declared
 * version. resolve() goes from the strongest evidence to the weakest: the launch environment, the
 * Flatpak info file, then the window class. The class is looked up in one process-wide index of
 * installed desktop files, which a mutex guards and which is rebuilt when the folders' timestamps
 * change. Files are read through readBounded(), where a failure looks like an empty file, so each
 * step simply finds nothing and the next one runs.
 */
#include "ApplicationId.h"

#include "Support/Files.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStandardPaths>
#include <QXmlStreamReader>
#include <limits>
#include <mutex>

namespace ApplicationId {

namespace {

constexpr qint64 longestEnvironment = 1 << 20;
constexpr qint64 longestSmallFile = 64 * 1024;
constexpr qint64 longestMetadata = 1 << 20;
constexpr int mostDesktopFiles = 20000;

// The first `limit` bytes. Only regular files: a FIFO would hold the open until a writer came.
QByteArray readBounded(const QString &path, qint64 limit)
{
    // The size limit passed here is the largest there is, because length is handled by the bounded
    // read below: a longer file is cut, not refused.
    if (Files::unreadableReason(path, std::numeric_limits<qint64>::max()))
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(limit);
}

// A desktop-file id is a name of letters, digits, '.', '-' and '_'.
bool isPlausibleId(const QString &id)
{
    // Ids end up in file paths (see flatpakVersion), so a slash or a leading dot must not pass. An
    // id of 255 characters is still accepted.
    if (id.isEmpty() || id.size() > 255 || id.startsWith(QLatin1Char('.')))
        return false;
    for (const QChar c : id) {
        if (!(c.isLetterOrNumber() || c == QLatin1Char('.') || c == QLatin1Char('-')
              || c == QLatin1Char('_')))
            return false;
    }
    return true;
}

QString withoutDesktopSuffix(QString name)
{
    if (name.endsWith(QLatin1String(".desktop")))
        name.chop(8);
    return name;
}

// The order of the standard locations is kept, since refresh() lets earlier folders win.
QStringList applicationFolders()
{
    QStringList folders;
    for (const QString &base :
         QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        folders << base + QStringLiteral("/applications");
    return folders;
}

// Installed desktop files by id, with their StartupWMClass; rebuilt when a folder changes.
class DesktopEntries
{
public:
    std::optional<QString> match(const WindowClass &windowClass)
    {
        // The lock covers the refresh and both lookups, so no thread sees a half-built index.
        std::lock_guard lock(m_mutex);
        refresh();
        // A declared StartupWMClass beats an id that merely equals the class, and within each pass
        // the class name is tried before the instance name.
        for (const QString &name : {windowClass.className, windowClass.instanceName}) {
            if (name.isEmpty())
                continue;
            if (const auto found = m_byWindowClass.constFind(name);
                found != m_byWindowClass.constEnd())
                return *found;
        }
        for (const QString &name : {windowClass.className, windowClass.instanceName}) {
            // Ids are often lowercase where the class is not: class "Code" finds the id "code" on
            // the second try.
            for (const QString &candidate : {name, name.toLower()}) {
                if (!candidate.isEmpty() && m_ids.contains(candidate))
                    return candidate;
            }
        }
        return std::nullopt;
    }

private:
    // Call with m_mutex held. It walks the directories on each call, but reads the desktop files
    // again only when the stamp differs.
    void refresh()
    {
        QStringList stamp;
        const QStringList folders = applicationFolders();
        for (const QString &folder : folders) {
            QDirIterator dirs(folder, QDir::Dirs | QDir::NoDotAndDotDot,
                              QDirIterator::Subdirectories);
            // A directory's modification time changes when an entry is added, removed or renamed
            // in it, so subfolders are stamped as well as the top folder.
            stamp << folder + QString::number(QFileInfo(folder).lastModified().toMSecsSinceEpoch());
            while (dirs.hasNext()) {
                const QString dir = dirs.next();
                stamp << dir + QString::number(QFileInfo(dir).lastModified().toMSecsSinceEpoch());
            }
        }
        if (stamp == m_stamp)
            return;
        m_stamp = stamp;
        m_ids.clear();
        m_byWindowClass.clear();
        int seen = 0;
        // Earlier folders take precedence, as in the desktop-entry lookup.
        for (const QString &folder : folders) {
            QDirIterator files(folder, {QStringLiteral("*.desktop")}, QDir::Files,
                               QDirIterator::Subdirectories);
            // The count runs on across all folders, so the limit is on the whole scan and not on
            // each folder.
            while (files.hasNext() && seen++ < mostDesktopFiles) {
                const QString path = files.next();
                // A file in a subfolder gets the folder's name in its id: "kde/foo.desktop"
                // becomes "kde-foo".
                const QString id = withoutDesktopSuffix(QDir(folder).relativeFilePath(path).replace(
                    QLatin1Char('/'), QLatin1Char('-')));
                // The id was already found in an earlier folder, so this file is hidden by that
                // one and its window class is not read.
                if (m_ids.contains(id))
                    continue;
                m_ids.insert(id);
                const QString wmClass = startupWindowClass(path);
                // The first desktop file to declare a class keeps it.
                if (!wmClass.isEmpty() && !m_byWindowClass.contains(wmClass))
                    m_byWindowClass.insert(wmClass, id);
            }
        }
    }

    static QString startupWindowClass(const QString &path)
    {
        const QByteArray content = readBounded(path, longestSmallFile);
        bool inEntry = false;
        for (const QByteArray &raw : content.split('\n')) {
            const QByteArray line = raw.trimmed();
            if (line.startsWith('[')) {
                // Other groups, such as those for actions, are passed over; only keys of the main
                // group count.
                inEntry = line == "[Desktop Entry]";
                continue;
            }
            if (inEntry && line.startsWith("StartupWMClass")) {
                const qsizetype equals = line.indexOf('=');
                // The key is compared again without spaces, which accepts "StartupWMClass = Foo"
                // but not a longer key with the same beginning.
                if (equals > 0 && line.left(equals).trimmed() == "StartupWMClass")
                    return QString::fromUtf8(line.mid(equals + 1).trimmed());
            }
        }
        return {};
    }

    // Guards the three members below.
    std::mutex m_mutex;
    QStringList m_stamp;
    QSet<QString> m_ids;
    QHash<QString, QString> m_byWindowClass;
};

DesktopEntries &desktopEntries()
{
    static DesktopEntries entries;
    return entries;
}

QString procPath(qint64 pid, const char *name)
{
    return QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name));
}

} // namespace

std::optional<QString> resolve(std::optional<qint64> pid, const WindowClass &windowClass)
{
    // Without a positive process id only the window class can tell.
    if (pid && *pid > 0) {
        if (auto id = fromLaunchEnvironment(*pid))
            return id;
        if (auto id = fromFlatpak(*pid))
            return id;
    }
    return fromWindowClass(windowClass);
}

std::optional<QString> fromLaunchEnvironment(qint64 pid)
{
    // The environment is a run of NAME=value entries, each ended by a zero byte.
    const QByteArray environment = readBounded(procPath(pid, "environ"), longestEnvironment);
    QByteArray file, launchedPid;
    for (const QByteArray &entry : environment.split('\0')) {
        // The "=" belongs to the prefix, so this test cannot catch the _PID variable. 26 and 30
        // are the lengths of the two prefixes.
        if (entry.startsWith("GIO_LAUNCHED_DESKTOP_FILE="))
            file = entry.mid(26);
        else if (entry.startsWith("GIO_LAUNCHED_DESKTOP_FILE_PID="))
            launchedPid = entry.mid(30);
    }
    // Children inherit the variables: they name the launched process, not its descendants.
    if (file.isEmpty() || launchedPid != QByteArray::number(pid))
        return std::nullopt;
    const QString id = withoutDesktopSuffix(QFileInfo(QString::fromLocal8Bit(file)).fileName());
    return isPlausibleId(id) ? std::optional(id) : std::nullopt;
}

std::optional<QString> fromFlatpak(qint64 pid)
{
    const QByteArray info = readBounded(procPath(pid, "root/.flatpak-info"), longestSmallFile);
    bool inApplication = false;
    for (const QByteArray &raw : info.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) {
            inApplication = line == "[Application]";
            continue;
        }
        if (inApplication && line.startsWith("name=")) {
            // The first name in the group settles it: an implausible one gives nothing instead of
            // searching on.
            const QString id = QString::fromUtf8(line.mid(5).trimmed());
            return isPlausibleId(id) ? std::optional(id) : std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<QString> fromWindowClass(const WindowClass &windowClass)
{
    if (auto id = desktopEntries().match(windowClass))
        return id;
    // No installed file matched, so the raw class, or else the instance name, serves as the id. It
    // does not pass through isPlausibleId().
    for (const QString &name : {windowClass.className, windowClass.instanceName}) {
        if (!name.isEmpty())
            return name;
    }
    return std::nullopt;
}

std::optional<QString> flatpakVersion(qint64 pid, const QString &id)
{
    // The id becomes part of the path below, so it is checked here whatever its source.
    if (!isPlausibleId(id))
        return std::nullopt;
    for (const char *kind : {"metainfo", "appdata"}) {
        // The path goes through the process's own root, which shows the files as the sandboxed
        // application sees them.
        const QByteArray xml
            = readBounded(procPath(pid, "root/app/share/metainfo/") + id + QLatin1Char('.')
                              + QLatin1String(kind) + QStringLiteral(".xml"),
                          longestMetadata);
        if (xml.isEmpty())
            continue;
        // Releases are listed newest first.
        QXmlStreamReader reader(xml);
        // Reading stops at the first release with a version, so metadata cut off at the limit
        // still works if that release comes early. A parse error ends the loop and the next file
        // name is tried.
        while (!reader.atEnd() && !reader.hasError()) {
            reader.readNext();
            if (reader.isStartElement() && reader.name() == QLatin1String("release")) {
                const QString version
                    = reader.attributes().value(QLatin1String("version")).toString();
                if (!version.isEmpty())
                    return version;
            }
        }
    }
    return std::nullopt;
}

} // namespace ApplicationId
