#pragma once

// Every bound the service's HTTP layer puts on its clients, in one place: request bodies by
// endpoint (checked against Content-Length before reading and while reading chunked bodies),
// the request head, how long a connection may idle or take to send one request, how many
// connections it holds, and how many threads move bytes. Set with --OPTION or the same key in
// the configuration file; `parlo-service --help` lists them with these defaults.

#include <QtGlobal>
#include <algorithm>

struct ServiceLimits
{
    // Largest request bodies: a sync document, a completion, samples, anything else that takes
    // a body. Requests that take none may still carry up to `minimumBodyBytes`.
    qint64 syncBodyBytes = 8 * 1024 * 1024;
    qint64 completionBodyBytes = 4 * 1024 * 1024;
    qint64 samplesBodyBytes = 2 * 1024 * 1024;
    qint64 otherBodyBytes = 64 * 1024;
    static constexpr qint64 minimumBodyBytes = 1024;

    // The request line and headers together, in bytes, and the number of headers.
    int headBytes = 32 * 1024;
    int headers = 100;

    // A connection that moves no byte for this long is closed, and a request head (handed to
    // the library only whole) must arrive within it; a whole request (head and body) must
    // arrive within `requestSeconds` of the connection's opening or of the previous answer.
    int idleSeconds = 30;
    int requestSeconds = 60;

    // Open connections from one address and in all. The total is kept below the process's
    // open-files limit (raised to its hard limit at start) less `reservedFiles`, which the
    // database, mail and model connections use.
    int connectionsPerAddress = 256;
    int connections = 10000;
    static constexpr int reservedFiles = 128;

    // Request bodies and answers held in memory at once, in all: a request whose body or answer
    // would go beyond it is refused (503, try again shortly).
    qint64 heldBytes = 512 * 1024 * 1024;
    // Of those, what bodies of requests that prove no account (the sign-in steps) hold at once;
    // what one address (an IPv6 /64 counts as one) holds of that, though always one body of
    // those requests; and what the bodies of one proven account hold, though always its largest
    // body: no few clients, and no one account, take the room of everyone else.
    qint64 anonymousHeldBytes() const { return heldBytes / 64; }
    qint64 anonymousHeldBytesPerAddress() const
    {
        return std::max(anonymousHeldBytes() / 32, std::min(otherBodyBytes, anonymousHeldBytes()));
    }
    qint64 accountHeldBytes() const
    {
        const qint64 largest
            = std::max({syncBodyBytes, completionBodyBytes, samplesBodyBytes, otherBodyBytes});
        return std::min(heldBytes, std::max(heldBytes / 16, largest));
    }

    // Threads that read requests and write answers (an epoll loop each).
    int threads = 4;

    // On SIGTERM or SIGINT, how long requests in flight may take to be answered.
    int drainSeconds = 10;
};
