// The account operations of the model: they pass to the account operations the services hold
// (the account session and its sync run in the application), if any.

#include "AppModel.h"

#include "Model/BrowserWebSignIn.h"

#include <QPointer>

// The sign-in flows may fail: each task is named before it is awaited (GCC 12 destroys the
// temporaries of a co_await expression twice when the awaited task fails).

QCoro::Task<> AppModel::refreshAccount()
{
    if (m_services.account && m_services.account->refreshAccount)
        co_await m_services.account->refreshAccount();
}

QCoro::Task<> AppModel::loadSignInProviders()
{
    if (m_services.account && m_services.account->loadSignInProviders)
        co_await m_services.account->loadSignInProviders();
}

QCoro::Task<> AppModel::syncNow()
{
    if (m_services.account && m_services.account->syncNow)
        co_await m_services.account->syncNow();
}

void AppModel::markActiveToday()
{
    if (m_services.account && m_services.account->markActiveToday)
        m_services.account->markActiveToday();
}

QCoro::Task<> AppModel::signIn(ParloServer::Provider provider)
{
    if (m_services.account && m_services.account->signIn) {
        auto signingIn = m_services.account->signIn(provider);
        co_await signingIn;
    }
}

QCoro::Task<std::optional<QString>> AppModel::sendSignInCode(QString email)
{
    if (m_services.account && m_services.account->sendSignInCode) {
        auto sending = m_services.account->sendSignInCode(std::move(email));
        co_return co_await sending;
    }
    co_return std::nullopt;
}

QCoro::Task<> AppModel::finishEmailSignIn(QString email, QString code)
{
    if (m_services.account && m_services.account->finishEmailSignIn) {
        auto finishing = m_services.account->finishEmailSignIn(std::move(email), std::move(code));
        co_await finishing;
    }
}

void AppModel::cancelWebSignIn()
{
    if (BrowserWebSignIn *browser = browserSignIn())
        browser->cancel();
}

QCoro::Task<> AppModel::setEmailTips(bool on)
{
    if (m_services.account && m_services.account->setEmailTips)
        co_await m_services.account->setEmailTips(on);
}

QCoro::Task<> AppModel::signOut()
{
    if (m_services.account && m_services.account->signOut)
        co_await m_services.account->signOut();
}

QCoro::Task<> AppModel::deleteAccount()
{
    if (m_services.account && m_services.account->deleteAccount)
        co_await m_services.account->deleteAccount();
}
