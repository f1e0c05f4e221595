#pragma once

// Builds the account session and its sync run for the application model: the model's host is
// their host and receives their state, and the model's account operations pass to them.

#include "Account/WebSignIn.h"
#include "LLM/ParloServerFactory.h"
#include "Model/AccountOperations.h"
#include "Model/ModelAccountHost.h"
#include "Store/SessionTokenStore.h"

#include <QSettings>
#include <memory>

namespace AccountWiring {

// The sync base lives in `directory`.
AccountOperations make(ModelAccountHost &host, std::shared_ptr<SessionTokenStore> tokens,
                       std::shared_ptr<WebSignIn> webSignIn, ParloServerFactory servers,
                       QString directory, std::shared_ptr<QSettings> defaults,
                       std::shared_ptr<Clock> clock);

} // namespace AccountWiring
