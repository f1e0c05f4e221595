/*
 * Translates one completion between the service and two model APIs. For each API, one function
 * builds the address, one the JSON body, and one folds the reply into a flat object whose keys are
 * the same for both, so a caller can read either alike. Nothing is sent here and no state is kept
 * between calls. Just the first candidate or choice of a reply is read.
 */
#include "ModelWire.h"

#include "ServiceJson.h"

#include <QUrl>

namespace {

using Json = nlohmann::json;
using ServiceJson::count;
using ServiceJson::text;

// Shared by both answer functions, so that a reply of the wrong shape and one with empty text end
// in the same 502.
ServiceModel::Outcome noAnswer()
{
    return ServiceModel::refusal(502, QStringLiteral("model_empty"),
                                 QStringLiteral("The language model gave no answer."));
}

} // namespace

QByteArray GeminiWire::url(const QString &base, const std::string &model)
{
    // Encoding keeps the model name a single path segment: "a/b" becomes "a%2Fb:generateContent".
    // The base is used as given, so unlike in OpenAIWire a slash at its end would be doubled.
    return base.toUtf8() + '/' + QUrl::toPercentEncoding(QString::fromStdString(model))
        + ":generateContent";
}

Json GeminiWire::body(const CompletionRequest &request)
{
    Json settings {{"temperature", request.temperature}, {"maxOutputTokens", request.maxTokens}};
    if (!request.thinkingLevel.empty())
        settings["thinkingConfig"] = Json {{"thinkingLevel", request.thinkingLevel}};
    if (request.schema) {
        // The JSON type goes with the schema; without a schema neither is set and the model
        // answers in free text.
        settings["responseMimeType"] = "application/json";
        settings["responseJsonSchema"] = *request.schema;
    }
    // The arrays are spelled out because nlohmann turns a braced list of string-keyed pairs into
    // an object.
    return Json {
        {"systemInstruction", {{"parts", Json::array({{{"text", request.systemPrompt}}})}}},
        {"contents",
         Json::array({{{"role", "user"}, {"parts", Json::array({{{"text", request.userText}}})}}})},
        {"generationConfig", settings}};
}

ServiceModel::Outcome GeminiWire::answer(const Json &answer)
{
    // On a reply that is not an object, find gives end(), so it is refused without throwing.
    const auto candidates = answer.find("candidates");
    if (candidates == answer.end() || !candidates->is_array() || candidates->empty())
        return noAnswer();
    const Json &first = candidates->at(0);
    // The model's thoughts are parts too: only what it answers is kept.
    std::string joined;
    // Each level is checked before it is indexed, since operator[] on a const Json must not meet a
    // missing key. Parts are joined with nothing between them: "Hel" and "lo" give "Hello".
    if (first.contains("content") && first["content"].contains("parts")
        && first["content"]["parts"].is_array())
        for (const Json &part : first["content"]["parts"])
            if (part.is_object()
                && !(part.contains("thought") && part["thought"].is_boolean()
                     && part["thought"].get<bool>()))
                joined += text(part, "text");
    // A candidate holding nothing but thoughts ends here too, whatever its finish reason.
    if (joined.empty())
        return noAnswer();
    Json out {{"text", joined}};
    if (const std::string reason = text(first, "finishReason"); !reason.empty())
        out["finishReason"] = reason;
    if (const auto usage = answer.find("usageMetadata");
        usage != answer.end() && usage->is_object()) {
        // A count that is not there leaves its key out, rather than reporting zero.
        if (auto n = count(*usage, "promptTokenCount"))
            out["promptTokens"] = *n;
        if (auto n = count(*usage, "candidatesTokenCount"))
            out["outputTokens"] = *n;
        if (auto n = count(*usage, "cachedContentTokenCount"))
            out["cachedTokens"] = *n;
    }
    if (const std::string version = text(answer, "modelVersion"); !version.empty())
        out["modelVersion"] = version;
    return {200, out};
}

QByteArray OpenAIWire::url(const QString &base)
{
    QByteArray url = base.toUtf8();
    // A base ending in "/v1//" gives "/v1/chat/completions".
    while (url.endsWith('/'))
        url.chop(1);
    return url + "/chat/completions";
}

Json OpenAIWire::body(const CompletionRequest &request, const std::string &model)
{
    // The model is named here because the address does not carry it.
    Json body {{"model", model},
               {"messages",
                Json::array({{{"role", "system"}, {"content", request.systemPrompt}},
                             {{"role", "user"}, {"content", request.userText}}})},
               {"temperature", request.temperature},
               {"max_tokens", request.maxTokens},
               {"stream", false}};
    if (request.schema)
        body["response_format"] = Json {
            {"type", "json_schema"},
            {"json_schema", {{"name", "answer"}, {"schema", *request.schema}, {"strict", true}}}};
    return body;
}

ServiceModel::Outcome OpenAIWire::answer(const Json &answer)
{
    const auto choices = answer.find("choices");
    if (choices == answer.end() || !choices->is_array() || choices->empty()
        || !choices->at(0).is_object())
        return noAnswer();
    const Json &first = choices->at(0);
    std::string content;
    if (const auto message = first.find("message"); message != first.end() && message->is_object())
        content = text(*message, "content");
    if (content.empty())
        return noAnswer();
    Json out {{"text", content}};
    if (const std::string reason = text(first, "finish_reason"); !reason.empty())
        out["finishReason"] = reason;
    if (const auto usage = answer.find("usage"); usage != answer.end() && usage->is_object()) {
        if (auto n = count(*usage, "prompt_tokens"))
            out["promptTokens"] = *n;
        if (auto n = count(*usage, "completion_tokens"))
            out["outputTokens"] = *n;
    }
    if (const std::string version = text(answer, "model"); !version.empty())
        out["modelVersion"] = version;
    return {200, out};
}
