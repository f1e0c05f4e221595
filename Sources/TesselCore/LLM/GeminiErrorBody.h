#pragma once

// What the Gemini client takes from the body of an unsuccessful answer.

#include <QByteArray>
#include <QString>
#include <optional>

struct GeminiErrorBody
{
    std::optional<QString> message;
    std::optional<double> retryDelay; // seconds
    bool isDailyQuota = false;

    // Never fails: a body that is not the expected JSON gives an empty value.
    static GeminiErrorBody from(const QByteArray &body);
};
