#include "Shell/CommandLineMode.h"

#include <QDir>

CommandLineMode CommandLineMode::from(const QStringList &arguments, const QString &currentDirectory)
{
    const qsizetype snapshot = arguments.indexOf(QStringLiteral("--snapshot"));
    if (snapshot >= 0 && snapshot + 1 < arguments.size()) {
        const QString folder = arguments.at(snapshot + 1);
        return {Kind::snapshot, QDir(currentDirectory).absoluteFilePath(folder)};
    }
    if (arguments.contains(QStringLiteral("--self-test")))
        return {Kind::selfTest, {}};
    return {};
}
