// The account operations of the model. The account session and its sync run fill these in;
// until then they leave the account as it is.

#include "AppModel.h"

QCoro::Task<> AppModel::refreshAccount()
{
    co_return;
}
QCoro::Task<> AppModel::loadSignInProviders()
{
    co_return;
}
QCoro::Task<> AppModel::syncNow()
{
    co_return;
}
void AppModel::markActiveToday() { }
