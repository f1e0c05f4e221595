#pragma once

#include <QString>
#include <QStringList>

// The mode the process runs in, read from its full argument list (program path included). Only
// the first "--snapshot" counts and only with an argument after it, which is the folder whatever
// it holds; then "--self-test"; then "--help" (or "-h") and "--version", which print and exit;
// otherwise the application, which takes only its own options and parlo: addresses. Any other
// argument is a usage error: the usage goes to standard error and nothing starts.
struct CommandLineMode
{
    enum class Kind { snapshot, selfTest, help, version, application, usageError };

    Kind kind = Kind::application;
    // For `snapshot`: the folder, resolved against the current directory when relative.
    QString snapshotFolder;
    // For `usageError`: the first argument not understood.
    QString unknownArgument;

    // The exit status of a usage error, as command-line tools use it.
    static constexpr int usageErrorStatus = 2;

    static CommandLineMode from(const QStringList &arguments, const QString &currentDirectory);

    // What `help` prints: how to start the program and its options, a line each.
    static QString usage(const QString &program);
    // What `version` prints.
    static QString versionLine();
    // What a usage error prints: the argument not understood, then the usage.
    static QString usageError(const QString &program, const QString &argument);

    // What the running application does with the arguments a later launch hands over (without
    // the program path): a parlo: address goes to the waiting web sign-in, "--show-onboarding"
    // opens setup, anything else opens the window a reopen would.
    enum class LaterLaunch { signInCallback, setup, reopen };
    static LaterLaunch laterLaunch(const QStringList &arguments);

    bool operator==(const CommandLineMode &) const = default;
};
