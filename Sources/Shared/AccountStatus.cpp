/*
 * Writes an account's state as JSON and leaves out the optional parts that hold nothing.
 */
#include "AccountStatus.h"

nlohmann::json AccountStatus::toJson() const
{
    nlohmann::json status {{"email", email.toStdString()}, {"emails", {{"tips", tips}}}};
    if (!name.isEmpty())
        status["name"] = name.toStdString();
    // Without this choice an age answer is left out too.
    if (doNotSell) {
        nlohmann::json privacy {{"doNotSell", *doNotSell}};
        if (eighteenOrOlder)
            privacy["eighteenOrOlder"] = *eighteenOrOlder;
        status["privacy"] = privacy;
    }
    return status;
}
