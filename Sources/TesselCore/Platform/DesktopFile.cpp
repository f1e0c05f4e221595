/*
 * Finds an application's desktop file from its id and reads the name and icon to show for it. find
 * turns the id into possible file names and looks for them in the standard data directories; read
 * takes a path and parses the main group of that file. Both give a missing value when they have no
 * answer.
 */
#include "Platform/DesktopFile.h"

#include "Support/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <limits>

namespace DesktopFile {

namespace {

constexpr qint64 longestDesktopFile = 64 * 1024;

// The id becomes part of a path in find, so slashes and a leading dot are refused:
// "org.kde.dolphin" passes, "../x" does not.
bool isPlausibleId(const QString &id)
{
    if (id.isEmpty() || id.size() > 255 || id.startsWith(QLatin1Char('.')))
        return false;
    for (const QChar c : id)
        if (!(c.isLetterOrNumber() || c == QLatin1Char('.') || c == QLatin1Char('-')
              || c == QLatin1Char('_')))
            return false;
    return true;
}

// Values escape \s, \n, \t, \r and \\.
QString unescaped(const QByteArray &raw)
{
    const QString value = QString::fromUtf8(raw);
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] != QLatin1Char('\\') || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        // Consumes both characters, so an escaped backslash followed by n stays a backslash and an
        // n. An unknown escape loses its backslash; one at the very end of the value is kept.
        const QChar next = value[++i];
        out += next == QLatin1Char('s') ? QChar(' ')
            : next == QLatin1Char('n')  ? QChar('\n')
            : next == QLatin1Char('t')  ? QChar('\t')
            : next == QLatin1Char('r')  ? QChar('\r')
                                        : next;
    }
    return out;
}

} // namespace

std::optional<QString> find(const QString &id)
{
    if (!isPlausibleId(id))
        return std::nullopt;
    // "a-b-c" may live at a-b-c.desktop, a/b-c.desktop or a/b/c.desktop.
    QStringList candidates {id};
    QString path = id;
    // Dashes are replaced from the left and stay replaced, so two dashes give three candidates.
    for (qsizetype dash = path.indexOf(QLatin1Char('-')); dash >= 0;
         dash = path.indexOf(QLatin1Char('-'), dash + 1)) {
        path[dash] = QLatin1Char('/');
        candidates << path;
    }
    for (const QString &base :
         QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
        // All candidates are tried in one directory before the next, so an earlier directory wins
        // whichever form of the name matches there.
        for (const QString &candidate : candidates) {
            const QString file
                = base + QStringLiteral("/applications/") + candidate + QStringLiteral(".desktop");
            if (QFileInfo(file).isFile())
                return file;
        }
    }
    return std::nullopt;
}

std::optional<InstalledApplication> read(const QString &path, const QString &locale)
{
    // Only regular files: a FIFO would hold the open until a writer came.
    if (Files::unreadableReason(path, std::numeric_limits<qint64>::max()))
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A longer file is parsed up to this limit and the rest is ignored.
    const QByteArray content = file.read(longestDesktopFile);
    // "pt_BR" gives the language "pt", so both Name[pt_BR] and Name[pt] are looked for.
    const QByteArray full = locale.toUtf8(), language = full.left(full.indexOf('_'));
    bool inEntry = false, sawEntry = false;
    QString name, nameFull, nameLanguage, icon;
    for (const QByteArray &raw : content.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) {
            // Any other group header ends the entry, which keeps the Name and Icon of later groups
            // from replacing the application's own.
            inEntry = line == "[Desktop Entry]";
            sawEntry = sawEntry || inEntry;
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (!inEntry || equals <= 0)
            continue;
        const QByteArray key = line.left(equals).trimmed();
        const QString value = unescaped(line.mid(equals + 1).trimmed());
        if (key == "Name")
            name = value;
        else if (!full.isEmpty() && key == "Name[" + full + "]")
            nameFull = value;
        else if (!language.isEmpty() && key == "Name[" + language + "]")
            nameLanguage = value;
        else if (key == "Icon")
            icon = value;
    }
    if (!sawEntry)
        return std::nullopt;
    InstalledApplication application;
    application.path = path;
    // The most specific name that is not empty wins; the last resort is the file name without
    // ".desktop", such as "org.kde.dolphin".
    for (const QString &candidate :
         {nameFull, nameLanguage, name, QFileInfo(path).completeBaseName()})
        if (!candidate.isEmpty()) {
            application.displayName = candidate;
            break;
        }
    application.icon = icon;
    return application;
}

} // namespace DesktopFile
