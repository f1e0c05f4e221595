/*
 * Looks up whether a program is present and, if not, turns its table entry into a sentence on how
 * to install it. The calls build on each other: installed() asks missing(), which takes its text
 * from installHint().
 */
#include "OutsidePrograms.h"

#include <QFileInfo>
#include <QStandardPaths>

namespace {

// An absolute path need only be a file, as a plugin library is nothing to run; a bare name must be
// an executable on PATH.
bool present(const QString &program)
{
    if (QFileInfo(program).isAbsolute())
        return QFileInfo(program).isFile();
    return !QStandardPaths::findExecutable(program).isEmpty();
}

} // namespace

namespace OutsidePrograms {

const QList<Shipped> &shipped()
{
    // Built on the first call and then shared, so the returned reference stays valid.
    static const QList<Shipped> table {
        {writer, QStringLiteral("libreoffice-writer")},
        {writerGtkPlugin, QStringLiteral("libreoffice-gtk3")},
        {QStringLiteral("chromium"), QStringLiteral("chromium")},
        {QStringLiteral("mousepad"), QStringLiteral("mousepad")},
        {QStringLiteral("xterm"), QStringLiteral("xterm")},
        {QStringLiteral("lxterminal"), QStringLiteral("lxterminal")},
        {QStringLiteral("xfce4-terminal"), QStringLiteral("xfce4-terminal")},
        {QStringLiteral("flite"), QStringLiteral("flite")},
        {QStringLiteral("espeak-ng"), QStringLiteral("espeak-ng")},
        {QStringLiteral("openssl"), QStringLiteral("openssl")},
        {QStringLiteral("secret-tool"), QStringLiteral("libsecret-tools")},
        {QStringLiteral("pactl"), QStringLiteral("pulseaudio-utils")},
    };
    return table;
}

// Entries match by the exact string. A program outside the table still gets a sentence, only
// without a package name.
QString installHint(const QString &program)
{
    for (const Shipped &entry : shipped())
        if (entry.program == program)
            return QStringLiteral("%1 is not installed: the package %2 ships it. Install it with "
                                  "`sudo scripts/install-deps` (or `sudo apt-get install %2`)")
                .arg(program, entry.package);
    return QStringLiteral("%1 is not installed; `sudo scripts/install-deps` installs what the "
                          "tests start")
        .arg(program);
}

std::optional<QString> missing(const QString &program)
{
    if (present(program))
        return std::nullopt;
    return installHint(program);
}

testing::AssertionResult installed(const QString &program)
{
    // The sentence exists only when the program is absent, so having one means failure.
    if (const std::optional<QString> sentence = missing(program))
        return testing::AssertionFailure() << sentence->toStdString();
    return testing::AssertionSuccess();
}

} // namespace OutsidePrograms
