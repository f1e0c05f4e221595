// v1/complete and v1/health: forwarded to Gemini or an OpenAI-compatible server (here stand-ins
// on 127.0.0.1), bounded in time; a clear refusal with no model configured.

#include "ServiceTesting.h"

#include <QFile>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

using namespace ServiceTesting;

namespace {

// A language model stand-in: answers every request with `answer`, or never.
class ModelStandIn
{
public:
    // No route is registered, so the missing handler gets each request whatever its path, and a
    // test checks the recorded path afterwards instead of having it matched here. The handler
    // holds this, so the object has to stay where it was built, and it runs only while this
    // thread's event loop turns.
    explicit ModelStandIn(Json answer, bool hang = false) : m_answer(std::move(answer))
    {
        m_server.setMissingHandler(
            [this, hang](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
                ++received;
                path = request.url().path();
                // Parsing without exceptions turns a body that is not JSON into a discarded value,
                // so nothing is thrown through Qt's event handling.
                body = Json::parse(request.body().toStdString(), nullptr, false);
                // HTTP header names are case-insensitive. Stored in lower case, they can be looked
                // up by one spelling however the sender wrote them.
                for (const auto &[name, value] : request.headers())
                    headers[name.toLower()] = value;
                if (hang) {
                    // Moving the responder out of the handler keeps it alive after the return, so
                    // the request stays open with nothing written to it.
                    m_held.push_back(std::make_unique<QHttpServerResponder>(std::move(responder)));
                    return;
                }
                responder.write(QByteArray::fromStdString(m_answer.dump()),
                                {{"Content-Type", "application/json"}},
                                QHttpServerResponder::StatusCode::Ok);
            });
        m_port = m_server.listen(QHostAddress::LocalHost, 0);
    }
    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1").arg(m_port) + path;
    }
    // Counted before the hang is decided, so a test can wait on it to know that a request has
    // arrived even when no answer will follow.
    int received = 0;
    QString path;
    // Path and body are those of the latest request; a later one overwrites them.
    Json body;
    std::map<QByteArray, QByteArray> headers;

private:
    Json m_answer;
    QHttpServer m_server;
    quint16 m_port = 0;
    // Declared after the server, so the held responders are destroyed before it.
    std::vector<std::unique_ptr<QHttpServerResponder>> m_held;
};

// The same request serves both kinds of model. Its model name is a Gemini one, which the
// OpenAI-compatible test relies on to show that the configured name is sent instead.
QByteArray completion()
{
    return QByteArray::fromStdString(Json {
        {"purpose", "format"},
        {"request",
         {{"model", "gemini-3.5-flash-lite"},
          {"systemPrompt", "Format."},
          {"userText", "hello world"},
          {"temperature", 0},
          {"maxOutputTokens", 512}}}}.dump());
}

// The file is closed, and so flushed, when the QFile goes out of scope on return; a service built
// afterwards finds the whole key. The folder deletes its contents when it is destroyed, so it has
// to outlive the service's use of the path.
QString keyFile(QTemporaryDir &folder, const QByteArray &key)
{
    QFile file(folder.filePath(QStringLiteral("key")));
    file.open(QIODevice::WriteOnly);
    file.write(key);
    return file.fileName();
}

} // namespace

TEST(ServiceCompletion, WithoutAModelTheServiceRefusesClearly)
{
    LocalService service;
    ASSERT_TRUE(service.started());
    const QString token = service.signIn(QStringLiteral("none@example.com"));
    const Answer answer = service.call("POST", QStringLiteral("v1/complete"), token, completion());
    EXPECT_EQ(answer.status, 503);
    EXPECT_TRUE(answer.refusal("no_model")) << answer.body.toStdString();
    // Health is asked without a token and gives the same refusal code as the completion.
    EXPECT_TRUE(service.call("GET", QStringLiteral("v1/health")).refusal("no_model"));
}

TEST(ServiceCompletion, AnOpenAICompatibleServerFormats)
{
    // The fields to follow through the service: the content of the first choice becomes text,
    // finish_reason becomes finishReason, prompt_tokens 12 becomes promptTokens, completion_tokens
    // 4 becomes outputTokens, and model becomes modelVersion.
    ModelStandIn model(
        Json {{"model", "local-llama"},
              {"choices",
               Json::array({{{"message", {{"role", "assistant"}, {"content", "Hello, world."}}},
                             {"finish_reason", "stop"}}})},
              {"usage", {{"prompt_tokens", 12}, {"completion_tokens", 4}}}});
    ServiceConfig config = testConfig({});
    config.openAIURL = model.url(QStringLiteral("/v1"));
    // This name has to win over the one in the request: completion() asks for
    // gemini-3.5-flash-lite, yet the model must receive local-llama.
    config.openAIModel = QStringLiteral("local-llama");
    LocalService service(config);
    ASSERT_TRUE(service.started());
    const QString token = service.signIn(QStringLiteral("openai@example.com"));
    const Answer answer = service.call("POST", QStringLiteral("v1/complete"), token, completion());
    ASSERT_EQ(answer.status, 200) << answer.body.toStdString();
    EXPECT_EQ(answer.json(),
              (Json {{"text", "Hello, world."},
                     {"finishReason", "stop"},
                     {"promptTokens", 12},
                     {"outputTokens", 4},
                     {"modelVersion", "local-llama"}}));
    // The configured URL ends in /v1, and the service appends /chat/completions to it.
    EXPECT_EQ(model.path, QStringLiteral("/v1/chat/completions"));
    EXPECT_EQ(model.body["model"], "local-llama");
    // The order matters: the system prompt goes first and the user's text second, each as a
    // message of its own.
    EXPECT_EQ(model.body["messages"][0]["content"], "Format.");
    EXPECT_EQ(model.body["messages"][1]["content"], "hello world");
    EXPECT_EQ(model.body["max_tokens"], 512);
    const Answer health = service.call("GET", QStringLiteral("v1/health"));
    EXPECT_EQ(health.status, 200);
    // Health names the kind of model, openai, and not the configured local-llama.
    EXPECT_EQ(health.json(), (Json {{"ok", true}, {"model", "openai"}, {"database", "ok"}}));
}

TEST(ServiceCompletion, GeminiFormatsWithTheKeyOfTheConfiguration)
{
    ModelStandIn model(
        Json {{"candidates",
               Json::array({{{"content", {{"parts", Json::array({{{"text", "Hi."}}})}}},
                             {"finishReason", "STOP"}}})},
              {"usageMetadata", {{"promptTokenCount", 9}, {"candidatesTokenCount", 2}}},
              {"modelVersion", "gemini-3.5-flash-lite"}});
    QTemporaryDir folder;
    ServiceConfig config = testConfig({});
    // The newline is deliberate, as editors often leave one at the end of a file. The header
    // checked below must hold the key without it.
    config.geminiKeyFile = keyFile(folder, "secret-key\n");
    config.geminiURL = model.url(QStringLiteral("/v1beta/models"));
    LocalService service(config);
    ASSERT_TRUE(service.started());
    const QString token = service.signIn(QStringLiteral("gemini@example.com"));
    const Answer answer = service.call("POST", QStringLiteral("v1/complete"), token, completion());
    ASSERT_EQ(answer.status, 200) << answer.body.toStdString();
    EXPECT_EQ(answer.json()["text"], "Hi.");
    EXPECT_EQ(answer.json()["outputTokens"], 2);
    // The path is the configured base, then the model name that completion() asks for, then the
    // method after a colon.
    EXPECT_EQ(model.path, QStringLiteral("/v1beta/models/gemini-3.5-flash-lite:generateContent"));
    EXPECT_EQ(model.headers["x-goog-api-key"], "secret-key");
    EXPECT_EQ(model.body["contents"][0]["parts"][0]["text"], "hello world");
}

TEST(ServiceCompletion, ASlowModelIsCutOffAtTheBound)
{
    // With hang set the empty object is never sent; it only fills the parameter.
    ModelStandIn model(Json::object(), /*hang=*/true);
    ServiceConfig config = testConfig({});
    config.openAIURL = model.url(QStringLiteral("/v1"));
    config.modelTimeoutMs = 300;
    LocalService service(config);
    ASSERT_TRUE(service.started());
    const QString token = service.signIn(QStringLiteral("slow@example.com"));
    // The stand-in never answers, so a refusal for the time-out is the bound at work.
    const Answer answer = service.call("POST", QStringLiteral("v1/complete"), token, completion());
    EXPECT_EQ(answer.status, 504);
    EXPECT_TRUE(answer.refusal("model_timeout")) << answer.body.toStdString();
    // The time given goes with it, for the client's note.
    EXPECT_EQ(answer.json()["seconds"], 0.3);
}

TEST(ServiceCompletion, AnAnswerOverTheSizeBoundIsRefused)
{
    // The content alone is 300000 bytes, three times the bound of 100000 set below. The answer is
    // otherwise well-formed JSON, so the refusal can only be about its size.
    ModelStandIn model(
        Json {{"choices", Json::array({{{"message", {{"content", std::string(300000, 'a')}}}}})}});
    ServiceConfig config = testConfig({});
    config.openAIURL = model.url(QStringLiteral("/v1"));
    config.modelAnswerBytes = 100000;
    LocalService service(config);
    ASSERT_TRUE(service.started());
    const QString token = service.signIn(QStringLiteral("big@example.com"));
    const Answer answer = service.call("POST", QStringLiteral("v1/complete"), token, completion());
    EXPECT_EQ(answer.status, 502);
    EXPECT_TRUE(answer.refusal("model_too_large")) << answer.body.toStdString();
}

namespace {

// A model that answers 300 MB, in chunks or delimited by the end of the connection, as fast as
// its reader takes them.
class FloodingModel
{
public:
    // 314572800 bytes, which is exactly 4800 of the 64 KiB pieces that more() writes, so the count
    // lands on this number without overshooting.
    static constexpr qint64 answerBytes = 300LL * 1024 * 1024;

    explicit FloodingModel(bool chunked) : m_chunked(chunked)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            QTcpSocket *socket = m_server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
                // A close counts as the reader's only while part of the flood is still unsent;
                // after the last piece it is an ordinary end.
                closedByReader = sent < answerBytes;
                socket->deleteLater();
            });
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                socket->readAll();
                // One request can arrive in several reads, so the flag keeps the response head
                // from being written twice. It belongs to the model and not to the socket, which
                // means one object gives one answer: a second connection would get nothing.
                if (m_started)
                    return;
                m_started = true;
                socket->write(m_chunked ? "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                          "Transfer-Encoding: chunked\r\n\r\n"
                                        : "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                          "Connection: close\r\n\r\n");
                more(socket);
            });
            // This keeps the flood going: whenever the socket passes bytes on, more() tops the
            // buffer up again, so the pace is set by the reader.
            QObject::connect(socket, &QTcpSocket::bytesWritten, socket,
                             [this, socket] { more(socket); });
        });
    }
    QString url() const
    {
        return QStringLiteral("http://127.0.0.1:%1/v1").arg(m_server.serverPort());
    }
    qint64 sent = 0;
    bool closedByReader = false;

private:
    void more(QTcpSocket *socket)
    {
        static const QByteArray piece(64 * 1024, 'a');
        // write() on a QTcpSocket queues without blocking, so without the 1 MiB limit the loop
        // would put all 300 MB in memory at once and sent would say nothing about the reader. From
        // an almost empty buffer it queues about 16 pieces and then waits for bytesWritten.
        while (socket->bytesToWrite() < 1024 * 1024 && sent < answerBytes) {
            if (m_chunked)
                socket->write(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
            else
                socket->write(piece);
            // Counts payload handed to the socket, which can run ahead of what the reader has
            // taken by what the buffers hold.
            sent += piece.size();
        }
        // The zero-length chunk ends a chunked body. bytesWritten still fires after the last
        // piece, and for this chunk too, so the flag keeps it from being sent again.
        if (sent >= answerBytes && m_chunked && !m_ended) {
            m_ended = true;
            socket->write("0\r\n\r\n");
        }
    }

    bool m_chunked;
    bool m_started = false;
    bool m_ended = false;
    QTcpServer m_server;
};

} // namespace

TEST(ServiceCompletion, AFloodingAnswerIsCutOffAtTheSizeBoundWhileItArrives)
{
    for (const bool chunked : {true, false}) {
        SCOPED_TRACE(chunked ? "chunked" : "until the connection ends");
        FloodingModel model(chunked);
        // The size bound is left as testConfig() gives it, unlike in the test above.
        ServiceConfig config = testConfig({});
        config.openAIURL = model.url();
        LocalService service(config);
        ASSERT_TRUE(service.started());
        const QString token = service.signIn(QStringLiteral("flood@example.com"));
        const Answer answer
            = service.call("POST", QStringLiteral("v1/complete"), token, completion());
        EXPECT_EQ(answer.status, 502);
        EXPECT_TRUE(answer.refusal("model_too_large")) << answer.body.toStdString();
        // The refusal can reach the test before the model's socket reports the close, so the close
        // is waited for and not read at once.
        ASSERT_TRUE(waitUntil([&] { return model.closedByReader; }));
        // The 2 MB bound and what the sockets hold between them, not the 300 MB.
        EXPECT_LT(model.sent, 32LL * 1024 * 1024);
    }
}

TEST(ServiceCompletion, RequestsHeldBySlowModelAreCapped)
{
    ModelStandIn model(Json::object(), /*hang=*/true);
    ServiceConfig config = testConfig({});
    config.openAIURL = model.url(QStringLiteral("/v1"));
    // Long enough for the third request to arrive while both places are still taken; with a very
    // short bound the first two could end before it.
    config.modelTimeoutMs = 2000;
    config.modelRequestsHeld = 2;
    LocalService service(config);
    ASSERT_TRUE(service.started());
    const QString token = service.signIn(QStringLiteral("held@example.com"));
    std::vector<int> held;
    // Posted directly because service.call() hands back a finished answer, while here two requests
    // have to stay open side by side.
    for (int i = 0; i < 2; ++i) {
        QNetworkRequest request {QUrl(service.url(QStringLiteral("v1/complete")))};
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        request.setRawHeader("Parlo-Owner", ownerProof(request.url().toString()));
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/json"));
        QNetworkReply *reply = service.network.post(request, completion());
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, &held] {
            held.push_back(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
            reply->deleteLater();
        });
    }
    // Both requests must have reached the model before the next one is sent, or that one could
    // take a free place and end in a time-out.
    ASSERT_TRUE(waitUntil([&] { return model.received == 2; }));
    const Answer busy = service.call("POST", QStringLiteral("v1/complete"), token, completion());
    EXPECT_EQ(busy.status, 503);
    EXPECT_TRUE(busy.refusal("model_busy")) << busy.body.toStdString();
    EXPECT_EQ(busy.retryAfter, "5");
    // Still 2: the refused request was turned away without being forwarded.
    EXPECT_EQ(model.received, 2);
    // The places come back when the held requests end.
    ASSERT_TRUE(waitUntil([&] { return held.size() == 2; }));
    EXPECT_EQ(held, (std::vector<int> {504, 504}));
    // A 504 and not a 503 shows that this request got a place and waited for the model, as the
    // count of 3 confirms.
    EXPECT_EQ(service.call("POST", QStringLiteral("v1/complete"), token, completion()).status, 504);
    EXPECT_EQ(model.received, 3);
}

TEST(ServiceCompletion, MembersOfTheWrongTypeAreRefusedWith400)
{
    // The model would answer well, so each 400 below comes from the service's own check of the
    // request.
    ModelStandIn model(Json {{"choices", Json::array({{{"message", {{"content", "ok"}}}}})}});
    ServiceConfig config = testConfig({});
    config.openAIURL = model.url(QStringLiteral("/v1"));
    LocalService service(config);
    ASSERT_TRUE(service.started());
    const QString token = service.signIn(QStringLiteral("types@example.com"));
    // Builds a request that is valid but for the one member under test, which is added to it or
    // replaces what is there.
    const auto request = [](const char *key, const Json &value) {
        Json inner {{"systemPrompt", "Format."}, {"userText", "x"}};
        inner[key] = value;
        return QByteArray::fromStdString(Json {{"request", inner}}.dump());
    };
    // Nothing is converted or rounded: the text "512" is refused although it reads as a number,
    // and so is 1.5 where a whole number is needed.
    const std::vector<std::pair<const char *, Json>> wrong = {
        {"temperature", "hot"},
        {"temperature", Json::array()},
        {"maxOutputTokens", "512"},
        {"maxOutputTokens", 1.5},
        {"model", 7},
        {"thinkingLevel", true},
        {"responseSchemaJSON", Json::object()},
    };
    for (const auto &[key, value] : wrong) {
        const Answer answer
            = service.call("POST", QStringLiteral("v1/complete"), token, request(key, value));
        EXPECT_EQ(answer.status, 400) << key << " " << value.dump();
        EXPECT_TRUE(answer.refusal("bad_request")) << answer.body.toStdString();
    }
    // Absent and null members take their defaults.
    for (const char *key : {"temperature", "maxOutputTokens", "thinkingLevel"})
        EXPECT_EQ(service.call("POST", QStringLiteral("v1/complete"), token, request(key, nullptr))
                      .status,
                  200)
            << key;
    // A fraction is fine for temperature, though it was refused for maxOutputTokens above.
    EXPECT_EQ(
        service.call("POST", QStringLiteral("v1/complete"), token, request("temperature", 0.7))
            .status,
        200);
}

namespace {

// A model that starts a successful answer (its length told, or in chunks) and closes the
// connection half-way through it.
class BreakingModel
{
public:
    explicit BreakingModel(bool chunked)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this, chunked] {
            QTcpSocket *socket = m_server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, chunked] {
                socket->readAll();
                // 39 bytes that stop inside a JSON string. In chunks they form one whole chunk,
                // announced as 27 in hexadecimal, with no zero-length chunk after it; with a told
                // length they fall short of the 400 promised. Either way the reader can tell that
                // the end is missing.
                const QByteArray piece = R"({"choices":[{"message":{"content":"Half)";
                socket->write(chunked ? "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                        "Transfer-Encoding: chunked\r\n\r\n"
                                      + QByteArray::number(piece.size(), 16) + "\r\n" + piece
                                      + "\r\n"
                                      : "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                        "Content-Length: 400\r\n\r\n"
                                      + piece);
                socket->flush();
                // disconnectFromHost() closes only after pending bytes are written, so the reader
                // gets the first half and then the end of the connection.
                socket->disconnectFromHost();
            });
        });
    }
    QString url() const
    {
        return QStringLiteral("http://127.0.0.1:%1/v1").arg(m_server.serverPort());
    }

private:
    QTcpServer m_server;
};

} // namespace

TEST(ServiceCompletion, AnAnswerCutOffMidTransferIsSaidToBeCutOff)
{
    for (const bool chunked : {true, false}) {
        SCOPED_TRACE(chunked ? "chunked" : "length told");
        BreakingModel model(chunked);
        ServiceConfig config = testConfig({});
        config.openAIURL = model.url();
        LocalService service(config);
        ASSERT_TRUE(service.started());
        const QString token = service.signIn(QStringLiteral("cut@example.com"));
        const Answer answer
            = service.call("POST", QStringLiteral("v1/complete"), token, completion());
        // The model had already sent status 200, so the failure is recognised from the body alone.
        EXPECT_EQ(answer.status, 502);
        EXPECT_TRUE(answer.refusal("model_cut_off")) << answer.body.toStdString();
        // The empty default makes a missing message fail the comparison instead of throwing.
        EXPECT_EQ(answer.json().value("message", std::string()),
                  "The language model's answer was cut off before its end.");
    }
}
