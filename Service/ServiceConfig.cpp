/*
 * Builds the service's settings from the command line and an optional INI file, and refuses
 * anything unknown, repeated, out of range or contradictory with one sentence. parse() runs the
 * steps in a fixed order: commandLine() collects raw texts, addConfigFile() adds those of the
 * file, apply() converts each into a field, defaults are filled in, problem() checks the fields
 * against each other, and loadNamedFiles() reads the key, password and certificate files last.
 * Errors travel as a QString, either inside a variant or on its own, where empty means success.
 */
#include "ServiceConfig.h"

#include "Shared/SafeFile.h"
#include "Shared/ServiceSocket.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>
#include <map>
#include <set>
#include <vector>

namespace {

// The options that take a value, apart from --config and the limits. Both the command line and the
// file are checked against this list. A key added here also needs an entry in textKeys or a branch
// in apply(), which otherwise accepts it and does nothing.
const QStringList valueKeys = {
    QStringLiteral("listen"),
    QStringLiteral("port"),
    QStringLiteral("data"),
    QStringLiteral("database"),
    QStringLiteral("database-password-file"),
    QStringLiteral("tls-cert"),
    QStringLiteral("tls-key"),
    QStringLiteral("smtp-url"),
    QStringLiteral("smtp-starttls"),
    QStringLiteral("smtp-user"),
    QStringLiteral("smtp-password-file"),
    QStringLiteral("smtp-from"),
    QStringLiteral("gemini-key-file"),
    QStringLiteral("gemini-url"),
    QStringLiteral("gemini-model"),
    QStringLiteral("openai-url"),
    QStringLiteral("openai-model"),
    QStringLiteral("openai-key-file"),
    QStringLiteral("model-timeout"),
    QStringLiteral("samples-per-account"),
    QStringLiteral("code-key-file"),
    QStringLiteral("model-requests"),
    QStringLiteral("socket"),
};

// The HTTP layer's bounds: option, lowest and highest value, and the field it sets.
struct LimitKey
{
    const char *key;
    qint64 lowest;
    qint64 highest;
    // A row sets exactly one of these two pointers, according to the field's type; apply() takes
    // `number` whenever `bytes` is null.
    qint64 ServiceLimits::*bytes = nullptr;
    int ServiceLimits::*number = nullptr;
};

// Rows for an int field pass nullptr for `bytes` first. Their highest values must fit an int,
// because apply() narrows the number after the range check.
const LimitKey limitKeys[] = {
    {"max-sync-body", 1024, qint64(1) << 30, &ServiceLimits::syncBodyBytes},
    {"max-completion-body", 1024, qint64(1) << 30, &ServiceLimits::completionBodyBytes},
    {"max-samples-body", 1024, qint64(1) << 30, &ServiceLimits::samplesBodyBytes},
    {"max-other-body", 1024, qint64(1) << 30, &ServiceLimits::otherBodyBytes},
    {"max-head", 4096, 1024 * 1024, nullptr, &ServiceLimits::headBytes},
    {"max-headers", 8, 10000, nullptr, &ServiceLimits::headers},
    {"idle-timeout", 1, 3600, nullptr, &ServiceLimits::idleSeconds},
    {"request-timeout", 1, 3600, nullptr, &ServiceLimits::requestSeconds},
    {"max-connections-per-address", 1, 1000000, nullptr, &ServiceLimits::connectionsPerAddress},
    {"max-connections", 1, 1000000, nullptr, &ServiceLimits::connections},
    {"max-held-bytes", 16 * 1024 * 1024, qint64(1) << 40, &ServiceLimits::heldBytes},
    {"http-threads", 1, 64, nullptr, &ServiceLimits::threads},
    {"drain-timeout", 0, 600, nullptr, &ServiceLimits::drainSeconds},
};

const LimitKey *limitKey(const QString &key)
{
    // The result points into the static table, so it stays valid; null means that the key is no
    // limit.
    for (const LimitKey &limit : limitKeys)
        if (key == QLatin1String(limit.key))
            return &limit;
    return nullptr;
}

// Plain SMTP may only stay on this computer.
bool loopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // Names are not looked up: apart from "localhost", only a literal loopback address counts, and
    // a host name leaves the address null.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool truth(const QString &text, bool &ok)
{
    // Case and surrounding blanks do not matter. An unknown word also returns false, so callers
    // must look at `ok` before they use the result.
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

// The settings of an INI file ("key = value", comments after ";" or "#", an optional [General]
// heading); an error sentence naming the file and line otherwise.
std::variant<std::vector<std::pair<QString, QString>>, QString> iniSettings(const QByteArray &text,
                                                                            const QString &file)
{
    std::vector<std::pair<QString, QString>> settings;
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype number = 0; number < lines.size(); ++number) {
        // Trimming also removes the CR of a file with CRLF line ends. Comments are recognised only
        // at the start of a line, so a "#" within a value stays part of it.
        const QString line = QString::fromUtf8(lines[number]).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';'))
            || line.startsWith(QLatin1Char('#')))
            continue;
        // The one heading allowed changes nothing; keys before and after it are treated alike.
        if (line.startsWith(QLatin1Char('['))) {
            if (line.compare(QLatin1String("[General]"), Qt::CaseInsensitive) != 0)
                return QStringLiteral("line %1 of the configuration file %2: only keys, no "
                                      "section %3")
                    .arg(number + 1)
                    .arg(file, line);
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0)
            return QStringLiteral("line %1 of the configuration file %2 is not \"key = value\"")
                .arg(number + 1)
                .arg(file);
        // Blanks are trimmed before the quotes come off, so quoting a value keeps the blanks
        // inside it. One pair is removed, and the size test stops a single quote character from
        // counting as both.
        QString value = line.mid(equals + 1).trimmed();
        if (value.size() >= 2 && value.startsWith(QLatin1Char('"'))
            && value.endsWith(QLatin1Char('"')))
            value = value.mid(1, value.size() - 2);
        // Repeated keys are kept in the list, so that addConfigFile() can see and refuse them.
        settings.emplace_back(line.left(equals).trimmed(), value);
    }
    return settings;
}

} // namespace

QString ServiceConfig::usage()
{
    // A default-made ServiceLimits supplies the numbers, so the help text follows the real
    // defaults.
    const ServiceLimits limits;
    const QString text = QStringLiteral(
        "usage: parlo-service [--config FILE] [--OPTION VALUE ...]\n"
        "  --listen ADDRESS          address to listen on (default 127.0.0.1; any other needs "
        "TLS)\n"
        "  --port N                  port (default %1; 0: any free port, reported at start)\n"
        "  --socket PATH             Unix socket of a service of this user alone (default, when\n"
        "                            neither --listen nor --port is given and codes are not\n"
        "                            mailed: $XDG_RUNTIME_DIR/parlo/service-….sock)\n"
        "  --data FOLDER             data folder (default: the built-in service's,\n"
        "                            $PARLO_DATA_DIR/service or ~/.local/share/Parlo/service)\n"
        "  --database URL            sqlite (default), sqlite:/path/file.db or\n"
        "                            postgresql://user@host:port/database\n"
        "  --database-password-file FILE\n"
        "  --tls-cert FILE --tls-key FILE   PEM certificate chain and key (https on any address)\n"
        "  --smtp-url smtp://host:587 | smtps://host:465   mail sign-in codes\n"
        "  --smtp-starttls true|false  (false only for a mail server on this computer)\n"
        "  --smtp-user NAME  --smtp-password-file FILE\n"
        "  --smtp-from 'Parlo <no-reply@example.com>'\n"
        "  --gemini-key-file FILE [--gemini-model NAME] [--gemini-url URL]\n"
        "  --openai-url http://127.0.0.1:8080/v1 [--openai-model NAME] [--openai-key-file FILE]\n"
        "  --model-timeout SECONDS   bound of one formatting call (default 30)\n"
        "  --model-requests N        formatting calls waiting on the model at once (default 32)\n"
        "  --code-key-file FILE      key of the stored sign-in codes (default DATA/code-key, made\n"
        "                            at first start; services sharing a database share it)\n"
        "  --gemini-key-stdin        read the Gemini key from lines \"gemini-key KEY\" on stdin\n"
        "  --verbose                 log every request (never tokens, codes or bodies)\n"
        "Limits of the HTTP layer (bytes, seconds or counts):\n"
        "  --max-sync-body N         body of PUT v1/sync (default %2)\n"
        "  --max-completion-body N   body of POST v1/complete (default %3)\n"
        "  --max-samples-body N      body of POST v1/samples (default %4)\n"
        "  --max-other-body N        body of any other request (default %5)\n"
        "  --max-head N              request line and headers together (default %6)\n"
        "  --max-headers N           headers of one request (default %7)\n"
        "  --idle-timeout S          close a connection idle this long; a request head must\n"
        "                            arrive within it (default %8)\n"
        "  --request-timeout S       a whole request must arrive within (default %9)\n"
        "  --max-connections-per-address N  (default %10)\n"
        "  --max-connections N       in all, kept below the open-files limit (default %11)\n"
        "  --max-held-bytes N        request bodies and answers in memory at once (default %12)\n"
        "  --http-threads N          threads reading requests and writing answers (default %13)\n"
        "  --drain-timeout S         on SIGTERM, time to finish requests in flight (default %14)\n"
        "The same keys may stand in an INI file (key = value) given with --config; without\n"
        "--config, parlo-service.conf in the data folder is read when it is there.");
    // Each arg() call fills the lowest-numbered marker left, so the calls must stay in the order
    // of %1 to %14. A new limit in the middle of the text means renumbering the later markers.
    return text.arg(localPort)
        .arg(limits.syncBodyBytes)
        .arg(limits.completionBodyBytes)
        .arg(limits.samplesBodyBytes)
        .arg(limits.otherBodyBytes)
        .arg(limits.headBytes)
        .arg(limits.headers)
        .arg(limits.idleSeconds)
        .arg(limits.requestSeconds)
        .arg(limits.connectionsPerAddress)
        .arg(limits.connections)
        .arg(limits.heldBytes)
        .arg(limits.threads)
        .arg(limits.drainSeconds);
}

QString ServiceConfig::defaultDataFolder()
{
    // A variable that is set but empty counts as not set. With PARLO_DATA_DIR=/srv/p the result is
    // /srv/p/service.
    const QString chosen = qEnvironmentVariable("PARLO_DATA_DIR");
    const QString application = !chosen.isEmpty()
        ? chosen
        : QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
            + QStringLiteral("/Parlo");
    return application + QStringLiteral("/service");
}

namespace {

// What the command line and the configuration file say, before any of it is checked.
struct Settings
{
    // Raw texts from both sources; apply() is the first to judge the values. A key stands here
    // once, since both sources refuse a repeated one.
    std::map<QString, QString> values; // by key without "--"
    bool verbose = false;
    bool keyFromStdin = false;
    QString configFile; // named with --config; empty: none named
};

// The settings of the command line; an error sentence, or an empty text for --help.
std::variant<Settings, QString> commandLine(const QStringList &arguments)
{
    Settings settings;
    for (int i = 0; i < arguments.size(); ++i) {
        QString key = arguments[i];
        if (!key.startsWith(QLatin1String("--")))
            return QStringLiteral("unexpected argument \"%1\"").arg(key);
        key = key.mid(2);
        QString value;
        bool hasValue = false;
        // Accepts "--port=8080" as well as "--port 8080". The split is at the first "=", so the
        // value may hold further ones.
        if (const int equals = key.indexOf(QLatin1Char('=')); equals >= 0) {
            value = key.mid(equals + 1);
            key = key.left(equals);
            hasValue = true;
        }
        if (key == QLatin1String("verbose") || key == QLatin1String("gemini-key-stdin")) {
            // Binding a reference to the chosen field lets both switches share the check for being
            // given twice.
            bool &flag = key == QLatin1String("verbose") ? settings.verbose : settings.keyFromStdin;
            if (flag)
                return QStringLiteral("--%1 is given twice").arg(key);
            flag = true;
            continue;
        }
        // Ends the parsing at once: a mistake before --help is still reported, one after it is not
        // seen.
        if (key == QLatin1String("help"))
            return QString();
        // The key is checked before its value is fetched, so a misspelt last option is called
        // unknown rather than said to lack a value.
        if (key != QLatin1String("config") && !valueKeys.contains(key) && !limitKey(key))
            return QStringLiteral("unknown option --%1").arg(key);
        if (!hasValue) {
            if (i + 1 >= arguments.size())
                return QStringLiteral("--%1 needs a value").arg(key);
            // Advancing `i` uses up the next argument, so the loop does not take it for an option.
            value = arguments[++i];
        }
        // Given twice, one of them would be dropped without a word.
        if ((key == QLatin1String("config") && !settings.configFile.isEmpty())
            || settings.values.count(key) != 0)
            return QStringLiteral("--%1 is given twice").arg(key);
        if (key == QLatin1String("config"))
            settings.configFile = value;
        else
            settings.values[key] = value;
    }
    return settings;
}

// A key given on the command line and again in the configuration file: neither is taken over
// the other without a word.
QString givenTwice(const QString &key, const QString &file)
{
    return QStringLiteral("--%1 is given on the command line and again in the configuration file "
                          "%2: give it in one place")
        .arg(key, file);
}

// Adds the settings of the configuration file, none of which the command line may give: the file
// --config named, else parlo-service.conf in the data folder when it is there. An error sentence
// naming the file when it cannot be read or holds what the service does not take.
QString addConfigFile(Settings &settings)
{
    // Remembered because a named file and the default one differ twice below: a named file must
    // exist, and it may be a link.
    const bool named = !settings.configFile.isEmpty();
    QString file = settings.configFile;
    if (!named) {
        const auto data = settings.values.find(QStringLiteral("data"));
        // Only the command line's "data" can steer this search. A "data" key inside the file is
        // read too late for that and only sets the data folder.
        const QString folder
            = data != settings.values.end() ? data->second : ServiceConfig::defaultDataFolder();
        file = folder + QLatin1Char('/') + QLatin1String(ServiceConfig::configFileName);
    }
    // Read without blocking and within bounds: a pipe, a folder, a link loop or a huge file at
    // its place stops the service with a sentence, never a hang.
    const SafeFile::Read read
        = SafeFile::read(file, QStringLiteral("the configuration file"),
                         {ServiceConfig::configFileBytes, named, SafeFile::Holder::user});
    // A missing default file is normal and leaves the settings as they are. If it exists but
    // cannot be read, that is an error, so its settings are not skipped unnoticed.
    if (!read.ok())
        return named || !read.missing ? read.error : QString();
    auto lines = iniSettings(read.data, file);
    if (const QString *error = std::get_if<QString>(&lines))
        return *error;
    // Keeps the keys of this file apart from those in settings.values, so a repeat inside the file
    // gets a different sentence from a clash with the command line.
    std::set<QString> seen;
    for (const auto &[key, value] : std::get<0>(lines)) {
        if (!seen.insert(key).second)
            return QStringLiteral("\"%1\" is given twice in the configuration file %2")
                .arg(key, file);
        if (key == QLatin1String("verbose")) {
            bool ok = false;
            const bool on = truth(value, ok);
            if (!ok)
                return QStringLiteral("verbose in the configuration file %1: say true or "
                                      "false, not \"%2\"")
                    .arg(file, value);
            // A key passes `seen` only once, so a flag already set here must come from the command
            // line. Even "verbose = false" is refused then.
            if (settings.verbose)
                return givenTwice(key, file);
            settings.verbose = on;
            continue;
        }
        // "config" and "gemini-key-stdin" belong to the command line alone and are reported as
        // unknown here.
        if (key == QLatin1String("gemini-key-stdin") || key == QLatin1String("config")
            || (!valueKeys.contains(key) && !limitKey(key)))
            return QStringLiteral("unknown key \"%1\" in the configuration file %2").arg(key, file);
        // emplace() leaves an existing entry untouched and reports it, which is how a key also
        // given on the command line is noticed.
        if (!settings.values.emplace(key, value).second)
            return givenTwice(key, file);
    }
    return {};
}

// Keys whose value is taken as it stands, and the field each sets.
const std::pair<const char *, QString ServiceConfig::*> textKeys[] = {
    {"data", &ServiceConfig::dataFolder},
    {"database-password-file", &ServiceConfig::databasePasswordFile},
    {"tls-cert", &ServiceConfig::tlsCertificate},
    {"tls-key", &ServiceConfig::tlsKey},
    {"smtp-url", &ServiceConfig::smtpURL},
    {"smtp-user", &ServiceConfig::smtpUser},
    {"smtp-password-file", &ServiceConfig::smtpPasswordFile},
    {"smtp-from", &ServiceConfig::smtpFrom},
    {"gemini-key-file", &ServiceConfig::geminiKeyFile},
    {"gemini-url", &ServiceConfig::geminiURL},
    {"gemini-model", &ServiceConfig::geminiModel},
    {"openai-url", &ServiceConfig::openAIURL},
    {"openai-model", &ServiceConfig::openAIModel},
    {"openai-key-file", &ServiceConfig::openAIKeyFile},
    {"code-key-file", &ServiceConfig::codeKeyFile},
};

// Sets what `key` stands for in `config`; an error sentence when the value is not one it takes.
QString apply(ServiceConfig &config, const QString &key, const QString &value)
{
    // Sentences name the key with "--" even when the value came from the configuration file.
    bool ok = true;
    if (const LimitKey *limit = limitKey(key)) {
        // `ok` is also false for a number too large for a qint64, so the range test works on a
        // real value. For example, --max-head takes 4096 to 1048576.
        const qint64 number = value.trimmed().toLongLong(&ok);
        if (!ok || number < limit->lowest || number > limit->highest)
            return QStringLiteral("--%1: a whole number from %2 to %3")
                .arg(key)
                .arg(limit->lowest)
                .arg(limit->highest);
        if (limit->bytes)
            config.limits.*limit->bytes = number;
        else
            config.limits.*limit->number = int(number);
        return {};
    }
    for (const auto &[name, field] : textKeys)
        if (key == QLatin1String(name)) {
            // No check is made here; problem() looks at some of these texts later, and
            // loadNamedFiles() opens the files they name.
            config.*field = value;
            return {};
        }
    if (key == QLatin1String("listen")) {
        // "localhost" becomes the IPv4 loopback address without a lookup, since setAddress() takes
        // only literal addresses.
        if (value == QLatin1String("localhost"))
            config.listenAddress = QHostAddress::LocalHost;
        else if (!config.listenAddress.setAddress(value))
            return QStringLiteral("--listen: \"%1\" is not an address").arg(value);
        // An IPv4 address written in IPv6 form (::ffff:a.b.c.d) is that IPv4 address.
        bool mapped = false;
        const quint32 ipv4 = config.listenAddress.toIPv4Address(&mapped);
        if (mapped && value.trimmed().startsWith(QLatin1String("::ffff:"), Qt::CaseInsensitive))
            config.listenAddress = QHostAddress(ipv4);
    } else if (key == QLatin1String("port")) {
        // toUInt() refuses a minus sign, so only the upper end needs a test before the narrowing
        // to 16 bits. Port 0 is accepted.
        const uint port = value.toUInt(&ok);
        if (!ok || port > 65535)
            return QStringLiteral("--port: \"%1\" is not a port").arg(value);
        config.port = quint16(port);
    } else if (key == QLatin1String("socket")) {
        if (!value.startsWith(QLatin1Char('/')))
            return QStringLiteral("--socket: \"%1\" is not an absolute path").arg(value);
        config.socketPath = value;
    } else if (key == QLatin1String("database")) {
        // The bare word "sqlite" is stored as an empty text, the same as when the option is not
        // given, and problem() lets an empty value pass.
        config.database = value == QLatin1String("sqlite") ? QString() : value;
    } else if (key == QLatin1String("smtp-starttls")) {
        config.smtpStartTLS = truth(value, ok);
        if (!ok)
            return QStringLiteral("--smtp-starttls: say true or false");
    } else if (key == QLatin1String("model-timeout")) {
        // Fractions are allowed: "2.5" is stored as 2500 ms. The upper bound of 600 seconds gives
        // 600000, well within an int.
        const double seconds = value.toDouble(&ok);
        if (!ok || seconds <= 0 || seconds > 600)
            return QStringLiteral("--model-timeout: seconds between 0 and 600");
        config.modelTimeoutMs = int(seconds * 1000);
    } else if (key == QLatin1String("model-requests")) {
        // The field is written before the check. That does no harm, because parse() drops the
        // whole configuration when a sentence comes back.
        config.modelRequestsHeld = value.toInt(&ok);
        if (!ok || config.modelRequestsHeld < 1)
            return QStringLiteral("--model-requests: a whole number of at least 1");
    } else if (key == QLatin1String("samples-per-account")) {
        // Unlike --model-requests, 0 is accepted here.
        config.samplesPerAccount = value.toInt(&ok);
        if (!ok || config.samplesPerAccount < 0)
            return QStringLiteral("--samples-per-account: a whole number");
    }
    // A key that matches no branch ends here without complaint, so apply() relies on its callers
    // having refused unknown keys.
    return {};
}

} // namespace

std::variant<ServiceConfig, QString> ServiceConfig::parse(const QStringList &arguments)
{
    // An empty QString for --help takes the same way out as an error, so the caller must tell the
    // two apart by whether the text is empty.
    auto given = commandLine(arguments);
    if (const QString *error = std::get_if<QString>(&given))
        return *error;
    Settings &settings = std::get<Settings>(given);
    // Works on the same Settings object, so from here on it no longer matters which source a value
    // came from.
    if (const QString error = addConfigFile(settings); !error.isEmpty())
        return error;

    ServiceConfig config;
    config.verbose = settings.verbose;
    config.geminiKeyFromStdin = settings.keyFromStdin;
    // The map is walked in key order, not in the order given. With two bad values, the sentence is
    // about the key that sorts first, such as "port" before "socket".
    for (const auto &[key, value] : settings.values)
        if (const QString error = apply(config, key, value); !error.isEmpty())
            return error;
    // Must come before the default socket path, which is derived from the data folder. An empty
    // "data" value also ends up with the default folder.
    if (config.dataFolder.isEmpty())
        config.dataFolder = defaultDataFolder();
    // A service of one user listens on a socket of that user's alone, unless an address was
    // asked for.
    if (config.socketPath.isEmpty() && config.ownerOnly()
        && !settings.values.count(QStringLiteral("listen"))
        && !settings.values.count(QStringLiteral("port")))
        config.socketPath = ServiceSocket::path(config.dataFolder);
    // Runs after the defaults are filled in, so it judges the configuration that will be used, and
    // before any named file is opened.
    if (const QString problem = config.problem(); !problem.isEmpty())
        return problem;
    if (const QString problem = config.loadNamedFiles(); !problem.isEmpty())
        return problem;
    return config;
}

QString ServiceConfig::loadNamedFiles()
{
    // After a first success the contents are kept, and later calls do not open the files again.
    if (files.loaded)
        return {};
    // Holds references into this object: `path` is read from, and `into` receives the bytes
    // directly. The table must not outlive the call.
    struct Named
    {
        const QString &path;
        QByteArray &into;
        const char *what;
        qint64 maximumBytes;
    };
    // Keys and passwords are short, so a far larger file named by mistake is refused instead of
    // being loaded. Certificate chains and TLS keys get larger bounds of their own.
    constexpr qint64 secretBytes = 4096;
    const Named named[] = {
        {geminiKeyFile, files.geminiKey, "the Gemini key file", secretBytes},
        {openAIKeyFile, files.openAIKey, "the OpenAI key file", secretBytes},
        {databasePasswordFile, files.databasePassword, "the database password file", secretBytes},
        {smtpPasswordFile, files.smtpPassword, "the SMTP password file", secretBytes},
        {tlsCertificate, files.tlsCertificate, "the TLS certificate", 1024 * 1024},
        {tlsKey, files.tlsKey, "the TLS key", 64 * 1024},
    };
    for (const Named &file : named) {
        // An option that was not given leaves its content empty, without an error.
        if (file.path.isEmpty())
            continue;
        // Named by the user, so a link is followed.
        const SafeFile::Read read
            = SafeFile::read(file.path, QString::fromLatin1(file.what),
                             {file.maximumBytes, true, SafeFile::Holder::user});
        if (!read.ok())
            return read.error;
        // The bytes are stored as read, including a line end after the key or password.
        file.into = read.data;
    }
    // Set only after the whole table went through. After a failure it stays false, though files
    // read earlier in the loop have already been stored.
    files.loaded = true;
    return {};
}

QString ServiceConfig::codeKeyPath() const
{
    // Gives only the path; the file is not among those loadNamedFiles() reads. The default depends
    // on dataFolder, so that must be set first.
    return codeKeyFile.isEmpty() ? dataFolder + QStringLiteral("/code-key") : codeKeyFile;
}

QString ServiceConfig::problem() const
{
    // Looks only at the fields and returns the first conflict found. Any address beyond loopback
    // needs both TLS files.
    if (!loopbackOnly() && (tlsCertificate.isEmpty() || tlsKey.isEmpty()))
        return QStringLiteral("listening on %1 needs --tls-cert and --tls-key: session tokens "
                              "travel only over https or on this computer")
            .arg(listenAddress.toString());
    // Beyond loopback the test above already asked for both, so this one catches a loopback
    // service given only one half of the pair.
    if (tlsCertificate.isEmpty() != tlsKey.isEmpty())
        return QStringLiteral("--tls-cert and --tls-key go together");
    if (!smtpURL.isEmpty() && !smtpURL.startsWith(QLatin1String("smtp://"))
        && !smtpURL.startsWith(QLatin1String("smtps://")))
        return QStringLiteral("--smtp-url must start with smtp:// or smtps://");
    if (smtpURL.startsWith(QLatin1String("smtp://")) && !smtpStartTLS
        && !loopbackHost(QUrl(smtpURL).host()))
        return QStringLiteral("--smtp-starttls false is only for a mail server on this computer: "
                              "codes would cross the network in plain text");
    if (!geminiKeyFile.isEmpty() && !openAIURL.isEmpty())
        return QStringLiteral("name one language model: --gemini-key-file or --openai-url");
    // Only a path the user gave can fail here, because parse() fills in the default socket path
    // only when ownerOnly() holds.
    if (!socketPath.isEmpty() && !ownerOnly())
        return QStringLiteral("--socket serves one user of this computer: it goes with neither "
                              "--smtp-url nor an address other than loopback");
    // An empty value stands for the default sqlite database; anything else must be a PostgreSQL
    // address or begin with "sqlite:".
    if (!database.isEmpty() && !postgres() && !database.startsWith(QLatin1String("sqlite:")))
        return QStringLiteral("--database: sqlite, sqlite:/path or postgresql://…");
    return {};
}
