#pragma once

// What one parlo-service runs with: where it listens, where it keeps its data, how it mails
// sign-in codes and which language model formats. Read from an INI file (--config, else
// parlo-service.conf in the data folder when it is there) and the command line, the command line
// winning.

#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <variant>

struct ServiceConfig
{
    // The default port of a service started by hand; the application starts its built-in service
    // on a port of the service's own choosing (0).
    static constexpr quint16 localPort = PARLO_LOCAL_SERVICE_PORT;

    QHostAddress listenAddress = QHostAddress::LocalHost;
    quint16 port = localPort; // 0: any free port
    QString dataFolder; // SQLite database and lock file; empty: the user's data folder
    // Empty or "sqlite": SQLite in the data folder; "sqlite:/path/file.db"; or
    // "postgresql://user[:password]@host[:port]/database" (a password may also come from
    // --database-password-file).
    QString database;
    QString databasePasswordFile;
    // TLS, required for any address other than loopback.
    QString tlsCertificate;
    QString tlsKey;

    // E-mail of sign-in codes: "smtp://host:port" or "smtps://host:port".
    QString smtpURL;
    bool smtpStartTLS = true; // required STARTTLS on smtp:// (off only for a sink on loopback)
    QString smtpUser;
    QString smtpPasswordFile;
    QString smtpFrom = QStringLiteral("Parlo <no-reply@localhost>");

    // The language model behind v1/complete: Gemini with a key, or an OpenAI-compatible
    // chat-completions server (e.g. llama.cpp or Ollama), or none.
    QString geminiKeyFile;
    QString geminiURL = QStringLiteral("https://generativelanguage.googleapis.com/v1beta/models");
    QString geminiModel; // empty: the model the client names
    QString openAIURL; // e.g. http://127.0.0.1:8080/v1
    QString openAIModel; // empty: the model the client names
    QString openAIKeyFile;
    // The application hands the user's Gemini key over lines of standard input
    // ("gemini-key KEY"), never on the command line or in a file.
    bool geminiKeyFromStdin = false;
    int modelTimeoutMs = 30000;
    qint64 modelAnswerBytes = 2 * 1024 * 1024;

    // Bounds of sign-in by code.
    int codeValiditySeconds = 600;
    int codeTries = 5;
    int codesPerEmailPerHour = 5;
    int codesPerAddressPerHour = 30;

    // Shared samples kept per account (oldest dropped beyond it).
    int samplesPerAccount = 5000;

    bool verbose = false;

    bool loopbackOnly() const { return listenAddress.isLoopback(); }
    bool mailsCodes() const { return !smtpURL.isEmpty(); }
    // The code is handed back in the answer only by a service on loopback that does not mail.
    bool handsBackCodes() const { return loopbackOnly() && !mailsCodes(); }
    // A service that belongs to one user of this computer: only requests with the owner's proof
    // pass (OwnerGuard).
    bool ownerOnly() const { return handsBackCodes(); }
    bool postgres() const { return database.startsWith(QLatin1String("postgres")); }

    // The settings from the command line (without the program name); an error text on failure.
    static std::variant<ServiceConfig, QString> parse(const QStringList &arguments);
    static QString usage();
    // The data folder of the application's built-in service: "service" in $PARLO_DATA_DIR when
    // set, else in $XDG_DATA_HOME/Parlo (~/.local/share/Parlo/service).
    static QString defaultDataFolder();
    // The configuration file read by default from a data folder.
    static constexpr const char *configFileName = "parlo-service.conf";
    // The check of a complete configuration: empty when it may start.
    QString problem() const;
};
