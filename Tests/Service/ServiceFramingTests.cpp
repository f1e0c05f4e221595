// Requests whose framing a proxy in front could read otherwise than the service (request
// smuggling): two lengths, a length beside a transfer coding, a folded line, a bare CR, a
// whitespace other than SP or HT around a value, a header name with whitespace before its colon,
// a malformed request line, no Host, two of them or one that is not a host and port, a transfer
// coding other than one final chunked, a broken chunk. Each gets one answer, the service's JSON
// refusal, before any route, and its connection is closed, so the bytes behind it are never taken
// for another request.

#include "HttpServer.h"
#include "ParloService.h"
#include "ServiceTesting.h"

#include <QSslSocket>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>

using namespace ServiceTesting;

namespace {

// A sign-in start; `framing` says where its body ends.
QByteArray start(const QByteArray &framing, const QByteArray &body,
                 const QByteArray &version = "HTTP/1.1")
{
    // `framing` must bring its own CRLF after each of its lines, since the "\r\n" behind it is the
    // blank line that ends the head. Nothing is checked or added here, so a case can put a broken
    // line, a second length or a wrong body straight onto the wire.
    return "POST /v1/auth/email/start " + version
        + "\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + framing + "\r\n" + body;
}

// 23 bytes long, which the constants below turn into decimal and hex lengths. They are computed
// from it at start-up and so must stay below it: within one source file such constants are
// initialised in the order they are written.
const QByteArray email = R"({"email":"a@b.example"})";
const QByteArray length = "Content-Length: " + QByteArray::number(email.size()) + "\r\n";
const QByteArray size = QByteArray::number(email.size(), 16);
// Chunk sizes are hex, so the 23 bytes are announced as "17". The data is followed by the CRLF
// that belongs to the chunk, then by the zero chunk and the empty line that closes an empty
// trailer.
const QByteArray chunked = size + "\r\n" + email + "\r\n0\r\n\r\n";
// What a proxy that read the other framing would take for the next request.
const QByteArray smuggled = "GET /v1/auth/providers HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

class ServiceFraming : public ::testing::Test
{
protected:
    void SetUp() override
    {
        HttpServer::raiseOpenFilesLimit();
        m_service = std::make_unique<ThreadedService>(testConfig(m_folder.path()));
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to use
        // the port of a service that did not start.
        ASSERT_TRUE(m_service->started()) << m_service->error().toStdString();
    }

    // Declared before the service because members are destroyed in reverse order: the service goes
    // first, and only then is the folder with its files removed.
    QTemporaryDir m_folder;
    std::unique_ptr<ThreadedService> m_service;
};

} // namespace

// Each case gets a connection of its own, because the refusal ends the one it came on. The checks
// in the loop are EXPECTs, so one case that is wrongly served does not hide the result of those
// after it.
TEST_F(ServiceFraming, AmbiguousFramingIsRefusedAndTheConnectionClosed)
{
    struct Case
    {
        const char *name;
        QByteArray request;
        // Cases that give no third value expect 400. It is a list because the long chunk extension
        // may be refused with either of two statuses.
        std::vector<int> statuses = {400};
    };
    const QByteArray extension = ";x=" + QByteArray(100 * 1024, 'e');
    const QByteArray digits = QByteArray::number(email.size());
    // Builds a head around a request line and puts `smuggled` behind it. A line in `headers` must
    // end with its own CRLF. The lambda already writes a Host, so passing another makes two; cases
    // that need a different Host or none spell out the whole request.
    const auto line = [](const QByteArray &requestLine, const QByteArray &headers = {}) {
        return requestLine + "\r\nHost: 127.0.0.1\r\n" + headers + "\r\n" + smuggled;
    };
    // The bodies are laid out so that two readings part at a known byte. In "length and chunked"
    // the chunks end right before `smuggled`, while a length of 23 stops after "17", its CRLF and
    // 19 bytes of the JSON. The folded lengths say 52, the size of `smuggled`, which is there
    // twice: a reader that joins the lines takes the first copy as body and the second as a
    // request, while one that sees an empty length takes both as requests.
    const std::vector<Case> cases = {
        {"length and chunked",
         start(length + "Transfer-Encoding: chunked\r\n", chunked + smuggled)},
        {"chunked and length",
         start("Transfer-Encoding: chunked\r\n" + length, chunked + smuggled)},
        {"length and identity",
         start(length + "Transfer-Encoding: identity\r\n", email + smuggled)},
        {"two different lengths", start(length + "Content-Length: 0\r\n", email + smuggled)},
        {"a length list", start("Content-Length: 0, " + digits + "\r\n", email + smuggled)},
        {"a signed length", start("Content-Length: +" + digits + "\r\n", email + smuggled)},
        {"a length folded onto the next line",
         start("Content-Length:\r\n " + QByteArray::number(smuggled.size()) + "\r\n",
               smuggled + smuggled)},
        {"a length folded after a tab",
         start("Content-Length:\r\n\t" + QByteArray::number(smuggled.size()) + "\r\n",
               smuggled + smuggled)},
        {"a folded ordinary header", start("X-Note: a\r\n b\r\n" + length, email + smuggled)},
        {"a vertical tab before the length",
         start("Content-Length: \v" + digits + "\r\n", email + smuggled)},
        {"a form feed after the length",
         start("Content-Length: " + digits + "\f\r\n", email + smuggled)},
        {"a vertical tab before chunked",
         start("Transfer-Encoding:\vchunked\r\n", chunked + smuggled)},
        {"a vertical tab after chunked",
         start("Transfer-Encoding: chunked\v\r\n", chunked + smuggled)},
        {"a form feed before chunked",
         start("Transfer-Encoding: \fchunked\r\n", chunked + smuggled)},
        {"a bare CR in a value", start("X-Note: a\rb\r\n" + length, email + smuggled)},
        {"a line ending in LF alone", start("X-Note: a\n" + length, email + smuggled)},
        {"a space before the colon", start("Transfer-Encoding : chunked\r\n", chunked + smuggled)},
        {"a tab before the colon", start("Content-Length\t: " + digits + "\r\n", email + smuggled)},
        {"xchunked", start("Transfer-Encoding: xchunked\r\n", chunked + smuggled)},
        {"identity", start("Transfer-Encoding: identity\r\n", email + smuggled)},
        {"gzip, chunked", start("Transfer-Encoding: gzip, chunked\r\n", chunked + smuggled)},
        {"chunked, chunked", start("Transfer-Encoding: chunked, chunked\r\n", chunked + smuggled)},
        {"chunked twice",
         start("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", chunked + smuggled)},
        {"chunked in HTTP/1.0",
         start("Transfer-Encoding: chunked\r\n", chunked + smuggled, "HTTP/1.0")},
        {"a chunk size that is no number",
         start("Transfer-Encoding: chunked\r\n", "-1\r\n" + email + "\r\n0\r\n\r\n" + smuggled)},
        {"a chunk without its CRLF",
         start("Transfer-Encoding: chunked\r\n", size + "\r\n" + email + "XX0\r\n\r\n" + smuggled)},
        {"a header line without a colon", start("X-No-Colon\r\n" + length, email + smuggled)},
        {"a space in the target", line("GET /v1/auth/providers x HTTP/1.1")},
        {"a space in the method", line("GE T /v1/auth/providers HTTP/1.1")},
        {"a garbage request line", line("garbage")},
        {"no target", line("GET HTTP/1.1")},
        {"a target of no form", line("GET v1/auth/providers HTTP/1.1")},
        {"GET of the whole server", line("GET * HTTP/1.1")},
        {"POST to the whole server", line("POST * HTTP/1.1", "Content-Length: 0\r\n")},
        {"two Host headers", line("GET /v1/auth/providers HTTP/1.1", "Host: 127.0.0.1\r\n")},
        {"user information in Host",
         "GET /v1/auth/providers HTTP/1.1\r\nHost: a@localhost\r\n\r\n" + smuggled},
        {"a path in Host",
         "GET /v1/auth/providers HTTP/1.1\r\nHost: localhost/x\r\n\r\n" + smuggled},
        {"a port of letters in Host",
         "GET /v1/auth/providers HTTP/1.1\r\nHost: localhost:http\r\n\r\n" + smuggled},
        {"no Host in HTTP/1.1",
         "GET /v1/auth/providers HTTP/1.1\r\nAccept: */*\r\n\r\n" + smuggled},
        {"a length too large to hold",
         start("Content-Length: 99999999999999999999999\r\n", email + smuggled),
         {413}},
        {"HTTP/2.0", line("GET /v1/auth/providers HTTP/2.0"), {505}},
        {"a head of 100 KB",
         start("X-Big: " + QByteArray(100 * 1024, 'b') + "\r\n" + length, email + smuggled),
         {431}},
        {"a 100 KB chunk extension",
         start("Transfer-Encoding: chunked\r\n",
               size + extension + "\r\n" + email + "\r\n0\r\n\r\n"),
         {400, 431}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection client(m_service->port());
        // The service may stop reading before all of it went.
        client.send(c.request, 10000);
        const QByteArray answer = client.readAnswer(10000);
        const int status = statusOf(answer);
        EXPECT_NE(std::find(c.statuses.begin(), c.statuses.end(), status), c.statuses.end())
            << answer.left(300).toStdString();
        // The service's own refusal, never a page of the HTTP library, and the last word.
        EXPECT_TRUE(answer.toLower().contains("content-type: application/json"))
            << answer.left(300).toStdString();
        EXPECT_TRUE(answer.toLower().contains("connection: close"))
            << answer.left(300).toStdString();
        // With exceptions turned off, a body that is no JSON gives a discarded value, for which
        // is_object() is false. An HTML page therefore fails the next check instead of throwing
        // out of the loop.
        const Json body = Json::parse(bodyOf(answer).toStdString(), nullptr, false);
        EXPECT_TRUE(body.is_object() && body.contains("error")) << bodyOf(answer).toStdString();
        // Closed after the refusal, with nothing behind it answered: one head in all.
        EXPECT_TRUE(client.closedByPeer(10000));
        // Collects what may still be waiting at the client after the close. Had `smuggled` been
        // answered too, its head would bring a second Date line and the count over both parts
        // would be 2.
        const QByteArray rest = client.readAnswer(1000);
        EXPECT_EQ((answer + rest).count("\r\nDate: "), 1)
            << (answer + rest).left(900).toStdString();
    }
}

// The counterpart of the refusals: these framings have a single reading, so turning them away
// would only hurt proper clients. Here `smuggled` is a genuine second request and must be served.
TEST_F(ServiceFraming, PlainFramingIsStillServed)
{
    struct Case
    {
        const char *name;
        QByteArray request;
    };
    const std::vector<Case> cases = {
        {"a length", start(length, email)},
        {"the same length twice", start(length + length, email)},
        {"chunked", start("Transfer-Encoding: chunked\r\n", chunked)},
        {"Chunked in capitals", start("Transfer-Encoding: CHUNKED\r\n", chunked)},
        {"a short chunk extension",
         start("Transfer-Encoding: chunked\r\n", size + ";lang=en\r\n" + email + "\r\n0\r\n\r\n")},
        {"a space after the length",
         start("Content-Length: " + QByteArray::number(email.size()) + " \r\n", email)},
        {"tabs around the length",
         start("Content-Length:\t" + QByteArray::number(email.size()) + "\t\r\n", email)},
        {"no space after the colon",
         start("Content-Length:" + QByteArray::number(email.size()) + "\r\n", email)},
        {"a trailer after the last chunk",
         start("Transfer-Encoding: chunked\r\n",
               size + "\r\n" + email + "\r\n0\r\nX-Sum: 1\r\n\r\n")},
        {"an empty line before the request", "\r\n" + start(length, email)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection client(m_service->port());
        // Both requests go out together, so the second is understood only if the first body ended
        // at the right byte. Stopping one byte short of the 23 would leave "}" in front of the
        // GET, and one byte more would swallow its "G".
        ASSERT_TRUE(client.send(c.request + smuggled));
        // Both requests answered on the one connection, in order.
        const QByteArray first = client.readAnswer(10000);
        EXPECT_EQ(statusOf(first), 200) << first.left(300).toStdString();
        const QByteArray second = client.readAnswer(10000);
        EXPECT_EQ(statusOf(second), 200) << second.left(300).toStdString();
        EXPECT_TRUE(bodyOf(second).contains("\"email\"")) << second.left(300).toStdString();
    }
}

// The target `*` goes with OPTIONS alone: the table of refusals expects 400 for the same target
// with GET and with POST.
TEST_F(ServiceFraming, OptionsOfTheWholeServerSaysWhatItTakes)
{
    RawConnection client(m_service->port());
    ASSERT_TRUE(client.send("OPTIONS * HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + smuggled));
    const QByteArray answer = client.readAnswer(10000);
    EXPECT_EQ(statusOf(answer), 200) << answer.left(300).toStdString();
    EXPECT_TRUE(answer.contains("\r\nAllow: GET, POST, PUT, DELETE, OPTIONS\r\n"))
        << answer.left(300).toStdString();
    // The connection goes on.
    const QByteArray next = client.readAnswer(10000);
    EXPECT_EQ(statusOf(next), 200) << next.left(300).toStdString();
}

// A client that sends Expect: 100-continue holds its body back until told to go on. Access
// therefore has to be decided from the head alone, before a 100 invites 23 bytes from someone who
// will be refused.
TEST_F(ServiceFraming, ContinueComesOnlyAfterTheDoor)
{
    const QByteArray head = "POST /v1/auth/email/start HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                            "Content-Type: application/json\r\nExpect: 100-continue\r\n"
        + length + "\r\n";
    {
        // Without the owner's proof: the door's refusal, never a 100 before it.
        RawConnection stranger(m_service->port());
        ASSERT_TRUE(stranger.sendExactly(head));
        const QByteArray answer = stranger.readAnswer(10000);
        EXPECT_EQ(statusOf(answer), 403) << answer.left(300).toStdString();
        EXPECT_FALSE(answer.contains("100 Continue")) << answer.left(300).toStdString();
    }
    // The owner is asked for the body, and served once it comes.
    RawConnection owner(m_service->port());
    ASSERT_TRUE(owner.send(head));
    const QByteArray goOn = owner.readAnswer(10000);
    EXPECT_EQ(statusOf(goOn), 100) << goOn.left(300).toStdString();
    // Just the 23 bytes the head announced. They belong to the request that is already open, so
    // nothing may be added to them.
    ASSERT_TRUE(owner.sendExactly(email));
    const QByteArray answer = owner.readAnswer(10000);
    EXPECT_EQ(statusOf(answer), 200) << answer.left(300).toStdString();
}

TEST(ServiceFramingTls, OverTlsAFoldedLengthIsRefusedAndNothingBehindItServed)
{
    QTemporaryDir folder;
    PARLO_TEST_CERTIFICATE(made, folder.path());
    ServiceConfig config = testConfig(folder.path());
    config.listenAddress = QHostAddress::AnyIPv4;
    config.tlsCertificate = made.certificate;
    config.tlsKey = made.key;
    ParloService service(config);
    ASSERT_EQ(service.start(), QString());
    // The same bytes as on plain TCP, decrypted before the framing check reads them.
    QSslSocket socket;
    // Set before connecting, since it governs the handshake. The peer's certificate is then not
    // verified, so the one made for this test needs no authority behind it.
    socket.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), service.port());
    ASSERT_TRUE(waitUntil([&] { return socket.isEncrypted(); }));
    // The folded line announces 52 bytes and a single `smuggled` of 52 bytes follows. A reader
    // that took the fold for a missing length would find a complete GET there and answer it.
    socket.write(
        start("Content-Length:\r\n " + QByteArray::number(smuggled.size()) + "\r\n", smuggled));
    QByteArray answer;
    waitUntil([&] {
        answer += socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState;
    });
    answer += socket.readAll();
    EXPECT_EQ(statusOf(answer), 400) << answer.left(300).toStdString();
    EXPECT_EQ(answer.count("\r\nDate: "), 1) << answer.left(900).toStdString();
}
