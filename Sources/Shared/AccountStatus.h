#pragma once

// An account's state as the service sends it with a sign-in and from its account endpoint, and
// as the stand-in service in the tests sends it: one shape for both.

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

struct AccountStatus
{
    QString email;
    QString name; // empty: none
    bool tips = false;
    std::optional<bool> doNotSell; // absent: no privacy choices stored
    std::optional<bool> eighteenOrOlder;

    // {"email", "name"?, "emails": {"tips"}, "privacy"?: {"doNotSell", "eighteenOrOlder"?}}
    nlohmann::json toJson() const;
};
