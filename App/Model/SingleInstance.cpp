#include "Model/SingleInstance.h"

#include "Support/Files.h"
#include "Support/Json.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString lockPath(const QString &folder)
{
    return folder + QStringLiteral("/instance.lock");
}

QString socketPath(const QString &folder)
{
    return folder + QStringLiteral("/instance.socket");
}

bool peerIsThisUser(const QLocalSocket &socket)
{
    struct ucred credentials
    { };
    socklen_t length = sizeof credentials;
    const int fd = int(socket.socketDescriptor());
    if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == getuid();
}

// Tries to take the lock file's flock and lets it go at once.
bool lockTaken(const QString &folder)
{
    const QByteArray path = QFile::encodeName(lockPath(folder));
    const int fd = ::open(path.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false; // no lock file: nobody ever ran here
    const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd); // releases the flock if it was ours
    return taken;
}

} // namespace

bool SingleInstance::heldByAnother(const QString &folder)
{
    return lockTaken(folder);
}

QString SingleInstance::defaultFolder()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(QString::fromLocal8Bit(runtime)))
        return QString::fromLocal8Bit(runtime) + QStringLiteral("/parlo");
    // Not the shared temporary folder: another user could make the folder there first. Only this
    // user can make one in the caches folder of their home.
    return QDir(Files::cachesFolder()).filePath(QStringLiteral("Parlo/instance"));
}

SingleInstance::SingleInstance(QString folder, QObject *parent)
    : QObject(parent), m_folder(std::move(folder))
{ }

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();
    if (m_lock >= 0)
        ::close(m_lock); // releases the flock
}

bool SingleInstance::prepareFolder()
{
    const QByteArray path = QFile::encodeName(m_folder);
    Files::ensureFolder(QFileInfo(m_folder).path());
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        m_failure = QStringLiteral("The folder %1 could not be made.").arg(m_folder);
        return false;
    }
    // The folder must be this user's own and closed to others, or another user could take the
    // socket's place.
    struct stat facts
    { };
    if (::lstat(path.constData(), &facts) != 0 || !S_ISDIR(facts.st_mode)
        || facts.st_uid != getuid()) {
        m_failure = QStringLiteral("The folder %1 does not belong to this user.").arg(m_folder);
        return false;
    }
    if ((facts.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0) {
        m_failure = QStringLiteral("The folder %1 is open to other users.").arg(m_folder);
        return false;
    }
    return true;
}

bool SingleInstance::acquire()
{
    if (m_server)
        return true;
    if (!prepareFolder())
        return false;
    const QByteArray lock = QFile::encodeName(lockPath(m_folder));
    m_lock = ::open(lock.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_lock < 0) {
        const int error = errno;
        m_failure = QStringLiteral("The lock file %1 could not be opened: %2.")
                        .arg(lockPath(m_folder), QString::fromLocal8Bit(std::strerror(error)));
        return false;
    }
    if (::flock(m_lock, LOCK_EX | LOCK_NB) != 0) {
        ::close(m_lock);
        m_lock = -1;
        return false;
    }
    // The lock is ours, so a socket file left there belongs to a process that has ended.
    QLocalServer::removeServer(socketPath(m_folder));
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(socketPath(m_folder)))
        m_failure = m_server->errorString(); // still the first instance; requests are lost
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
    return true;
}

void SingleInstance::accept()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        if (!peerIsThisUser(*socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // A peer that never finishes its request is dropped.
        QTimer::singleShot(timeoutMs, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        read(socket);
    }
}

void SingleInstance::read(QLocalSocket *socket)
{
    if (socket->bytesAvailable() > maximumRequestBytes) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    if (!socket->canReadLine())
        return;
    const QByteArray line = socket->readLine(maximumRequestBytes).trimmed();
    socket->write("ok\n");
    socket->flush();
    socket->disconnectFromServer();

    QStringList arguments;
    const Json request = Json::parse(line.toStdString(), nullptr, false);
    if (!request.is_array())
        return;
    for (const Json &argument : request) {
        if (!argument.is_string())
            return;
        arguments.append(QString::fromStdString(argument.get<std::string>()));
    }
    emit requested(arguments);
}

bool SingleInstance::forward(const QStringList &arguments)
{
    Json request = Json::array();
    for (const QString &argument : arguments)
        request.push_back(argument.toStdString());
    const QByteArray line = QByteArray::fromStdString(request.dump()) + '\n';
    if (line.size() > maximumRequestBytes)
        return false;

    QElapsedTimer waited;
    waited.start();
    // Worth waiting for only while the first still holds the lock and the limit is not reached.
    const auto firstStillThere
        = [&] { return waited.elapsed() < handOverLimitMs && lockTaken(m_folder); };
    QLocalSocket socket;
    // Between taking the lock and listening the first has no socket yet.
    for (;;) {
        socket.connectToServer(socketPath(m_folder));
        if (socket.waitForConnected(timeoutMs))
            break;
        socket.abort();
        if (!firstStillThere())
            return false;
        QThread::msleep(50);
    }
    socket.write(line);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    // The request waits in the socket until the first's event loop reads it.
    while (!socket.canReadLine()) {
        if (socket.waitForReadyRead(timeoutMs))
            continue;
        if (socket.state() != QLocalSocket::ConnectedState || !firstStillThere())
            return false;
    }
    return socket.readLine(16).trimmed() == "ok";
}
