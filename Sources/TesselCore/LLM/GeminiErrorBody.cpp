/*
 * Pulls the error message, the requested wait and a daily-quota flag out of a failed answer's JSON
 * body. The reading goes from the outer object into `error`, then through its `details` and their
 * `violations`. A part with another shape is skipped or ends the reading, and what was found
 * before it is kept, so a body with unusable details still gives its message.
 */
#include "GeminiErrorBody.h"

#include "Support/Json.h"

#include <algorithm>
#include <cmath>

namespace {

// "17s" → 17, "1.5s" → 1.5: every "s" comes off both ends; the rest must be a plain number.
std::optional<double> parseDelay(const QString &text)
{
    qsizetype begin = 0, end = text.size();
    while (begin < end && text.at(begin) == QLatin1Char('s'))
        ++begin;
    while (end > begin && text.at(end - 1) == QLatin1Char('s'))
        --end;
    const QString number = text.mid(begin, end - begin);
    if (number.isEmpty() || number.front().isSpace() || number.back().isSpace())
        return std::nullopt;
    bool ok = false;
    const double value = number.toDouble(&ok);
    // A delay that is not a finite number is ignored: the back-off alone decides the wait.
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

bool isListOfObjects(const Json &value)
{
    // An empty array passes too; the loops over it then do nothing.
    return value.is_array() && std::all_of(value.begin(), value.end(), [](const Json &item) {
               return item.is_object();
           });
}

} // namespace

GeminiErrorBody GeminiErrorBody::from(const QByteArray &body)
{
    GeminiErrorBody result;
    const auto json = JsonCoding::tryDecode(body);
    if (!json || !json->is_object())
        return result;
    const auto error = json->find("error");
    if (error == json->end() || !error->is_object())
        return result;
    if (const auto message = error->find("message");
        message != error->end() && message->is_string())
        result.message = QString::fromStdString(message->get<std::string>());
    const auto details = error->find("details");
    if (details == error->end() || !isListOfObjects(*details))
        return result;
    for (const Json &detail : *details) {
        // The last text delay wins, and one that can't be parsed clears an earlier value.
        if (const auto delay = detail.find("retryDelay");
            delay != detail.end() && delay->is_string())
            result.retryDelay = parseDelay(QString::fromStdString(delay->get<std::string>()));
        const auto violations = detail.find("violations");
        if (violations == detail.end() || !isListOfObjects(*violations))
            continue;
        for (const Json &violation : *violations) {
            const auto quota = violation.find("quotaId");
            const QString quotaId = quota != violation.end() && quota->is_string()
                ? QString::fromStdString(quota->get<std::string>())
                : QString();
            // One match among all the violations is enough; later ones don't reset the flag.
            if (quotaId.contains(QLatin1String("PerDay"), Qt::CaseInsensitive))
                result.isDailyQuota = true;
        }
    }
    return result;
}
