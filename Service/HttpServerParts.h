#pragma once

// What the files of the HTTP layer share (HttpServer.cpp: starting, stopping and the answers;
// HttpCallbacks.cpp: the library's callbacks; HttpBodyBudget.cpp: room for request bodies;
// HttpSocketAcceptor.cpp: the Unix socket and its accepting thread; HttpLibraryShim.cpp: where
// the service stands between the library and the socket). Not for use outside them.

#include "BodyShares.h"
#include "HttpServer.h"
#include "RequestFraming.h"

#include <microhttpd.h>

#include <QPointer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sys/types.h>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <variant>

struct MHD_Connection;
struct MHD_Daemon;
struct MHD_Response;

namespace HttpParts {

using SteadyClock = std::chrono::steady_clock;

// Cut connections of the socket whose loops have not closed them yet: while this many are
// closing, a new connection waits, so that open descriptors stay near the limit.
constexpr int cutsClosing = 16;

// One open connection: its framing check, when its current request began, whether it is
// still arriving, whether the owner proved itself on it, and whether it is between requests.
struct Connection
{
    explicit Connection(int headBytes) : framing(headBytes) { }
    RequestFraming framing;
    int fd = -1;
    SteadyClock::time_point opened = SteadyClock::now();
    SteadyClock::time_point since = opened;
    bool receiving = true;
    bool cut = false;
    bool proven = false;
    int requests = 0; // begun on it
    // What the framing had taken when last looked at, and since when: how long its request
    // has moved no byte.
    qint64 seenTaken = 0;
    SteadyClock::time_point seenAt = opened;
    // What the framing had taken off the socket when the connection last came to rest (opened,
    // or its last answer sent with nothing of another request read); -1 while a request is
    // under way. It rests as long as nothing more was taken.
    qint64 restsAt = 0;
    // The framing fault of request `index` of this connection, if it is that request's.
    const RequestFraming::Fault *faultOf(int index) const
    {
        const auto &fault = framing.fault();
        return fault && fault->request == index ? &*fault : nullptr;
    }
};

// Bytes of request bodies and answers held at once, against ServiceLimits::heldBytes.
using HeldBytes = std::shared_ptr<std::atomic<qint64>>;

bool reserve(const HeldBytes &held, qint64 bytes, qint64 limit);
QByteArray refusal(const char *code, const char *message);
// Queues a JSON answer on `connection`; `close` ends the connection after it.
MHD_Result queueAnswer(MHD_Connection *connection, unsigned status, QByteArray body,
                       bool close = false);
QByteArray busy();
qint64 sizeOf(const std::vector<QByteArray> &parts);
// An answer of the service: its body, type and the headers every answer carries.
MHD_Response *makeResponse(std::vector<QByteArray> parts, const QByteArray &contentType,
                           HeldBytes held = nullptr);
MHD_Response *makeResponse(QByteArray body, const QByteArray &contentType);

QString errnoText(int error);
// The framing state of an open connection (none before the library told us of it).
Connection *connectionOf(MHD_Connection *connection);
// The socket's folder: made 0700 when missing, else left as it is and refused when others
// could take the socket's name from this user.
QString prepareSocketFolder(const QString &socketPath);
// A listening Unix socket at `path`, or the sentence why there is none.
std::variant<int, QString> listenOnSocket(const QByteArray &path, ino_t &inode);

} // namespace HttpParts

struct HttpServer::Shared : std::enable_shared_from_this<HttpServer::Shared>
{
    BodyCap bodyCap;
    Door door;
    AccountCheck accountCheck;
    QPointer<QObject> context;
    Handler handler;
    ServiceLimits limits;

    MHD_Daemon *daemon = nullptr;
    int listenFd = -1;
    bool quiesced = false; // then the listening socket is ours to close, after the daemon
    bool ownerOnly = false; // unproven connections make room for new ones
    qint64 connectionLimit = 0;
    QByteArray certificate;
    QByteArray key;
    std::atomic<int> inFlight {0};
    HttpParts::HeldBytes held = std::make_shared<std::atomic<qint64>>(0);
    // What anonymous bodies and each account's bodies hold (under the mutex).
    BodyShares shares {ServiceLimits {}};

    // Guards everything below, the exchanges' connection pointers and the connections' times.
    std::mutex mutex;
    bool running = false;
    std::unordered_set<Exchange *> suspended;
    std::unordered_set<HttpParts::Connection *> connections;

    std::condition_variable wake;
    bool sweeping = false;
    std::thread sweeper;
    // Connections shut on the service's side that their loop has not closed yet.
    int cutting = 0;

    // The Unix socket: its path and inode (removed only while it is still ours), the thread that
    // accepts on it and the event that stops that thread.
    QByteArray socketPath;
    ino_t socketInode = 0;
    int stopAccepting = -1;
    std::thread acceptor;
    std::atomic<qint64> foreignPeers {0};
    // On the socket the service keeps to the connection limit itself: the descriptors handed to
    // the library that it has not taken up yet (when each was accepted, and whether it was cut
    // meanwhile), the signal that a connection was taken up, came to rest or closed, and whether
    // the accepting thread is stopping.
    bool onSocket = false;
    struct Handed
    {
        HttpParts::SteadyClock::time_point accepted;
        ino_t inode = 0; // of its socket: the descriptor is still it only while this holds
        bool cut = false;
    };
    std::unordered_map<int, Handed> handing;
    std::condition_variable settled;
    bool acceptorStopping = false;

    void accept();
    void closeSocket();
    // With the mutex held: whether a new connection of the socket, `fd`, may be handed over; at
    // the limit the oldest connection that rests is closed to make room, waiting a moment for
    // one when there is none yet.
    bool admit(int fd, std::unique_lock<std::mutex> &lock);
    // With the mutex held: closes the oldest connection that rests; false when none does.
    bool cutOldestResting();
    // With the mutex held: closes the connection whose request, not yet handed to the service,
    // has moved no byte for longest; false when there is none.
    bool cutStalest();
    // With the mutex held: notes which connections took bytes since last looked at.
    void noteProgress(HttpParts::SteadyClock::time_point now);
    // With the mutex held: when the connections are near their limit, the oldest that has not
    // proven its owner is closed, so that a new one finds room.
    void makeRoom();
    // With the mutex held: shuts `open` on the service's side; its loop sees the end of the
    // stream and closes it.
    void cut(HttpParts::Connection &open);

    // Hands a whole request to the service; false, and not handed, when its connection was cut
    // meanwhile: a request is carried out only where its answer can be sent.
    bool handOver(MHD_Connection *connection, const std::shared_ptr<Exchange> &exchange);
    // Room for `bytes` of a body from its budget; false when there is none.
    bool holdBody(Exchange &exchange, qint64 bytes, Verdict::Budget budget);
    // With the mutex held: room for `bytes` of a body of `account`, within its share.
    bool holdForAccount(Exchange &exchange, qint64 account, qint64 bytes);
    // With the mutex held: gives back what a finished request held.
    void release(Exchange &exchange);
    // Suspends a request whose body waits for its account to be proven, and asks for it.
    void checkAccount(MHD_Connection *connection, const std::shared_ptr<Exchange> &exchange,
                      qint64 bytes);
    // Its verdict, from any thread: the connection goes on with the body or is answered.
    void accountChecked(const std::shared_ptr<Exchange> &exchange, qint64 bytes,
                        const Verdict &verdict);
    void sweep();
};

class HttpServer::Exchange
{
public:
    explicit Exchange(std::shared_ptr<Shared> shared) : shared(std::move(shared)) { }

    std::shared_ptr<Shared> shared;
    ServiceRequest request;
    qint64 cap = 0;
    qint64 reserved = 0; // of the held bytes, for the body and its handling
    qint64 anonymous = 0; // of the anonymous bodies' share instead
    QString holder; // the address group that holds `anonymous`
    qint64 account = 0; // the proven account that holds `accountBytes` of its share
    qint64 accountBytes = 0;
    bool awaitingAccount = false; // suspended after its head until the account is proven
    bool completed = false; // the library is done with it
    int index = 0; // of the requests of its connection
    qint64 received = 0; // body bytes that arrived
    bool dropping = false; // the body is over its cap: counted, not kept
    bool handedOver = false;
    bool answered = false;
    bool closeWhenResumed = false;
    MHD_Connection *connection = nullptr; // set while suspended
};
