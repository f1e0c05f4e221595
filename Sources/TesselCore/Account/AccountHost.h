#pragma once

// What the account session and the sync run use of the application model, which implements
// this and hands itself in. Main thread only.

#include "TesselSettings.h"

#include <QString>

class AccountHost
{
public:
    virtual ~AccountHost() = default;

    virtual TesselSettings settings() const = 0;
    // Assigns the model's settings: its change handler runs (saving, the privacy push, sync
    // scheduling unless a merged state is being applied).
    virtual void assignSettings(const TesselSettings &settings) = 0;
    // The model needs a sign-in: no session token or no account e-mail.
    virtual bool needsSignIn() const = 0;
    // Rebuilds the formatter for the stored token (or the Gemini key) and installs it; the
    // signed-in state follows the stored token.
    virtual void makeFormatter() = 0;
    // Closes the sign-in window, if one is open.
    virtual void closeSignInWindow() = 0;
    // Shows a short message with a symbol on the floating bar.
    virtual void flashOnBar(const QString &message, const QString &symbol) = 0;
};
