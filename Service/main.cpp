// parlo-service: the account, sign-in, sync, samples and completion service of Parlo.

#include "HttpServer.h"
#include "ParloService.h"
#include "ServiceConfig.h"
#include "ServiceLogging.h"
#include "StdinKeyReader.h"
#include "StopSignals.h"

#include <QCoreApplication>
#include <QDir>
#include <QLockFile>
#include <QSaveFile>
#include <cstdio>
#include <memory>

namespace {

// Where the application finds its built-in service: the address in a file of the data folder
// (0700), readable by its owner alone. The port is the service's own choosing; the owner's proof
// tells the application that the service answering there is this one.
void writeAddressFile(const QString &folder, const QString &baseURL)
{
    QSaveFile file(folder + QStringLiteral("/service.address"));
    if (!file.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "parlo-service: cannot write the address file\n");
        return;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(baseURL.toUtf8() + '\n');
    if (!file.commit())
        std::fprintf(stderr, "parlo-service: cannot write the address file\n");
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("parlo-service"));
    const auto parsed = ServiceConfig::parse(app.arguments().mid(1));
    if (const QString *error = std::get_if<QString>(&parsed)) {
        if (!error->isEmpty())
            std::fprintf(stderr, "parlo-service: %s\n", error->toUtf8().constData());
        std::fprintf(error->isEmpty() ? stdout : stderr, "%s\n",
                     ServiceConfig::usage().toUtf8().constData());
        return error->isEmpty() ? 0 : 2;
    }
    const ServiceConfig config = std::get<ServiceConfig>(parsed);

    // One service per data folder (per user for the default one).
    if (!QDir().mkpath(config.dataFolder)) {
        qCCritical(lcService, "cannot make %s", config.dataFolder.toUtf8().constData());
        return 1;
    }
    QFile::setPermissions(config.dataFolder,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QLockFile lock(config.dataFolder + QStringLiteral("/parlo-service.lock"));
    lock.setStaleLockTime(0);
    if (!lock.tryLock(0)) {
        qCCritical(lcService, "another service already uses %s",
                   config.dataFolder.toUtf8().constData());
        return 3;
    }

    // Each connection takes a file; the connection limits stay below this.
    HttpServer::raiseOpenFilesLimit();
    ParloService service(config);
    if (const QString error = service.start(); !error.isEmpty()) {
        qCCritical(lcService, "%s", error.toUtf8().constData());
        return 1;
    }
    // On stdout, so that whoever started it with --port 0 learns the port.
    std::fprintf(stdout, "parlo-service: listening on %s\n",
                 service.baseURL().toUtf8().constData());
    std::fflush(stdout);
    if (config.ownerOnly())
        writeAddressFile(config.dataFolder, service.baseURL());
    std::unique_ptr<StdinKeyReader> keys;
    if (config.geminiKeyFromStdin)
        keys = std::make_unique<StdinKeyReader>(
            [&service](const QString &key) { service.setGeminiKey(key); });
    // Ends cleanly: no new connections, requests in flight answered, the database closed.
    const StopSignals stopSignals([&service](int) {
        qCInfo(lcService, "stopping");
        service.stop();
        QCoreApplication::quit();
    });
    if (!config.loopbackOnly() && !config.mailsCodes())
        qCWarning(lcService, "no --smtp-url: sign-in codes cannot be sent, so nobody can sign in");
    return app.exec();
}
