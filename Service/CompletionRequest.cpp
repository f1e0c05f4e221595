/*
 * Turns the client's JSON into a CompletionRequest or a 400 refusal. The types of all fields are
 * checked before any is copied, so the reads that follow only choose between a sent value and the
 * struct's default. The schema is a JSON text inside the JSON; it is parsed last, and a failure
 * there refuses the whole request.
 */
#include "CompletionRequest.h"

#include "ServiceJson.h"

#include <algorithm>

namespace {

using Json = nlohmann::json;

constexpr qint64 maximumOutputTokens = 65536;

// A member that is absent or null, or of the type `fits` accepts.
bool absentOr(const Json &object, const char *key, bool (Json::*fits)() const noexcept)
{
    // The iterator may be dereferenced only once end() is ruled out, so the order of these tests
    // matters.
    const auto it = object.find(key);
    return it == object.end() || it->is_null() || ((*it).*fits)();
}

} // namespace

std::variant<CompletionRequest, ServiceModel::Outcome> CompletionRequest::read(const Json &request)
{
    if (!request.is_object() || !request.contains("userText") || !request["userText"].is_string()
        || !request.contains("systemPrompt") || !request["systemPrompt"].is_string())
        return ServiceModel::refusal(
            400, QStringLiteral("bad_request"),
            QStringLiteral("A completion needs \"request\" with \"systemPrompt\" and "
                           "\"userText\"."));
    // Whole number means the JSON integer type: 2048 passes, 2048.0 is refused.
    if (!absentOr(request, "temperature", &Json::is_number)
        || !absentOr(request, "maxOutputTokens", &Json::is_number_integer)
        || !absentOr(request, "model", &Json::is_string)
        || !absentOr(request, "thinkingLevel", &Json::is_string)
        || !absentOr(request, "responseSchemaJSON", &Json::is_string))
        return ServiceModel::refusal(
            400, QStringLiteral("bad_request"),
            QStringLiteral("In \"request\", \"temperature\" must be a number, "
                           "\"maxOutputTokens\" a whole number, and \"model\", "
                           "\"thinkingLevel\" and \"responseSchemaJSON\" texts."));
    CompletionRequest read;
    read.model = ServiceJson::text(request, "model");
    read.systemPrompt = ServiceJson::text(request, "systemPrompt");
    read.userText = ServiceJson::text(request, "userText");
    read.thinkingLevel = ServiceJson::text(request, "thinkingLevel");
    // The type is tested again because a null passed the check above, and get<double>() throws on
    // null. Such a field keeps its default.
    if (const auto temperature = request.find("temperature");
        temperature != request.end() && temperature->is_number())
        read.temperature = temperature->get<double>();
    if (const auto maxTokens = request.find("maxOutputTokens");
        maxTokens != request.end() && maxTokens->is_number_integer())
        read.maxTokens = maxTokens->get<qint64>();
    // A count out of range is corrected, not refused: 0 becomes 1 and 100000 becomes 65536.
    read.maxTokens = std::clamp<qint64>(read.maxTokens, 1, maximumOutputTokens);
    if (const auto it = request.find("responseSchemaJSON");
        it != request.end() && it->is_string()) {
        ServiceJson::Parsed parsed = ServiceJson::parse(it->get_ref<const std::string &>());
        if (!parsed.ok())
            return ServiceModel::refusal(
                400, QString::fromLatin1(parsed.tooDeep ? "too_deep" : "bad_request"),
                parsed.tooDeep ? QStringLiteral("\"responseSchemaJSON\" nests deeper "
                                                "than %1 levels.")
                                     .arg(ServiceJson::maxDepth)
                               : QStringLiteral("\"responseSchemaJSON\" is not JSON."));
        // Without a schema text the optional stays empty.
        read.schema = std::move(parsed.value);
    }
    return read;
}
