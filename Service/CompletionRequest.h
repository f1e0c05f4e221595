#pragma once

// The client's completion request (the JSON form v1/complete carries), checked and read once for
// whichever model it goes to.

#include "ServiceModel.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

struct CompletionRequest
{
    std::string model; // empty: none named
    std::string systemPrompt;
    std::string userText;
    std::string thinkingLevel; // empty: none asked for
    double temperature = 0.0;
    qint64 maxTokens = 2048; // within 1 and the service's own bound
    std::optional<nlohmann::json> schema; // the answer's JSON schema, parsed with a depth bound

    // The request's fields, or the refusal when it lacks a text or a field is of another type.
    static std::variant<CompletionRequest, ServiceModel::Outcome>
    read(const nlohmann::json &request);
};
