#pragma once

// The driver's settings, read from the command line.

#include "Support/Error.h"

#include <QString>
#include <QStringList>
#include <optional>

// A mistake in how the driver was configured (a missing key or token, a folder it cannot
// write); exits with status 1.
class UsageError : public TesselError
{
public:
    explicit UsageError(QString text) : m_text(std::move(text)) { }
    QString description() const override { return m_text; }

private:
    QString m_text;
};

// An option or argument the driver cannot use; exits with status 2 before anything is read or
// sent.
class CommandLineError : public UsageError
{
public:
    using UsageError::UsageError;
    static constexpr int exitStatus = 2;
};

struct EvalOptions
{
    // Who answers the completions: the Gemini API, the vendor's service, or only the recorded
    // answers of the cache folder.
    enum class Client { gemini, service, cacheOnly };

    QString gold;
    QString knownWrong;
    QString knownEquivalent;
    QString set;
    QString model;
    QString judgeModel;
    QString whisperModel;
    Client client = Client::cacheOnly;
    std::optional<QString> serverURL; // service only; else the environment or the built-in one
    // Named with --cache, else for a live client a new folder of this run (so answers of an
    // earlier run are never taken for fresh ones), else the shared folder of recorded answers.
    QString cacheDirectory;
    QString outDirectory;
    qint64 concurrency = 4;
    qint64 batchSize = 10;
    double maxProseWER = 0.1;
    qint64 minimumPerCategory = 0;

    // Reads the arguments (the program name first). Prints the help text and exits the process
    // for --help; throws CommandLineError for anything it cannot use, a number outside its range
    // included.
    static EvalOptions parse(const QStringList &arguments);
};
