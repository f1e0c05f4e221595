// Raw connections to the service, by address or socket, that send and read bytes exactly as the
// test gives them.
#include "ServiceTesting.h"

#include <QDeadlineTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace ServiceTesting {

// Connects to the loopback address without blocking, waiting 15 s at most. `m_fd` is assigned only
// when the connection stands, so after an early return the other methods see no socket from here.
RawConnection::RawConnection(quint16 port, const QByteArray &source, int receiveBuffer)
    : m_port(port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    // Set before connecting, because TCP agrees on its window scale during the handshake.
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    // Binding picks the address the service sees as its peer. The port stays 0, so the system
    // chooses one.
    if (!source.isEmpty()) {
        sockaddr_in from {};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source.constData(), &from.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0) {
            ::close(fd);
            return;
        }
    }
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return;
    }
    pollfd waiting {fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    // Writable only means that the attempt is over; SO_ERROR tells whether it succeeded, so a
    // refused connection is caught here.
    if (::poll(&waiting, 1, 15000) != 1
        || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        ::close(fd);
        return;
    }
    m_fd = fd;
}

std::unique_ptr<RawConnection> RawConnection::toSocket(const QByteArray &path)
{
    std::unique_ptr<RawConnection> connection(new RawConnection);
    connection->m_fd = connectToSocket(path);
    // The connect itself blocks. From here on the socket must not, since the methods keep their
    // time limits with poll().
    if (connection->m_fd >= 0)
        ::fcntl(connection->m_fd, F_SETFL, ::fcntl(connection->m_fd, F_GETFL) | O_NONBLOCK);
    return connection;
}

RawConnection::~RawConnection()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool RawConnection::send(const QByteArray &given, int ms)
{
    // Each request line sent to a service of this process that admits its owner only carries
    // the owner's proof, as the application's requests do.
    QByteArray data = given;
    if (m_port != 0) {
        // A proof of its own for each request: a proof is taken once.
        const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(m_port);
        // "HTTP/1.1\r\n" is 10 bytes, so the proof goes in at `at + 10` as the first header.
        // Several requests in one call each get theirs; a request line split over two calls gets
        // none.
        for (qsizetype at = data.indexOf("HTTP/1.1\r\n"); at >= 0;
             at = data.indexOf("HTTP/1.1\r\n", at + 1)) {
            const QByteArray proof = ownerProof(url);
            if (proof.isEmpty())
                break;
            data.insert(at + 10, "Parlo-Owner: " + proof + "\r\n");
        }
    }
    return sendExactly(data, ms);
}

// The limit covers the whole of the data, not each piece. False may mean that a part was sent, so
// the connection is then of no use for another request.
bool RawConnection::sendExactly(const QByteArray &data, int ms)
{
    const QDeadlineTimer deadline(ms);
    qsizetype sent = 0;
    while (m_fd >= 0 && sent < data.size()) {
        // Without MSG_NOSIGNAL, writing to a connection the service has closed would raise SIGPIPE
        // and end the test program.
        const ssize_t n
            = ::send(m_fd, data.constData() + sent, size_t(data.size() - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return false;
        pollfd waiting {m_fd, POLLOUT, 0};
        if (::poll(&waiting, 1, int(std::max<qint64>(1, deadline.remainingTime()))) <= 0
            || deadline.hasExpired())
            return false;
        if (waiting.revents & (POLLERR | POLLHUP))
            return false;
    }
    return m_fd >= 0;
}

void RawConnection::finishSending()
{
    // Closes the sending half only: the service sees the end of the input, and its answer can
    // still be read.
    if (m_fd >= 0)
        ::shutdown(m_fd, SHUT_WR);
}

namespace {

// The length of the first whole answer in `buffer`, or 0 when it has not all arrived.
qsizetype answerLength(const QByteArray &buffer)
{
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return 0;
    qint64 length = 0;
    // The name is matched in lower case, as header names ignore case, and 15 is the length of
    // "content-length:". Trimming drops the '\r' that splitting at '\n' leaves.
    for (const QByteArray &line : buffer.left(headEnd).split('\n'))
        if (line.toLower().startsWith("content-length:"))
            length = line.mid(15).trimmed().toLongLong();
    // With the head ending at 80 and a length of 5, the answer takes 80 + 4 + 5 = 89 bytes.
    // Without a length header it ends with its head.
    const qsizetype total = headEnd + 4 + length;
    return buffer.size() >= total ? total : 0;
}

} // namespace

// Takes one answer off the front of `m_buffer`; bytes beyond it stay for the next call, so answers
// to several requests come out one by one. closedByPeer() does the actual reading.
QByteArray RawConnection::readAnswer(int ms)
{
    const QDeadlineTimer deadline(ms);
    for (;;) {
        if (const qsizetype length = answerLength(m_buffer)) {
            const QByteArray answer = m_buffer.left(length);
            m_buffer.remove(0, length);
            return answer;
        }
        if (m_fd < 0 || deadline.hasExpired() || closedByPeer(int(deadline.remainingTime()))) {
            if (const qsizetype length = answerLength(m_buffer)) {
                const QByteArray answer = m_buffer.left(length);
                m_buffer.remove(0, length);
                return answer;
            }
            // No whole answer came in time or before the close: whatever arrived is returned,
            // maybe nothing, and the buffer is left empty.
            return std::exchange(m_buffer, {});
        }
    }
}

// Waits for one event and reads at most one chunk, which it keeps in `m_buffer` for readAnswer().
// False therefore means that data came or that nothing happened; a close behind unread data shows
// only in a later call.
bool RawConnection::closedByPeer(int ms)
{
    if (m_fd < 0)
        return true;
    pollfd waiting {m_fd, POLLIN, 0};
    if (::poll(&waiting, 1, std::max(0, ms)) <= 0)
        return false;
    char chunk[65536];
    const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
    if (n > 0) {
        m_buffer.append(chunk, n);
        return false;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return false;
    // End of stream, or an error such as a reset.
    return true;
}

// Leaves the bytes in the buffer for readAnswer(). With a limit of 0 it reads nothing and reports
// only what is already there.
bool RawConnection::answerStarted(int ms)
{
    const QDeadlineTimer deadline(ms);
    while (m_buffer.isEmpty() && !deadline.hasExpired())
        if (closedByPeer(int(deadline.remainingTime())))
            break;
    return !m_buffer.isEmpty();
}

int statusOf(const QByteArray &answer)
{
    if (!answer.startsWith("HTTP/1."))
        return 0;
    // In "HTTP/1.1 200 OK" the status starts at index 9. Text that is not a number gives 0, like
    // an empty answer.
    return answer.mid(9, 3).toInt();
}

QByteArray bodyOf(const QByteArray &answer)
{
    const qsizetype headEnd = answer.indexOf("\r\n\r\n");
    return headEnd < 0 ? QByteArray() : answer.mid(headEnd + 4);
}

// Returns a blocking descriptor that the caller must close, or -1.
int connectToSocket(const QByteArray &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The structure is zeroed and its last byte is never written, so the path always ends in a
    // zero.
    std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

// Reads until the service closes or 10 s pass without a byte, so a request that keeps the
// connection alive costs that wait. The caller keeps `fd`. An incomplete send gives an empty
// answer.
QByteArray exchangeOn(int fd, const QByteArray &data)
{
    const timeval wait {10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    QByteArray answer;
    if (::send(fd, data.constData(), size_t(data.size()), MSG_NOSIGNAL) == data.size()) {
        char buffer[8192];
        for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
            answer.append(buffer, got);
    }
    return answer;
}

QByteArray exchangeOverSocket(const QByteArray &path, const QByteArray &request)
{
    const int fd = connectToSocket(path);
    if (fd < 0)
        return {};
    QByteArray answer = exchangeOn(fd, request);
    ::close(fd);
    return answer;
}

} // namespace ServiceTesting
