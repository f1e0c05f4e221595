// Requests whose framing a proxy in front could read otherwise than the service (request
// smuggling): two lengths, a length beside a transfer coding, a header name with whitespace
// before its colon, a transfer coding other than one final chunked, an endless chunk extension.
// Each is refused with the service's JSON before any route and its connection closed, so the
// bytes behind it are never taken for another request.

#include "HttpServer.h"
#include "ServiceTesting.h"

#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>

using namespace ServiceTesting;

namespace {

// A sign-in start; `framing` says where its body ends.
QByteArray start(const QByteArray &framing, const QByteArray &body,
                 const QByteArray &version = "HTTP/1.1")
{
    return "POST /v1/auth/email/start " + version
        + "\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + framing + "\r\n" + body;
}

const QByteArray email = R"({"email":"a@b.example"})";
const QByteArray length = "Content-Length: " + QByteArray::number(email.size()) + "\r\n";
const QByteArray size = QByteArray::number(email.size(), 16);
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
        ASSERT_TRUE(m_service->started()) << m_service->error().toStdString();
    }

    QTemporaryDir m_folder;
    std::unique_ptr<ThreadedService> m_service;
};

} // namespace

TEST_F(ServiceFraming, AmbiguousFramingIsRefusedAndTheConnectionClosed)
{
    struct Case
    {
        const char *name;
        QByteArray request;
        std::vector<int> statuses = {400}; // 0: closed without an answer
    };
    const QByteArray extension = ";x=" + QByteArray(100 * 1024, 'e');
    const std::vector<Case> cases = {
        {"length and chunked",
         start(length + "Transfer-Encoding: chunked\r\n", chunked + smuggled)},
        {"chunked and length",
         start("Transfer-Encoding: chunked\r\n" + length, chunked + smuggled)},
        {"length and identity",
         start(length + "Transfer-Encoding: identity\r\n", email + smuggled)},
        {"two different lengths", start(length + "Content-Length: 0\r\n", email + smuggled)},
        // A length that is no number is refused by the HTTP library before the service sees
        // the request; it closes the connection without an answer.
        {"a length list",
         start("Content-Length: 0, " + QByteArray::number(email.size()) + "\r\n", email + smuggled),
         {0}},
        {"a signed length",
         start("Content-Length: +" + QByteArray::number(email.size()) + "\r\n", email + smuggled),
         {0}},
        {"a space before the colon", start("Transfer-Encoding : chunked\r\n", chunked + smuggled)},
        {"a tab before the colon",
         start("Content-Length\t: " + QByteArray::number(email.size()) + "\r\n", email + smuggled)},
        {"xchunked", start("Transfer-Encoding: xchunked\r\n", chunked + smuggled)},
        {"identity", start("Transfer-Encoding: identity\r\n", email + smuggled)},
        {"gzip, chunked", start("Transfer-Encoding: gzip, chunked\r\n", chunked + smuggled)},
        {"chunked, chunked", start("Transfer-Encoding: chunked, chunked\r\n", chunked + smuggled)},
        {"chunked twice",
         start("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", chunked + smuggled)},
        {"chunked in HTTP/1.0",
         start("Transfer-Encoding: chunked\r\n", chunked + smuggled, "HTTP/1.0")},
        // Refused by the HTTP library itself, in the service's words.
        {"a header line without a colon", start("X-No-Colon\r\n" + length, email + smuggled)},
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
        if (status != 0) {
            // The service's own refusal, never a page of the HTTP library.
            EXPECT_TRUE(answer.toLower().contains("content-type: application/json"))
                << answer.left(300).toStdString();
            const Json body = Json::parse(bodyOf(answer).toStdString(), nullptr, false);
            EXPECT_TRUE(body.is_object() && body.contains("error")) << bodyOf(answer).toStdString();
            // One head, not two.
            EXPECT_EQ(answer.count("\r\nDate: "), 1) << answer.left(600).toStdString();
        } else {
            EXPECT_TRUE(answer.isEmpty()) << answer.left(300).toStdString();
        }
        // Closed after the refusal, with nothing behind it answered.
        EXPECT_TRUE(client.closedByPeer(10000));
        EXPECT_EQ(statusOf(client.readAnswer(1000)), 0);
    }
}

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
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection client(m_service->port());
        ASSERT_TRUE(client.send(c.request + smuggled));
        // Both requests answered on the one connection, in order.
        const QByteArray first = client.readAnswer(10000);
        EXPECT_EQ(statusOf(first), 200) << first.left(300).toStdString();
        const QByteArray second = client.readAnswer(10000);
        EXPECT_EQ(statusOf(second), 200) << second.left(300).toStdString();
        EXPECT_TRUE(bodyOf(second).contains("\"email\"")) << second.left(300).toStdString();
    }
}
