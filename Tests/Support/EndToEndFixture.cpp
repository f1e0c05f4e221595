/*
 * Plays out one dictation from key press to formatted answer: SetUp stores a session token,
 * startParlo launches the application with settings for the same account, answerNext queues the
 * formatter's reply, and dictate holds the talk key while a clip plays. The server's log of
 * completion requests then shows whether the speech got through. history reads through the parlo
 * pointer, so it needs startParlo first.
 */
#include "EndToEndFixture.h"

#include "Store/KeychainStore.h"
#include "Support/PulseTesting.h"

#include <QClipboard>
#include <QGuiApplication>

using PulseTesting::waitUntil;

void EndToEndFixture::SetUp()
{
    ASSERT_TRUE(keyboard.connected()) << "no X display";
    // Signed in: the formatter is the service's completion endpoint.
    ASSERT_TRUE(KeychainStore::saveSessionToken(server.signIn(email)));
    QGuiApplication::clipboard()->setText(userClipboard);
}

void EndToEndFixture::TearDown()
{
    // The process object goes before the token is cleared, so the application is not signed out
    // under a running case.
    parlo.reset();
    KeychainStore::saveSessionToken(std::nullopt);
}

bool EndToEndFixture::startParlo(const std::function<void(TesselSettings &)> &adjust,
                                 const QStringList &arguments)
{
    TesselSettings settings = DictationDesktop::signedInSettings(email, server.baseURL());
    if (adjust)
        adjust(settings);
    parlo = std::make_unique<DictationDesktop::ParloProcess>(settings);
    return parlo->start(arguments);
}

void EndToEndFixture::answerNext(const QStringList &pieces)
{
    server.enqueue(
        QStringLiteral("/v1/complete"),
        FakeParloServer::completion(QString::fromUtf8(DictationDesktop::modelAnswer(pieces))));
}

void EndToEndFixture::dictate(const std::vector<int16_t> &clip)
{
    keyboard.rightControl(true);
    const bool played = PulseTesting::playInto(QStringLiteral("parlo_mic_feed"), clip);
    // Released before the assertion, which returns from this function on failure and would leave
    // the key held down.
    keyboard.rightControl(false);
    ASSERT_TRUE(played) << "the clip could not be played";
}

bool EndToEndFixture::dictateUntilHeard(const std::vector<int16_t> &clip)
{
    // Counted once, before the first try, so a request that arrives late from an earlier try also
    // ends the wait.
    const size_t before = completions();
    for (int attempt = 0; attempt < 4; ++attempt) {
        dictate(clip);
        if (waitUntil([&] { return completions() > before; }, std::chrono::seconds(8)))
            return true;
    }
    return false;
}

std::string EndToEndFixture::seen()
{
    QStringList paths;
    for (const auto &request : server.received())
        paths << request.method + QLatin1Char(' ') + request.path;
    // Usable before startParlo too: with no process the output part is empty.
    return (QStringLiteral("requests: ") + paths.join(QStringLiteral(", "))
            + QStringLiteral("\noutput: ") + (parlo ? parlo->output() : QString()))
        .toStdString();
}

DictationRecords EndToEndFixture::history() const
{
    return HistoryStore(parlo->dataFolder()).load();
}

size_t EndToEndFixture::completions() const
{
    return server.received(QStringLiteral("/v1/complete")).size();
}
