// The account operations of the model: they pass to the account operations the services hold
// (the account session and its sync run in the application), if any.

#include "AppModel.h"

#include <QPointer>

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
