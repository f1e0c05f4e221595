#pragma once

#include <QString>
#include <QStringList>

// The mode the process runs in, read from its full argument list (program path included). Only
// the first "--snapshot" counts and only with an argument after it, which is the folder whatever
// it holds; then "--self-test"; otherwise the application. Other arguments are ignored silently.
struct CommandLineMode
{
    enum class Kind { snapshot, selfTest, application };

    Kind kind = Kind::application;
    // For `snapshot`: the folder, resolved against the current directory when relative.
    QString snapshotFolder;

    static CommandLineMode from(const QStringList &arguments, const QString &currentDirectory);

    bool operator==(const CommandLineMode &) const = default;
};
