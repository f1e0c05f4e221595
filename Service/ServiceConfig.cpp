#include "ServiceConfig.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <map>

namespace {

const QStringList valueKeys = {
    QStringLiteral("listen"),          QStringLiteral("port"),
    QStringLiteral("data"),            QStringLiteral("database"),
    QStringLiteral("database-password-file"),
    QStringLiteral("tls-cert"),        QStringLiteral("tls-key"),
    QStringLiteral("smtp-url"),        QStringLiteral("smtp-starttls"),
    QStringLiteral("smtp-user"),       QStringLiteral("smtp-password-file"),
    QStringLiteral("smtp-from"),       QStringLiteral("gemini-key-file"),
    QStringLiteral("gemini-url"),      QStringLiteral("gemini-model"),
    QStringLiteral("openai-url"),      QStringLiteral("openai-model"),
    QStringLiteral("openai-key-file"), QStringLiteral("model-timeout"),
    QStringLiteral("samples-per-account"),
};

bool truth(const QString &text, bool &ok)
{
    const QString t = text.trimmed().toLower();
    ok = true;
    if (t == QLatin1String("1") || t == QLatin1String("true") || t == QLatin1String("yes")
        || t == QLatin1String("on"))
        return true;
    if (t == QLatin1String("0") || t == QLatin1String("false") || t == QLatin1String("no")
        || t == QLatin1String("off"))
        return false;
    ok = false;
    return false;
}

} // namespace

QString ServiceConfig::usage()
{
    return QStringLiteral(
        "usage: parlo-service [--config FILE] [--OPTION VALUE ...]\n"
        "  --listen ADDRESS          address to listen on (default 127.0.0.1; any other needs TLS)\n"
        "  --port N                  port (default %1)\n"
        "  --data FOLDER             data folder (default: the built-in service's,\n"
        "                            $PARLO_DATA_DIR/service or ~/.local/share/Parlo/service)\n"
        "  --database URL            sqlite (default), sqlite:/path/file.db or\n"
        "                            postgresql://user@host:port/database\n"
        "  --database-password-file FILE\n"
        "  --tls-cert FILE --tls-key FILE   PEM certificate chain and key\n"
        "  --smtp-url smtp://host:587 | smtps://host:465   mail sign-in codes\n"
        "  --smtp-starttls true|false  --smtp-user NAME  --smtp-password-file FILE\n"
        "  --smtp-from 'Parlo <no-reply@example.com>'\n"
        "  --gemini-key-file FILE [--gemini-model NAME] [--gemini-url URL]\n"
        "  --openai-url http://127.0.0.1:8080/v1 [--openai-model NAME] [--openai-key-file FILE]\n"
        "  --model-timeout SECONDS   bound of one formatting call (default 30)\n"
        "  --gemini-key-stdin        read the Gemini key from lines \"gemini-key KEY\" on stdin\n"
        "  --verbose                 log every request (never tokens, codes or bodies)\n"
        "The same keys may stand in an INI file (key = value) given with --config; without\n"
        "--config, parlo-service.conf in the data folder is read when it is there.")
        .arg(localPort);
}

QString ServiceConfig::defaultDataFolder()
{
    const QString chosen = qEnvironmentVariable("PARLO_DATA_DIR");
    const QString application = !chosen.isEmpty()
        ? chosen
        : QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
            + QStringLiteral("/Parlo");
    return application + QStringLiteral("/service");
}

std::variant<ServiceConfig, QString> ServiceConfig::parse(const QStringList &arguments)
{
    std::map<QString, QString> values;
    bool verbose = false;
    bool keyFromStdin = false;
    QString configFile;
    for (int i = 0; i < arguments.size(); ++i) {
        QString key = arguments[i];
        if (!key.startsWith(QLatin1String("--")))
            return QStringLiteral("unexpected argument \"%1\"").arg(key);
        key = key.mid(2);
        QString value;
        bool hasValue = false;
        if (const int equals = key.indexOf(QLatin1Char('=')); equals >= 0) {
            value = key.mid(equals + 1);
            key = key.left(equals);
            hasValue = true;
        }
        if (key == QLatin1String("verbose")) {
            verbose = true;
            continue;
        }
        if (key == QLatin1String("gemini-key-stdin")) {
            keyFromStdin = true;
            continue;
        }
        if (key == QLatin1String("help"))
            return QString();
        if (key != QLatin1String("config") && !valueKeys.contains(key))
            return QStringLiteral("unknown option --%1").arg(key);
        if (!hasValue) {
            if (i + 1 >= arguments.size())
                return QStringLiteral("--%1 needs a value").arg(key);
            value = arguments[++i];
        }
        if (key == QLatin1String("config"))
            configFile = value;
        else
            values[key] = value;
    }
    if (configFile.isEmpty()) {
        const auto data = values.find(QStringLiteral("data"));
        const QString folder = data != values.end() ? data->second : defaultDataFolder();
        const QString inFolder = folder + QLatin1Char('/') + QLatin1String(configFileName);
        if (QFileInfo::exists(inFolder))
            configFile = inFolder;
    }
    if (!configFile.isEmpty()) {
        if (!QFileInfo(configFile).isReadable())
            return QStringLiteral("cannot read the configuration file %1").arg(configFile);
        QSettings ini(configFile, QSettings::IniFormat);
        for (const QString &key : ini.allKeys()) {
            if (key == QLatin1String("verbose")) {
                bool ok = false;
                verbose = verbose || truth(ini.value(key).toString(), ok);
                continue;
            }
            if (!valueKeys.contains(key))
                return QStringLiteral("unknown key \"%1\" in %2").arg(key, configFile);
            values.emplace(key, ini.value(key).toString()); // the command line wins
        }
    }

    ServiceConfig config;
    config.verbose = verbose;
    config.geminiKeyFromStdin = keyFromStdin;
    for (const auto &[key, value] : values) {
        bool ok = true;
        if (key == QLatin1String("listen")) {
            if (value == QLatin1String("localhost"))
                config.listenAddress = QHostAddress::LocalHost;
            else if (!config.listenAddress.setAddress(value))
                return QStringLiteral("--listen: \"%1\" is not an address").arg(value);
        } else if (key == QLatin1String("port")) {
            const uint port = value.toUInt(&ok);
            if (!ok || port > 65535)
                return QStringLiteral("--port: \"%1\" is not a port").arg(value);
            config.port = quint16(port);
        } else if (key == QLatin1String("data")) {
            config.dataFolder = value;
        } else if (key == QLatin1String("database")) {
            config.database = value == QLatin1String("sqlite") ? QString() : value;
        } else if (key == QLatin1String("database-password-file")) {
            config.databasePasswordFile = value;
        } else if (key == QLatin1String("tls-cert")) {
            config.tlsCertificate = value;
        } else if (key == QLatin1String("tls-key")) {
            config.tlsKey = value;
        } else if (key == QLatin1String("smtp-url")) {
            config.smtpURL = value;
        } else if (key == QLatin1String("smtp-starttls")) {
            config.smtpStartTLS = truth(value, ok);
            if (!ok)
                return QStringLiteral("--smtp-starttls: say true or false");
        } else if (key == QLatin1String("smtp-user")) {
            config.smtpUser = value;
        } else if (key == QLatin1String("smtp-password-file")) {
            config.smtpPasswordFile = value;
        } else if (key == QLatin1String("smtp-from")) {
            config.smtpFrom = value;
        } else if (key == QLatin1String("gemini-key-file")) {
            config.geminiKeyFile = value;
        } else if (key == QLatin1String("gemini-url")) {
            config.geminiURL = value;
        } else if (key == QLatin1String("gemini-model")) {
            config.geminiModel = value;
        } else if (key == QLatin1String("openai-url")) {
            config.openAIURL = value;
        } else if (key == QLatin1String("openai-model")) {
            config.openAIModel = value;
        } else if (key == QLatin1String("openai-key-file")) {
            config.openAIKeyFile = value;
        } else if (key == QLatin1String("model-timeout")) {
            const double seconds = value.toDouble(&ok);
            if (!ok || seconds <= 0 || seconds > 600)
                return QStringLiteral("--model-timeout: seconds between 0 and 600");
            config.modelTimeoutMs = int(seconds * 1000);
        } else if (key == QLatin1String("samples-per-account")) {
            config.samplesPerAccount = value.toInt(&ok);
            if (!ok || config.samplesPerAccount < 0)
                return QStringLiteral("--samples-per-account: a whole number");
        }
    }
    if (config.dataFolder.isEmpty())
        config.dataFolder = defaultDataFolder();
    if (const QString problem = config.problem(); !problem.isEmpty())
        return problem;
    return config;
}

QString ServiceConfig::problem() const
{
    if (!loopbackOnly() && (tlsCertificate.isEmpty() || tlsKey.isEmpty()))
        return QStringLiteral("listening on %1 needs --tls-cert and --tls-key: session tokens "
                              "travel only over https or on this computer")
            .arg(listenAddress.toString());
    if (!smtpURL.isEmpty() && !smtpURL.startsWith(QLatin1String("smtp://"))
        && !smtpURL.startsWith(QLatin1String("smtps://")))
        return QStringLiteral("--smtp-url must start with smtp:// or smtps://");
    if (!geminiKeyFile.isEmpty() && !openAIURL.isEmpty())
        return QStringLiteral("name one language model: --gemini-key-file or --openai-url");
    if (!database.isEmpty() && !postgres() && !database.startsWith(QLatin1String("sqlite:")))
        return QStringLiteral("--database: sqlite, sqlite:/path or postgresql://…");
    return {};
}
