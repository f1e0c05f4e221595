#pragma once

// The bytes of one connection as they come off the socket, checked before the HTTP library
// reads them. A request head reaches the library only whole and only when it is one that every
// reader (RFC 9112) takes the same way: one request line of three parts, CRLF line ends, no
// folded line, no bare CR, only SP or HT around a value, one Host, and a body whose end follows
// from one Content-Length or one final chunked. Any other head is held back; the library is
// handed a plain stand-in request instead, whose answer is the refusal, and nothing the client
// sent after it is read; requests that came before it in the same read are served. A chunked body
// whose framing breaks is cut where it breaks, so that the library refuses it. Bodies with a
// Content-Length pass without a copy.

#include <QByteArray>
#include <atomic>
#include <functional>
#include <optional>
#include <sys/types.h>

class RequestFraming
{
public:
    struct Fault
    {
        int status = 400;
        const char *code = "bad_request";
        const char *message = "";
        // Which request of the connection (from 0) it concerns: those before it are served.
        int request = 0;
    };

    // The stand-in's path: the library routes it to the service, which answers it with fault().
    static constexpr const char *standInPath = "/.parlo-refused";

    // `headBytes`: the largest head taken (request line and headers).
    explicit RequestFraming(int headBytes) : m_headBytes(headBytes) { }

    // Reads up to `size` bytes for the library into `out`, taking from the socket with `read`
    // (its return: bytes, 0 at the end, or what a read that would block or failed returns,
    // passed on as it is). `wouldBlock` is what to return once nothing more may be read.
    using Read = std::function<ssize_t(char *buffer, size_t size)>;
    ssize_t receive(char *out, size_t size, const Read &read, ssize_t wouldBlock);

    // Why the stand-in was sent, or why the body was cut: set from the moment either is handed
    // over.
    const std::optional<Fault> &fault() const { return m_fault; }

    // Bytes taken off the socket so far; read from any thread.
    qint64 taken() const { return m_taken.load(std::memory_order_acquire); }
    // Whether nothing of a request waits here and no head beyond the first `begun` was handed
    // over: the connection is between requests once the library has finished those. Called
    // where receive() is.
    bool between(int begun) const
    {
        return m_state == State::Head && m_pending.isEmpty() && m_ready.isEmpty()
            && m_heads == begun;
    }

private:
    enum class State { Head, Length, ChunkSize, ChunkData, ChunkEnd, Trailers, Closed };

    // One step of the check over what is pending; whether it moved anything.
    bool process();
    void step();
    void takeHead(qsizetype end);
    void refuse(Fault fault);
    void cutBody();
    bool takeChunkLine(qsizetype end);

    int m_headBytes;
    State m_state = State::Head;
    QByteArray m_pending; // read from the socket, not yet checked
    QByteArray m_ready; // checked, not yet handed to the library
    qint64 m_remaining = 0; // of the current body or chunk
    int m_heads = 0; // heads handed over
    std::optional<Fault> m_fault;
    bool m_atEnd = false; // the client closed its side
    std::atomic<qint64> m_taken {0};
};
