#pragma once

// The completion client of a run: every answer goes through the cache folder, so a run can be
// repeated with the cache-only client, without network access.

#include "EvalOptions.h"
#include "LLM/LLMClient.h"

#include <QProcessEnvironment>
#include <memory>

namespace EvalClients {

// The environment variables the service client reads.
inline const QString tokenVariable = QStringLiteral("PARLO_SESSION_TOKEN");
inline const QString serverVariable = QStringLiteral("PARLO_SERVER_URL");

// Throws UsageError for a missing key or token, or a service address that may not carry the
// token. Sends nothing.
std::shared_ptr<LLMClient> make(const EvalOptions &options, const QProcessEnvironment &environment);

} // namespace EvalClients
