#pragma once

// What one parlo-service runs with: where it listens, where it keeps its data, how it mails
// sign-in codes and which language model formats. Read from an INI file (--config, else
// parlo-service.conf in the data folder when it is there) and the command line, the command line
// winning.

#include "ServiceLimits.h"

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
    // The Unix socket a service of one user listens on instead of an address (its folder is
    // made 0700; by default where the application looks, Shared/ServiceSocket); empty: the
    // address above.
    QString socketPath;
    // Empty or "sqlite": SQLite in the data folder; "sqlite:/path/file.db"; or
    // "postgresql://user[:password]@host[:port]/database" (a password may also come from
    // --database-password-file).
    QString database;
    QString databasePasswordFile;
    // How long a start waits for a PostgreSQL server that is not up yet (as at boot).
    int databaseStartSeconds = 30;
    // TLS, required for any address other than loopback; served on loopback too when given.
    QString tlsCertificate;
    QString tlsKey;

    // E-mail of sign-in codes: "smtp://host:port" or "smtps://host:port".
    QString smtpURL;
    bool smtpStartTLS = true; // required STARTTLS on smtp:// (off only for a sink on loopback)
    QString smtpUser;
    QString smtpPasswordFile;
    QString smtpFrom = QStringLiteral("Parlo <no-reply@localhost>");
    // Bounds of one mailing: connecting and the server's greeting, then the whole exchange.
    int smtpGreetingMs = 5000;
    int smtpTotalMs = 20000;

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
    // Completion requests waiting on the model at once; beyond it, 503 with a retry hint.
    int modelRequestsHeld = 32;

    // Bounds of sign-in by code. Past `codesPerEmailPerHour` codes in an hour an address gets
    // its next code only after a wait that doubles from a minute up to a quarter of an hour; the
    // code it already has stays good meanwhile.
    int codeValiditySeconds = 600;
    int codeTries = 5;
    int codesPerEmailPerHour = 5;
    int codesPerAddressPerHour = 30;
    // The key under which codes are hashed, kept out of the database; empty: "code-key" in the
    // data folder, made at first start. Services sharing one database name one file.
    QString codeKeyFile;

    // A session unused this long ends.
    int sessionIdleDays = 180;

    // Shared samples kept per account (oldest dropped beyond it).
    int samplesPerAccount = 5000;

    // Bounds of the HTTP layer.
    ServiceLimits limits;

    bool verbose = false;

    bool loopbackOnly() const { return listenAddress.isLoopback(); }
    bool tls() const { return !tlsCertificate.isEmpty(); }
    bool mailsCodes() const { return !smtpURL.isEmpty(); }
    // The code is handed back in the answer only by a service on loopback that does not mail.
    bool handsBackCodes() const { return loopbackOnly() && !mailsCodes(); }
    // A service that belongs to one user of this computer: only requests with the owner's proof
    // pass (OwnerGuard).
    bool ownerOnly() const { return handsBackCodes(); }
    bool postgres() const { return database.startsWith(QLatin1String("postgres")); }
    QString codeKeyPath() const;

    // The settings from the command line (without the program name); an error text on failure.
    static std::variant<ServiceConfig, QString> parse(const QStringList &arguments);
    static QString usage();
    // The data folder of the application's built-in service: "service" in $PARLO_DATA_DIR when
    // set, else in $XDG_DATA_HOME/Parlo (~/.local/share/Parlo/service).
    static QString defaultDataFolder();
    // The configuration file read by default from a data folder, and its largest size.
    static constexpr const char *configFileName = "parlo-service.conf";
    static constexpr qint64 configFileBytes = 64 * 1024;
    // The check of a complete configuration: empty when it may start.
    QString problem() const;

    // What the files named above hold (key files, password files, the TLS certificate and key),
    // read once at start like the configuration file: without blocking, a regular file of this
    // user, within a bound. parse() reads them; loadNamedFiles() does for a configuration made
    // otherwise, and says why one cannot be read.
    struct NamedFiles
    {
        bool loaded = false;
        QByteArray geminiKey;
        QByteArray openAIKey;
        QByteArray databasePassword;
        QByteArray smtpPassword;
        QByteArray tlsCertificate;
        QByteArray tlsKey;
    };
    NamedFiles files;
    QString loadNamedFiles();
};
