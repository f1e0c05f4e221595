#pragma once

// Builds the account session and its sync run for the account model: the model is their host
// and receives their state, and its operations pass to them.

#include "Account/WebSignIn.h"
#include "LLM/ParloServerFactory.h"
#include "Model/AccountOperations.h"
#include "Store/SessionTokenStore.h"

#include <QSettings>
#include <memory>

class AccountModel;

namespace AccountWiring {

// The sync base lives in `directory`.
std::shared_ptr<AccountOperations>
make(AccountModel &host, std::shared_ptr<SessionTokenStore> tokens,
     std::shared_ptr<WebSignIn> webSignIn, ParloServerFactory servers, QString directory,
     std::shared_ptr<QSettings> defaults, std::shared_ptr<Clock> clock);

} // namespace AccountWiring
