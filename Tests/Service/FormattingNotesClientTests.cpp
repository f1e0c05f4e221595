// What a dictation's note says when the model behind the real service answers too late or with
// nothing usable, through the real formatter and service client, the model's key held by the
// service's configuration or handed to it by the user (the built-in service with the user's own
// Gemini key). The answers carry enough to tell a slow model from an unusable answer and both
// from an unreachable service; the stand-in service of ParloServerClientTests shows the same
// answers read from a service on TCP.
#include "BuiltInService.h"
#include "Dictation/DictationController.h"
#include "Formatting/LLMFormatter.h"
#include "LLM/LLMError.h"
#include "LLM/ParloServer.h"
#include "LLM/ParloServerClient.h"
#include "Service/ServiceTesting.h"
#include "Support/AsyncTesting.h"
#include "Support/FakeGeminiServer.h"
#include "Support/NetworkSession.h"
#include "Validation/KaTeXEngine.h"
#include "Validation/KaTeXValidator.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

const QString late = QStringLiteral(
    "The language model didn't answer within 1 second, so this was inserted as plain text.");
const QString unusable = QStringLiteral(
    "The language model's answer could not be used, so this was inserted as plain text.");

// Who holds the model's key: the service's configuration, or the user.
enum class KeyHolder { service, user };

class FormattingNotes : public ::testing::TestWithParam<KeyHolder>
{
protected:
    FormattingNotes() : service(config()) { }

    void SetUp() override
    {
        ASSERT_TRUE(service.started()) << service.error().toStdString();
        if (GetParam() == KeyHolder::user)
            service.service().setGeminiKey(QStringLiteral("users-own-key"));
        // A service on loopback that hands back sign-in codes is one user's: its door asks for
        // the owner's proof, which the client gives once the service has proved it is the owner's.
        BuiltInService::publish(
            BuiltInService::Endpoint {QUrl(service.url({})), service.service().ownerSecret(), {}});
        token = service.signIn(QStringLiteral("ana@example.com"));
        ASSERT_FALSE(token.isEmpty());
    }
    void TearDown() override { BuiltInService::publish(std::nullopt); }

    ServiceConfig config()
    {
        ServiceConfig config = ServiceTesting::testConfig({});
        config.geminiURL = model.url().toString() + QStringLiteral("/v1beta/models");
        config.modelTimeoutMs = 300;
        if (GetParam() == KeyHolder::service) {
            QFile key(keys.filePath(QStringLiteral("key")));
            key.open(QIODevice::WriteOnly);
            key.write("service-key\n");
            config.geminiKeyFile = key.fileName();
        }
        return config;
    }

    // The note of the dictation "x squared plus one", as the controller words it.
    QString note()
    {
        LLMFormatter formatter(std::make_shared<ParloServerClient>(
                                   ParloServer {QUrl(service.url({})), network}, token),
                               std::make_shared<KaTeXValidator>(KaTeXEngine::shared()),
                               QStringLiteral("gemini-3.5-flash-lite"), FormatterPrompt::shared());
        FormatRequest request;
        request.transcript = QStringLiteral("x squared plus one");
        request.mode = DictationMode::autoDetect;
        const auto outcome = AsyncTesting::observe(formatter.format(request, {}));
        EXPECT_TRUE(AsyncTesting::runUntil([&] { return outcome->ended; }, 30000));
        if (outcome->failure)
            return DictationController::unavailableNote(outcome->failure);
        if (outcome->value && outcome->value->status == FormatResult::Status::fellBack)
            return DictationController::fellBackNote(outcome->value->problem);
        return QStringLiteral("formatted");
    }

    QTemporaryDir keys;
    FakeGeminiServer model;
    ServiceTesting::LocalService service;
    std::shared_ptr<QNetworkAccessManager> network = NetworkSession::make();
    QString token;
};

TEST_P(FormattingNotes, AModelThatAnswersTooLateIsReportedWithTheTimeItWasGiven)
{
    model.enqueue(FakeHttpServer::hang());
    EXPECT_EQ(note(), late);
}

TEST_P(FormattingNotes, TwoAnswersThatAreNotJSONOrOfTheWrongShapeCouldNotBeUsed)
{
    for (const QString &answer :
         {QStringLiteral("Sure! Here is x^2 + 1."), QStringLiteral("{\"text\": \"x^2 + 1\"}")}) {
        SCOPED_TRACE(answer.toStdString());
        model.enqueue(2, FakeGeminiServer::candidates({answer}, QStringLiteral("STOP")));
        EXPECT_EQ(note(), unusable);
    }
    // The model was asked with the key of the one who holds it, twice for each dictation.
    ASSERT_EQ(model.received().size(), 4u);
    EXPECT_EQ(model.received().back().header("x-goog-api-key"),
              GetParam() == KeyHolder::user ? "users-own-key" : "service-key");
}

TEST_P(FormattingNotes, AnAnswerTheServiceCannotReadCouldNotBeUsed)
{
    model.enqueue(FakeHttpServer::respond(200, "<html>not an answer</html>", "text/html"));
    EXPECT_EQ(note(), unusable);
}

TEST_P(FormattingNotes, AFormulaThatFailsKaTeXTwiceIsTheLaTeXSentence)
{
    const QByteArray broken = R"({"segments":[{"kind":"math","content":"\\foo x"}]})";
    model.enqueue(
        2, FakeGeminiServer::candidates({QString::fromUtf8(broken)}, QStringLiteral("STOP")));
    EXPECT_EQ(note(), DictationController::latexInvalidNote());
}

INSTANTIATE_TEST_SUITE_P(KeyHolders, FormattingNotes,
                         ::testing::Values(KeyHolder::service, KeyHolder::user),
                         [](const auto &info) {
                             return info.param == KeyHolder::service ? "ServicesKey" : "UsersKey";
                         });

} // namespace
