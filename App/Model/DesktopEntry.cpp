/*
 * Builds a desktop entry and a set of icons and writes them under a data folder, skipping each
 * file whose content is already right. `install` drives it: desktopFileText quotes the executable
 * through execArgument or refuses it, and a refusal or an empty data folder ends the call before
 * the icons too. The desktop database is refreshed only after a new entry has been written.
 */
#include "Model/DesktopEntry.h"

#include "Style/TrayIcons.h"
#include "Support/Files.h"
#include "Tessel.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace {

constexpr QFileDevice::Permissions sharedFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner
    | QFileDevice::ReadGroup | QFileDevice::ReadOther;
constexpr QFileDevice::Permissions sharedFolder
    = sharedFile | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;

bool hasControlCharacters(const QString &text)
{
    // A newline in the path would end the Exec line and let the rest be read as another key.
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

// The desktop database maps x-scheme-handler/parlo to our file; without a refresh some desktops
// only see the new handler after their next scan.
void refreshDesktopDatabase(const QString &applications)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("update-desktop-database"));
    if (!tool.isEmpty())
        QProcess::startDetached(tool, {applications});
}

// Writes `content` to `path` unless it holds exactly that already.
void writeIfChanged(const QString &path, const QByteArray &content)
{
    // Empty content means the image could not be encoded: an icon already there stays as it is.
    if (content.isEmpty() || Files::read(path) == content)
        return;
    if (Files::ensureFolder(QFileInfo(path).path(), sharedFolder))
        Files::writeAtomically(path, content, sharedFile);
}

QByteArray png(const QImage &image)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    return image.save(&buffer, "PNG") ? data : QByteArray();
}

// The icon in the theme's folders: scalable, and drawn at the sizes desktops look up first.
void installIcons(const QString &hicolor)
{
    writeIfChanged(hicolor + QStringLiteral("/scalable/apps/") + DesktopEntry::iconName
                       + QStringLiteral(".svg"),
                   TrayIcons::applicationSvg());
    for (const int size : DesktopEntry::iconSizes)
        writeIfChanged(hicolor + QStringLiteral("/%1x%1/apps/").arg(size) + DesktopEntry::iconName
                           + QStringLiteral(".png"),
                       png(TrayIcons::applicationImage(size)));
}

} // namespace

namespace DesktopEntry {

QString execArgument(const QString &argument)
{
    QString quoted;
    for (const QChar c : argument) {
        // First pass, for the quoted argument: `a$b` becomes `a\$b`. The later replace doubles
        // that backslash to `a\\$b`, and a backslash in the path itself ends up as four. The
        // enclosing quotes are added last so that neither pass touches them.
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
    if (executable.isEmpty() || hasControlCharacters(executable))
        return std::nullopt;
    // The three values go in by one arg call, which doesn't search inserted text again: a path
    // holding `%1` stays as execArgument wrote it, `%%1`. `%u` has no digit, so arg leaves it for
    // the desktop to fill with the address.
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
    if (!desktopFile || dataHome.isEmpty())
        return;
    const QString applications = dataHome + QStringLiteral("/applications");
    const QString desktopPath = applications + u'/' + fileName;
    // A missing file reads as nothing, which differs from the text, so it is written like a
    // changed one.
    if (Files::read(desktopPath) != desktopFile && Files::ensureFolder(applications, sharedFolder)
        && Files::writeAtomically(desktopPath, *desktopFile, sharedFile))
        refreshDesktopDatabase(applications);

    installIcons(dataHome + QStringLiteral("/icons/hicolor"));
}

} // namespace DesktopEntry
