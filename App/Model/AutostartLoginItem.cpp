/*
 * Turns opening at log-in on and off by writing or removing one desktop entry in the user's
 * autostart folder. The file is the only state: isEnabled reads it afresh at each call, so a
 * change made by another program is seen. setEnabled writes the text desktopEntry builds, and
 * reports a failed step by throwing an error that names the path concerned.
 */
#include "Model/AutostartLoginItem.h"

#include "Model/DesktopEntry.h"
#include "Support/Error.h"
#include "Support/Files.h"
#include "Tessel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

namespace {

class LoginItemError : public TesselError
{
public:
    explicit LoginItemError(QString reason) : m_reason(std::move(reason)) { }
    QString description() const override { return m_reason; }

private:
    QString m_reason;
};

// A program path as one argument of an Exec line; a path of plain characters stays bare.
QString execArgument(const QString &path)
{
    // A path such as /opt/parlo/parlo matches and is written as it is; /opt/My Apps/parlo has a
    // space and goes through the desktop entry's quoting.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9/._+-]+$"));
    return plain.match(path).hasMatch() ? path : DesktopEntry::execArgument(path);
}

} // namespace

AutostartLoginItem::AutostartLoginItem(QString executable) : m_executable(std::move(executable)) { }

QString AutostartLoginItem::filePath()
{
    return Files::preferencesFolder() + QStringLiteral("/autostart/com.brightfen.parlo.desktop");
}

QString AutostartLoginItem::desktopEntry(const QString &executable)
{
    // The three values are filled in by one arg call, which replaces all markers in a single pass:
    // a "%3" inside the path is not taken for a marker.
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=%1\n"
                          "Exec=%2 %3\n"
                          "Icon=com.brightfen.parlo\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(Tessel::name, execArgument(executable), loginItemArgument);
}

bool AutostartLoginItem::isEnabled() const
{
    const QString path = filePath();
    // A folder of that name counts as off, and so does a file that cannot be read.
    if (!QFileInfo(path).isFile())
        return false;
    const std::optional<QByteArray> text = Files::read(path);
    if (!text)
        return false;
    // Hidden=true in the [Desktop Entry] group turns the entry off.
    bool inEntry = false;
    // Only the [Desktop Entry] group counts, so the same key under another group is passed over.
    // Spaces around the key and value are dropped: "Hidden = true" splits at index 7 into "Hidden"
    // and "true" and turns the entry off, while "HiddenX=true" or "Hidden=True" does not.
    for (const QByteArray &raw : text->split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('['))
            inEntry = line == "[Desktop Entry]";
        else if (inEntry && line.startsWith("Hidden")) {
            const qsizetype equals = line.indexOf('=');
            if (equals > 0 && line.left(equals).trimmed() == "Hidden"
                && line.mid(equals + 1).trimmed() == "true")
                return false;
        }
    }
    return true;
}

void AutostartLoginItem::setEnabled(bool on)
{
    const QString path = filePath();
    if (!on) {
        // Turning off what is already off succeeds without touching anything.
        if (QFileInfo::exists(path) && !QFile::remove(path))
            throw LoginItemError(QStringLiteral("The file %1 could not be removed.").arg(path));
        return;
    }
    QString executable = m_executable;
    if (executable.isEmpty())
        executable = QCoreApplication::applicationFilePath();
    // A line break in the path would end the Exec line early and make the rest a line of its own
    // in the entry.
    if (executable.isEmpty() || executable.contains(u'\n') || executable.contains(u'\r'))
        throw LoginItemError(QStringLiteral("The program's own path is not known."));
    if (!Files::ensureFolder(QFileInfo(path).absolutePath()))
        throw LoginItemError(
            QStringLiteral("The folder %1 could not be made.").arg(QFileInfo(path).absolutePath()));
    // The whole file is replaced, so a Hidden=true left in an older one goes with it.
    if (!Files::writeAtomically(path, desktopEntry(executable).toUtf8()))
        throw LoginItemError(QStringLiteral("The file %1 could not be written.").arg(path));
}
