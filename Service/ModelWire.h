#pragma once

// The two wire forms a completion takes to the language model and back: Gemini's
// generateContent and the chat completions of an OpenAI-compatible server. Each writes the body
// it sends and reads the answer it gets into what the client reads ({"text", "finishReason",
// "promptTokens", "outputTokens", ...}); an answer without text is refused as "model_empty".

#include "CompletionRequest.h"
#include "ServiceModel.h"

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>
#include <string>

namespace GeminiWire {

// `model` is the one the configuration or the request names.
QByteArray url(const QString &base, const std::string &model);
nlohmann::json body(const CompletionRequest &request);
ServiceModel::Outcome answer(const nlohmann::json &answer);

} // namespace GeminiWire

namespace OpenAIWire {

QByteArray url(const QString &base);
nlohmann::json body(const CompletionRequest &request, const std::string &model);
ServiceModel::Outcome answer(const nlohmann::json &answer);

} // namespace OpenAIWire
