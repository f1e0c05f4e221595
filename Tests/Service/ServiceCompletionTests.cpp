// v1/complete and v1/health: forwarded to Gemini or an OpenAI-compatible server (here stand-ins
// on 127.0.0.1), bounded in time; a clear refusal with no model configured.

#include "ServiceTesting.h"

#include <QFile>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <gtest/gtest.h>

using namespace ServiceTesting;

namespace {

// A language model stand-in: answers every request with `answer`, or never.
class ModelStandIn
{
public:
    explicit ModelStandIn(Json answer, bool hang = false) : m_answer(std::move(answer))
    {
        m_server.setMissingHandler([this, hang](const QHttpServerRequest &request,
                                                QHttpServerResponder &&responder) {
            path = request.url().path();
            body = Json::parse(request.body().toStdString(), nullptr, false);
            for (const auto &[name, value] : request.headers())
                headers[name.toLower()] = value;
            if (hang) {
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
    QString path;
    Json body;
    std::map<QByteArray, QByteArray> headers;

private:
    Json m_answer;
    QHttpServer m_server;
    quint16 m_port = 0;
    std::vector<std::unique_ptr<QHttpServerResponder>> m_held;
};

QByteArray completion()
{
    return QByteArray::fromStdString(
        Json {{"purpose", "format"},
              {"request",
               {{"model", "gemini-3.5-flash-lite"},
                {"systemPrompt", "Format."},
                {"userText", "hello world"},
                {"temperature", 0},
                {"maxOutputTokens", 512}}}}
            .dump());
}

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
    EXPECT_TRUE(service.call("GET", QStringLiteral("v1/health")).refusal("no_model"));
}

TEST(ServiceCompletion, AnOpenAICompatibleServerFormats)
{
    ModelStandIn model(Json {{"model", "local-llama"},
                             {"choices", Json::array({{{"message", {{"role", "assistant"},
                                                                     {"content", "Hello, world."}}},
                                                       {"finish_reason", "stop"}}})},
                             {"usage", {{"prompt_tokens", 12}, {"completion_tokens", 4}}}});
    ServiceConfig config = testConfig({});
    config.openAIURL = model.url(QStringLiteral("/v1"));
    config.openAIModel = QStringLiteral("local-llama");
    LocalService service(config);
    ASSERT_TRUE(service.started());
    const QString token = service.signIn(QStringLiteral("openai@example.com"));
    const Answer answer = service.call("POST", QStringLiteral("v1/complete"), token, completion());
    ASSERT_EQ(answer.status, 200) << answer.body.toStdString();
    EXPECT_EQ(answer.json(), (Json {{"text", "Hello, world."},
                                    {"finishReason", "stop"},
                                    {"promptTokens", 12},
                                    {"outputTokens", 4},
                                    {"modelVersion", "local-llama"}}));
    EXPECT_EQ(model.path, QStringLiteral("/v1/chat/completions"));
    EXPECT_EQ(model.body["model"], "local-llama");
    EXPECT_EQ(model.body["messages"][0]["content"], "Format.");
    EXPECT_EQ(model.body["messages"][1]["content"], "hello world");
    EXPECT_EQ(model.body["max_tokens"], 512);
    EXPECT_EQ(service.call("GET", QStringLiteral("v1/health")).json()["model"], "openai");
}

TEST(ServiceCompletion, GeminiFormatsWithTheKeyOfTheConfiguration)
{
    ModelStandIn model(Json {{"candidates",
                              Json::array({{{"content", {{"parts", Json::array({{{"text", "Hi."}}})}}},
                                            {"finishReason", "STOP"}}})},
                             {"usageMetadata", {{"promptTokenCount", 9}, {"candidatesTokenCount", 2}}},
                             {"modelVersion", "gemini-3.5-flash-lite"}});
    QTemporaryDir folder;
    ServiceConfig config = testConfig({});
    config.geminiKeyFile = keyFile(folder, "secret-key\n");
    config.geminiURL = model.url(QStringLiteral("/v1beta/models"));
    LocalService service(config);
    ASSERT_TRUE(service.started());
    const QString token = service.signIn(QStringLiteral("gemini@example.com"));
    const Answer answer = service.call("POST", QStringLiteral("v1/complete"), token, completion());
    ASSERT_EQ(answer.status, 200) << answer.body.toStdString();
    EXPECT_EQ(answer.json()["text"], "Hi.");
    EXPECT_EQ(answer.json()["outputTokens"], 2);
    EXPECT_EQ(model.path, QStringLiteral("/v1beta/models/gemini-3.5-flash-lite:generateContent"));
    EXPECT_EQ(model.headers["x-goog-api-key"], "secret-key");
    EXPECT_EQ(model.body["contents"][0]["parts"][0]["text"], "hello world");
}

TEST(ServiceCompletion, ASlowModelIsCutOffAtTheBound)
{
    ModelStandIn model(Json::object(), /*hang=*/true);
    ServiceConfig config = testConfig({});
    config.openAIURL = model.url(QStringLiteral("/v1"));
    config.modelTimeoutMs = 300;
    LocalService service(config);
    ASSERT_TRUE(service.started());
    const QString token = service.signIn(QStringLiteral("slow@example.com"));
    QElapsedTimer timer;
    timer.start();
    const Answer answer = service.call("POST", QStringLiteral("v1/complete"), token, completion());
    EXPECT_EQ(answer.status, 504);
    EXPECT_TRUE(answer.refusal("model_timeout")) << answer.body.toStdString();
    EXPECT_LT(timer.elapsed(), 5000);
}

TEST(ServiceCompletion, AnAnswerOverTheSizeBoundIsRefused)
{
    ModelStandIn model(Json {{"choices", Json::array({{{"message", {{"content", std::string(300000, 'a')}}}}})}});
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
