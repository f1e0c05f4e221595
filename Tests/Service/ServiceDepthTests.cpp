// Documents nested deeper than the service reads (64 levels) are refused with 400 wherever they
// come in: a request body, a schema inside a completion, a language model's answer. The service
// goes on serving afterwards.

#include "ServiceJson.h"
#include "ServiceTesting.h"

#include <QHttpServer>
#include <QHttpServerResponder>
#include <gtest/gtest.h>

using namespace ServiceTesting;

namespace {

// `depth` arrays, one inside the other, with `inner` at the bottom.
std::string nested(int depth, const std::string &inner = "1")
{
    return std::string(size_t(depth), '[') + inner + std::string(size_t(depth), ']');
}

// The depth of the attack: 128 KiB of brackets.
constexpr int attackDepth = 65420;

// A chat-completions stand-in whose answer is `text`.
class AnsweringModel
{
public:
    explicit AnsweringModel(QByteArray text) : m_text(std::move(text))
    {
        m_server.setMissingHandler(
            [this](const QHttpServerRequest &, QHttpServerResponder &&responder) {
                responder.write(m_text, {{"Content-Type", "application/json"}},
                                QHttpServerResponder::StatusCode::Ok);
            });
        m_port = m_server.listen(QHostAddress::LocalHost, 0);
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/v1").arg(m_port); }

private:
    QByteArray m_text;
    QHttpServer m_server;
    quint16 m_port = 0;
};

QByteArray completion(const std::optional<std::string> &schema)
{
    Json request {{"systemPrompt", "Format."}, {"userText", "x"}};
    if (schema)
        request["responseSchemaJSON"] = *schema;
    return QByteArray::fromStdString(Json {{"request", request}}.dump());
}

} // namespace

TEST(ServiceJsonDepth, TheBoundIsSixtyFourLevels)
{
    EXPECT_TRUE(ServiceJson::parse(nested(64)).ok());
    const ServiceJson::Parsed deeper = ServiceJson::parse(nested(65));
    EXPECT_FALSE(deeper.ok());
    EXPECT_TRUE(deeper.tooDeep);
    std::string objects;
    for (int i = 0; i < 65; ++i)
        objects += "{\"a\":";
    objects += "1" + std::string(65, '}');
    EXPECT_TRUE(ServiceJson::parse(objects).tooDeep);
    const ServiceJson::Parsed broken = ServiceJson::parse("{\"a\":");
    EXPECT_FALSE(broken.ok());
    EXPECT_FALSE(broken.tooDeep);
    // Brackets inside strings are text, not nesting.
    EXPECT_TRUE(ServiceJson::parse("{\"a\":\"" + std::string(1000, '[') + "\"}").ok());
}

// A document that stops inside a value is a piece of one; text that goes wrong before its end
// is not JSON at all.
TEST(ServiceJsonDepth, ADocumentCutShortIsToldFromGarbage)
{
    const struct
    {
        const char *text;
        bool endedEarly;
    } cases[] = {
        {R"({"choices":[{"message":{"content":"Half)", true},
        {R"({"choices":[)", true},
        {"{\"a\":", true},
        {"", true},
        {"Sorry, I can't help with that.", false},
        {R"({"a":1]})", false},
        {R"({"a":1} trailing)", false},
    };
    for (const auto &c : cases) {
        const ServiceJson::Parsed parsed = ServiceJson::parse(c.text);
        EXPECT_FALSE(parsed.ok()) << c.text;
        EXPECT_EQ(parsed.endedEarly, c.endedEarly) << c.text;
    }
    EXPECT_FALSE(ServiceJson::parse(nested(65)).endedEarly);
}

TEST(ServiceJsonDepth, DeepRequestBodiesAreRefusedAndTheServiceGoesOn)
{
    AnsweringModel model(R"({"choices":[{"message":{"content":"ok"}}]})");
    ServiceConfig config = testConfig({});
    config.openAIURL = model.url();
    LocalService service(config);
    ASSERT_TRUE(service.started());
    const QString token = service.signIn(QStringLiteral("deep@example.com"));
    const QByteArray deep = QByteArray::fromStdString(nested(attackDepth));
    struct Case
    {
        const char *method;
        const char *path;
        QByteArray body;
    };
    const std::vector<Case> cases = {
        {"PUT", "v1/sync", "{\"version\":0,\"document\":{\"words\":" + deep + "}}"},
        {"POST", "v1/samples", "{\"samples\":[{\"kind\":\"dictation\",\"output\":" + deep + "}]}"},
        {"POST", "v1/complete", completion(nested(attackDepth))},
        // Within the 64 KB of the small endpoints.
        {"POST", "v1/privacy", QByteArray::fromStdString("{\"doNotSell\":" + nested(10000) + "}")},
    };
    for (const Case &deepCase : cases) {
        SCOPED_TRACE(deepCase.path);
        const Answer answer = service.call(deepCase.method, QString::fromLatin1(deepCase.path),
                                           token, deepCase.body);
        EXPECT_EQ(answer.status, 400);
        EXPECT_TRUE(answer.refusal("too_deep")) << answer.body.toStdString();
        EXPECT_EQ(service.call("GET", QStringLiteral("v1/me"), token).status, 200);
    }
    // Nothing was stored by the refused write; a document at the bound is kept and read back.
    EXPECT_EQ(service.call("GET", QStringLiteral("v1/sync"), token).json().value("version", -1), 0);
    EXPECT_FALSE(service.call("GET", QStringLiteral("v1/sync"), token).json().contains("document"));
    const QByteArray atBound
        = QByteArray::fromStdString("{\"version\":0,\"document\":{\"words\":" + nested(62) + "}}");
    EXPECT_EQ(service.call("PUT", QStringLiteral("v1/sync"), token, atBound).status, 200);
    EXPECT_EQ(service.call("GET", QStringLiteral("v1/sync"), token).json()["document"],
              Json::parse("{\"words\":" + nested(62) + "}"));
    EXPECT_EQ(service.call("POST", QStringLiteral("v1/complete"), token, completion("{}")).status,
              200);
}

TEST(ServiceJsonDepth, ADeepModelAnswerIsRefused)
{
    AnsweringModel model(QByteArray::fromStdString("{\"choices\":" + nested(attackDepth) + "}"));
    ServiceConfig config = testConfig({});
    config.openAIURL = model.url();
    LocalService service(config);
    ASSERT_TRUE(service.started());
    const QString token = service.signIn(QStringLiteral("deep-model@example.com"));
    const Answer answer
        = service.call("POST", QStringLiteral("v1/complete"), token, completion(std::nullopt));
    EXPECT_EQ(answer.status, 502);
    EXPECT_TRUE(answer.refusal("model_garbled")) << answer.body.toStdString();
    EXPECT_EQ(service.call("GET", QStringLiteral("v1/me"), token).status, 200);
}
