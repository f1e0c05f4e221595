#include "Shell/SingleInstance.h"

#include <QDataStream>
#include <QDir>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int answerTimeoutMs = 3000;
constexpr qint64 maximumMessageBytes = 64 * 1024;
const QByteArray accepted = QByteArrayLiteral("ok");

// A message: the argument count, then each argument as its UTF-8 length and bytes (32-bit
// big-endian numbers).
QByteArray encode(const QStringList &arguments)
{
    QByteArray data;
    QDataStream stream(&data, QIODevice::WriteOnly);
    stream << quint32(arguments.size());
    for (const QString &argument : arguments) {
        const QByteArray bytes = argument.toUtf8();
        stream.writeBytes(bytes.constData(), uint(bytes.size()));
    }
    return data;
}

enum class Decoded { complete, incomplete, invalid };

// Counts and lengths are checked against what arrived before anything is allocated.
Decoded decode(const QByteArray &data, QStringList &arguments)
{
    QDataStream stream(data);
    quint32 count = 0;
    stream >> count;
    if (stream.status() != QDataStream::Ok)
        return Decoded::incomplete;
    if (count > maximumMessageBytes / 4)
        return Decoded::invalid;
    arguments.clear();
    for (quint32 i = 0; i < count; ++i) {
        quint32 length = 0;
        stream >> length;
        if (stream.status() != QDataStream::Ok)
            return Decoded::incomplete;
        if (length > maximumMessageBytes)
            return Decoded::invalid;
        if (stream.device()->bytesAvailable() < qint64(length))
            return Decoded::incomplete;
        arguments << QString::fromUtf8(stream.device()->read(length));
    }
    return stream.atEnd() ? Decoded::complete : Decoded::invalid;
}

// Only a process of this user may hand us arguments; the socket's mode already says so, and the
// peer's credentials are checked in case the folder is shared.
bool peerIsThisUser(const QLocalSocket &socket)
{
    ucred credentials {};
    socklen_t size = sizeof credentials;
    if (getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &size)
        != 0)
        return false;
    return credentials.uid == getuid();
}

} // namespace

QString SingleInstance::socketPath()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists())
        return runtime + QStringLiteral("/parlo.socket");
    return QDir::tempPath() + QStringLiteral("/parlo-%1.socket").arg(getuid());
}

SingleInstance::SingleInstance(QString path, QObject *parent)
    : QObject(parent), m_path(std::move(path))
{ }

SingleInstance::~SingleInstance() = default;

bool SingleInstance::forwardOrListen(const QStringList &arguments)
{
    // Two launches at once must not both decide to be the running one.
    QLockFile lock(m_path + QStringLiteral(".lock"));
    lock.tryLock(answerTimeoutMs);
    if (forward(arguments))
        return true;
    // Nobody answered: a socket left behind by a crash is stale.
    QLocalServer::removeServer(m_path);
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server.get(), &QLocalServer::newConnection, this, &SingleInstance::accept);
    m_server->listen(m_path);
    return false;
}

bool SingleInstance::forward(const QStringList &arguments) const
{
    QLocalSocket socket;
    socket.connectToServer(m_path);
    if (!socket.waitForConnected(answerTimeoutMs))
        return false;
    socket.write(encode(arguments));
    if (!socket.waitForBytesWritten(answerTimeoutMs))
        return false;
    while (socket.bytesAvailable() < accepted.size()) {
        if (!socket.waitForReadyRead(answerTimeoutMs))
            return false;
    }
    return socket.read(accepted.size()) == accepted;
}

void SingleInstance::accept()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsThisUser(*socket)) {
            socket->abort();
            continue;
        }
        // A client that never finishes its message is dropped.
        QTimer::singleShot(answerTimeoutMs, socket, [socket] { socket->abort(); });
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
            *buffer += socket->readAll();
            if (buffer->size() > maximumMessageBytes) {
                socket->abort();
                return;
            }
            QStringList arguments;
            switch (decode(*buffer, arguments)) {
            case Decoded::incomplete:
                return;
            case Decoded::invalid:
                socket->abort();
                return;
            case Decoded::complete:
                break;
            }
            socket->write(accepted);
            socket->flush();
            socket->disconnectFromServer();
            emit launchedAgain(arguments);
        });
    }
}
