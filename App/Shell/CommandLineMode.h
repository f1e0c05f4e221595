#pragma once

#include <QString>
#include <QStringList>

// The mode the process runs in, read from its full argument list (program path included). Only
// the first "--snapshot" counts and only with an argument after it, which is the folder whatever
// it holds; then "--self-test"; then "--help" (or "-h") and "--version", which print and exit;
// otherwise the application. Other arguments are ignored silently.
struct CommandLineMode
{
    enum class Kind { snapshot, selfTest, help, version, application };

    Kind kind = Kind::application;
    // For `snapshot`: the folder, resolved against the current directory when relative.
    QString snapshotFolder;

    static CommandLineMode from(const QStringList &arguments, const QString &currentDirectory);

    // What `help` prints: how to start the program and its options, a line each.
    static QString usage(const QString &program);
    // What `version` prints.
    static QString versionLine();

    bool operator==(const CommandLineMode &) const = default;
};
