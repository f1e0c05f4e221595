// Keeps a network session past its application object with a request still waiting, then prints
// "ended" when the session's connection thread had ended by then and "running" when it had not
// (it would then turn its event loop while the process takes the application object apart).
// With "plain" the session is a bare QNetworkAccessManager.
#include "Support/NetworkSession.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QNetworkReply>
#include <QTcpServer>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

namespace {

// Qt names the thread after its object, cut to the system's fifteen characters.
bool connectionThreadRuns()
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks.filePath(task + QStringLiteral("/comm")));
        if (name.open(QIODevice::ReadOnly) && name.readAll().startsWith("QNetworkAccessM"))
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    const bool plain = argc > 1 && qstrcmp(argv[1], "plain") == 0;
    // Made before the application object and never destroyed: it accepts and never answers.
    auto *silent = new QTcpServer;
    std::shared_ptr<QNetworkAccessManager> kept;
    {
        QCoreApplication app(argc, argv);
        if (!silent->listen(QHostAddress::LocalHost))
            return 2;
        kept = plain ? std::make_shared<QNetworkAccessManager>() : NetworkSession::make();
        kept->get(QNetworkRequest(
            QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(silent->serverPort()))));
        QEventLoop connected;
        QObject::connect(silent, &QTcpServer::newConnection, &connected, &QEventLoop::quit);
        QTimer::singleShot(10000, &connected, [&connected] { connected.exit(1); });
        if (connected.exec() != 0 || !connectionThreadRuns())
            return 3;
    }
    // A thread that was told to end may linger a moment after its last event.
    for (int i = 0; i < 200 && connectionThreadRuns(); ++i)
        QThread::msleep(10);
    std::puts(connectionThreadRuns() ? "running" : "ended");
    std::fflush(stdout);
    // The session stays: its destruction without an application object is not what is shown.
    std::_Exit(0);
}
