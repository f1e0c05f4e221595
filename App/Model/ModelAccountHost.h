#pragma once

// The application model as the account session and the sync run see it. It lives as long as
// the model and only forwards to it.

#include "Account/AccountHost.h"

#include <functional>

class AppModel;

class ModelAccountHost : public AccountHost
{
public:
    explicit ModelAccountHost(AppModel &model) : m_model(model) { }

    // Whether the sync run is writing a merged state; none: never.
    std::function<bool()> applyingSync;

    TesselSettings settings() const override;
    void assignSettings(const TesselSettings &settings) override;
    bool needsSignIn() const override;
    void makeFormatter() override;
    void closeSignInWindow() override;
    void flashOnBar(const QString &message, const QString &symbol) override;

private:
    AppModel &m_model;
};
