/*
 * Registers the program with the desktop for one user: a desktop entry that starts it and claims
 * parlo: addresses, and the icon that entry names. `install` builds the entry's text first and
 * touches the disk only when that succeeds. The entry is compared with the file on disk and
 * replaced when it differs, while an icon already there is kept. The desktop database is refreshed
 * only after a new entry has been written.
 */
#include "Shell/DesktopEntry.h"

#include "Shell/TrayIcons.h"
#include "Support/Files.h"
#include "Tessel.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace {

// Mode 0644: the owner writes, everyone reads.
constexpr QFileDevice::Permissions sharedFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner
    | QFileDevice::ReadGroup | QFileDevice::ReadOther;
// Mode 0755: a folder needs the execute bits before anyone can reach the files in it.
constexpr QFileDevice::Permissions sharedFolder
    = sharedFile | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;

bool hasControlCharacters(const QString &text)
{
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

// The desktop database maps x-scheme-handler/parlo to our file; without a refresh some desktops
// only see the new handler after their next scan.
void refreshDesktopDatabase(const QString &applications)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("update-desktop-database"));
    // Without the tool the refresh is skipped; with it, the detached start keeps `install` from
    // waiting for it to end.
    if (!tool.isEmpty())
        QProcess::startDetached(tool, {applications});
}

} // namespace

namespace DesktopEntry {

// Two layers of escaping, in this order, because the second must also double the backslashes the
// first adds. "a$b" becomes "a\$b", then "a\\$b"; a single backslash ends as four; "50%" ends as
// "50%%".
QString execArgument(const QString &argument)
{
    QString quoted;
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    // The value itself is a string: its backslashes are escaped once more, and "%" is a field code.
    quoted.replace(u'\\', QStringLiteral("\\\\"));
    quoted.replace(u'%', QStringLiteral("%%"));
    return u'"' + quoted + u'"';
}

std::optional<QByteArray> desktopFileText(const QString &executable)
{
    // A line break in the path would end the Exec line and start another key, so such a path gives
    // no entry at all.
    if (executable.isEmpty() || hasControlCharacters(executable))
        return std::nullopt;
    // One `arg` call fills all three places, so percent signs in the escaped path are not taken
    // for places. "%u" is no place either and stays for the desktop to replace with the address.
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=%1\n"
                                        "Comment=Dictate sentences and equations\n"
                                        "Exec=%2 %u\n"
                                        "Icon=%3\n"
                                        "Terminal=false\n"
                                        "Categories=Utility;Accessibility;\n"
                                        "MimeType=x-scheme-handler/parlo;\n"
                                        "StartupWMClass=parlo\n")
                             .arg(Tessel::name, execArgument(executable), iconName);
    return text.toUtf8();
}

void install(const QString &dataHome, const QString &executable)
{
    const std::optional<QByteArray> desktopFile = desktopFileText(executable);
    // An empty data folder would turn the paths below into ones at the root, such as
    // "/applications".
    if (!desktopFile || dataHome.isEmpty())
        return;
    const QString applications = dataHome + QStringLiteral("/applications");
    const QString desktopPath = applications + u'/' + fileName;
    if (Files::read(desktopPath) != desktopFile && Files::ensureFolder(applications, sharedFolder)
        && Files::writeAtomically(desktopPath, *desktopFile, sharedFile))
        refreshDesktopDatabase(applications);

    const QString icons = dataHome + QStringLiteral("/icons/hicolor/256x256/apps");
    const QString iconPath = icons + u'/' + iconName + QStringLiteral(".png");
    // A failure with the entry above does not stop the icon from being tried.
    if (QFileInfo::exists(iconPath) || !Files::ensureFolder(icons, sharedFolder))
        return;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // The image is encoded in memory first, so a failed encoding leaves no file behind.
    if (TrayIcons::applicationImage(256).save(&buffer, "PNG"))
        Files::writeAtomically(iconPath, png, sharedFile);
}

} // namespace DesktopEntry
