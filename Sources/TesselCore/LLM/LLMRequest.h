#pragma once

#include "Support/Json.h"

#include <QString>
#include <optional>

// One completion request. Its JSON form is what the vendor service receives and what the
// completion cache hashes, so `dictation` and `kind` stay out of it.
struct LLMRequest
{
    QString model {};
    QString systemPrompt {};
    QString userText {};
    double temperature = 0;
    qint64 maxOutputTokens = 0;
    std::optional<QString> thinkingLevel {};
    std::optional<QString>
        responseSchemaJSON {}; // the schema as JSON text; none asks for free text
    std::optional<QString> purpose {}; // "command", "repair" or none
    std::optional<QString> dictation {}; // not coded in JSON
    std::optional<QString> kind {}; // "cleanup" or none; not coded in JSON

    // Every field, `dictation` and `kind` included; texts by canonical equivalence and 0 == -0.
    bool operator==(const LLMRequest &other) const;
};

size_t qHash(const LLMRequest &request, size_t seed = 0) noexcept;

void to_json(Json &j, const LLMRequest &request);
void from_json(const Json &j, LLMRequest &request);
