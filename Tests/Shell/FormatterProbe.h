#pragma once

// What a formatter built by the application talks to, read back from the formatter itself.

#include "Formatting/LLMFormatter.h"
#include "LLM/GeminiClient.h"
#include "LLM/LLMRequest.h"
#include "LLM/ParloServerClient.h"

#include <QByteArray>

namespace FormatterProbe {

// The Gemini key the formatter sends, or "<not gemini>" when it talks to something else.
inline QByteArray geminiKeyOf(const Formatter &formatter)
{
    const auto &llm = dynamic_cast<const LLMFormatter &>(formatter);
    const auto *gemini = dynamic_cast<const GeminiClient *>(llm.client.get());
    if (!gemini)
        return "<not gemini>";
    LLMRequest request;
    request.model = QStringLiteral("gemini-test");
    return gemini->makeURLRequest(request).request.rawHeader("x-goog-api-key");
}

// Whether the formatter formats through the Parlo service.
inline bool throughService(const Formatter &formatter)
{
    const auto &llm = dynamic_cast<const LLMFormatter &>(formatter);
    return dynamic_cast<const ParloServerClient *>(llm.client.get()) != nullptr;
}

} // namespace FormatterProbe
