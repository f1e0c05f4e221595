#include "AppModel.h"

#include "LLM/ParloServer.h"
#include "Model/AppServices.h"

namespace {

// The server lives in this frame for the whole request.
QCoro::Task<> pushPrivacy(ParloServer server, QString token, std::optional<bool> doNotSell,
                          std::optional<bool> eighteenOrOlder)
{
    co_await server.setPrivacy(std::move(token), doNotSell, eighteenOrOlder);
}

} // namespace

void AppModel::accountFollowsSettings(const TesselSettings &previous)
{
    const TesselSettings &now = settings();

    // A session token issued by the old server is forgotten, and the sign-in methods are asked
    // again. Forgetting assigns the settings again (the account e-mail); `now` follows.
    if (previous.serverURL() != now.serverURL()) {
        const std::optional<QString> token = m_services->keychain->sessionToken();
        m_account->serverChanged(previous.serverURL(), token && !token->isEmpty());
    }

    if (previous.allowDataSale != now.allowDataSale
        || previous.eighteenOrOlder != now.eighteenOrOlder)
        syncPrivacyChoices();

    // Sharing turned off, or the account signed out: nothing that waits may still go out.
    if ((previous.shareDictations && !now.shareDictations)
        || (previous.accountEmail && !now.accountEmail))
        discardWaitingSamples();
}

void AppModel::syncPrivacyChoices()
{
    const std::optional<QString> token = m_services->keychain->sessionToken();
    if (!token || token->isEmpty())
        return;
    ParloServer server {settings().serverURL(), m_services->network, clock()};
    const std::optional<bool> doNotSell = !settings().allowDataSale;
    const std::optional<bool> adult = settings().eighteenOrOlder;
    Async::detach(pushPrivacy(std::move(server), *token, doNotSell, adult));
}
