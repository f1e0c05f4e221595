/*
 * Turns bytes from a descriptor into key callbacks on the event loop. Each wake of the notifier
 * does one read, adds it to m_pending and handles every complete line there; a partial line waits
 * for the next read. m_discarding carries over from a line that grew too long, so that its tail is
 * not taken for a command.
 */
#include "StdinKeyReader.h"

#include <QSocketNotifier>
#include <cerrno>
#include <cstdio>
#include <unistd.h>

StdinKeyReader::StdinKeyReader(std::function<void(const QString &)> onKey, int fd, QObject *parent)
    : QObject(parent), m_onKey(std::move(onKey)), m_fd(fd),
      m_notifier(new QSocketNotifier(fd, QSocketNotifier::Read, this))
{
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { readAvailable(); });
}

// Bytes above 0x7e are refused whether char is signed or not: as negative values they fall below
// 0x21.
bool StdinKeyReader::acceptableKey(const QByteArray &key)
{
    if (key.isEmpty() || key.size() > maximumKeyBytes)
        return false;
    for (const char c : key)
        if (c < 0x21 || c > 0x7e)
            return false;
    return true;
}

void StdinKeyReader::readAvailable()
{
    char buffer[1024];
    const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (got <= 0) {
        // At its end a pipe stays readable, so an enabled notifier would fire again and again.
        m_notifier->setEnabled(false); // the application closed its end
        return;
    }
    m_pending.append(buffer, got);
    for (qsizetype end = m_pending.indexOf('\n'); end >= 0; end = m_pending.indexOf('\n')) {
        const QByteArray line = m_pending.left(end);
        m_pending.remove(0, end + 1);
        if (m_discarding) {
            m_discarding = false;
            continue;
        }
        static const QByteArray prefix = "gemini-key";
        if (line == prefix)
            m_onKey(QString());
        else if (line.startsWith(prefix + ' ')) {
            // "gemini-key " with nothing after the space gives an empty key, which is refused;
            // only the bare word passes on an empty string.
            const QByteArray key = line.mid(prefix.size() + 1);
            if (acceptableKey(key))
                m_onKey(QString::fromLatin1(key));
            else
                // Never the key itself, nor its bytes: only that one was refused.
                std::fprintf(stderr,
                             "parlo-service: a Gemini key on standard input was refused: "
                             "a key is 1 to %d printable ASCII characters\n",
                             int(maximumKeyBytes));
        } else
            std::fprintf(stderr, "parlo-service: an unknown line on standard input was ignored\n");
    }
    // The loop has taken out every complete line, so what is measured here is one unfinished line.
    if (m_pending.size() > maximumLineBytes) {
        std::fprintf(stderr, "parlo-service: a line on standard input was too long; ignored\n");
        m_pending.clear();
        m_discarding = true;
    }
}
