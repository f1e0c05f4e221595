#pragma once

// The driver's settings, read from the command line.

#include "Support/Error.h"

#include <QString>
#include <QStringList>
#include <optional>

// A mistake in how the driver was called or configured; exits with status 1.
class UsageError : public TesselError
{
public:
    explicit UsageError(QString text) : m_text(std::move(text)) { }
    QString description() const override { return m_text; }

private:
    QString m_text;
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
    QString cacheDirectory;
    QString outDirectory;
    qint64 concurrency = 4;
    qint64 batchSize = 10;
    double maxProseWER = 0.1;
    qint64 minimumPerCategory = 0;

    // Reads the arguments (the program name first). Prints the help text and exits the process
    // for --help; throws UsageError for anything it cannot use.
    static EvalOptions parse(const QStringList &arguments);
};
