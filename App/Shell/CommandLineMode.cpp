/*
 * Turns an argument list into a mode, an action or a text, and itself prints and starts nothing.
 * `from` tests the modes in a fixed order and returns at the first match, so the strict check of
 * each option comes last and applies only to a normal start. The argument it rejects is what
 * `usageError` names, in one line put before the text of `usage`. `laterLaunch` reads a second
 * launch by looser rules and rejects nothing.
 */
#include "Shell/CommandLineMode.h"

#include "Tessel.h"

#include <QDir>
#include <QFileInfo>

CommandLineMode CommandLineMode::from(const QStringList &arguments, const QString &currentDirectory)
{
    const qsizetype snapshot = arguments.indexOf(QStringLiteral("--snapshot"));
    // The bounds check lets a trailing "--snapshot" fall through. For {"parlo", "--snapshot"} the
    // index is 1 and 2 < 2 fails, so no mode matches and the loop below reports "--snapshot"
    // itself as the unknown argument.
    if (snapshot >= 0 && snapshot + 1 < arguments.size()) {
        const QString folder = arguments.at(snapshot + 1);
        return {Kind::snapshot, QDir(currentDirectory).absoluteFilePath(folder), {}};
    }
    if (arguments.contains(QStringLiteral("--self-test")))
        return {Kind::selfTest, {}, {}};
    // The program path itself is never an option.
    const QStringList options = arguments.mid(1);
    // Tested before the loop, so "parlo --bogus --help" prints the help and not a usage error.
    if (options.contains(QStringLiteral("--help")) || options.contains(QStringLiteral("-h")))
        return {Kind::help, {}, {}};
    if (options.contains(QStringLiteral("--version")))
        return {Kind::version, {}, {}};
    for (const QString &option : options) {
        const bool known = option == QLatin1String("--show-onboarding")
            || option == QLatin1String("--login-item")
            || option == QLatin1String("--developer")
            // The browser hands sign-in callbacks over as addresses.
            || option.startsWith(QStringLiteral("parlo:"), Qt::CaseInsensitive);
        if (!known)
            return {Kind::usageError, {}, option};
    }
    return {};
}

CommandLineMode::LaterLaunch CommandLineMode::laterLaunch(const QStringList &arguments)
{
    // The whole list is searched for an address first, so a sign-in callback wins over
    // "--show-onboarding" wherever it stands.
    for (const QString &argument : arguments)
        if (argument.startsWith(QStringLiteral("parlo:"), Qt::CaseInsensitive))
            return LaterLaunch::signInCallback;
    if (arguments.contains(QStringLiteral("--show-onboarding")))
        return LaterLaunch::setup;
    return LaterLaunch::reopen;
}

QString CommandLineMode::usageError(const QString &program, const QString &argument)
{
    const QString name
        = program.isEmpty() ? QStringLiteral("parlo") : QFileInfo(program).fileName();
    // `from` rejects "--snapshot" only when nothing follows it, so here the missing folder is
    // named. In the other text both values go in with one `arg` call, which keeps a "%1" inside
    // the argument as typed.
    const QString problem = argument == QLatin1String("--snapshot")
        ? QStringLiteral("%1: --snapshot needs a folder\n").arg(name)
        : QStringLiteral("%1: unrecognised argument \u201c%2\u201d\n").arg(name, argument);
    return problem + QLatin1Char('\n') + usage(program);
}

QString CommandLineMode::usage(const QString &program)
{
    // Only the file name is shown: "/usr/bin/parlo" becomes "parlo".
    const QString name
        = program.isEmpty() ? QStringLiteral("parlo") : QFileInfo(program).fileName();
    return QStringLiteral(
               "Usage: %1 [--show-onboarding] [--login-item] [--developer]\n"
               "       %1 --snapshot FOLDER\n"
               "       %1 --self-test\n"
               "\n"
               "%2 types what you say: hold the talk key, speak, and let go.\n"
               "Without options it opens its window (the setup window until setup is\n"
               "done) and keeps running in the tray until you quit it.\n"
               "\n"
               "  --show-onboarding   open the setup window at start\n"
               "  --login-item        start as at log-in, without opening a window\n"
               "  --developer         show the developer sections of Settings (Server,\n"
               "                      Models); holding Shift while Settings opens does too\n"
               "  --snapshot FOLDER   draw every window and panel, light and dark, into\n"
               "                      PNG files in FOLDER, then exit\n"
               "  --self-test         run the built-in recording through recognition,\n"
               "                      formatting and the formula check, then exit\n"
               "                      (0 when it passes)\n"
               "  -h, --help          show this help and exit\n"
               "  --version           show the version and exit\n")
        .arg(name, Tessel::name);
}

QString CommandLineMode::versionLine()
{
    return Tessel::name + QLatin1Char(' ') + Tessel::version() + QLatin1Char('\n');
}
