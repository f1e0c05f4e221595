#pragma once

// The permissions as a test sets them: both facts, the requests counted, the desktop's change
// notices delivered by the test (`changed`), and a check that may be held until the test answers
// it (a slow sound server or bus).

#include "Model/Permissions.h"
#include "Support/Async.h"

#include <QPromise>
#include <functional>
#include <memory>

class FakePermissions : public Permissions
{
public:
    bool microphoneGranted() override
    {
        ++microphoneReads;
        return microphone;
    }
    bool microphoneDenied() override { return denied; }
    void requestMicrophone(std::function<void()> answered) override
    {
        ++microphoneRequests;
        answer = std::move(answered);
    }
    bool accessibilityTrusted() override
    {
        ++accessibilityReads;
        return accessibility;
    }
    bool requestAccessibility() override
    {
        ++accessibilityRequests;
        if (requestGrants)
            accessibility = true;
        return accessibility;
    }
    void openAccessibilitySettings() override { ++settingsOpened; }
    // With `notices` set, the desktop's change notices reach `changed` (called by the test).
    bool watch(std::function<void()> listener) override
    {
        changed = std::move(listener);
        return notices;
    }
    QCoro::Task<PermissionFacts> check() override
    {
        ++checks;
        if (!holdChecks)
            return Permissions::check();
        heldCheck = std::make_shared<QPromise<PermissionFacts>>();
        heldCheck->start();
        return Async::wait(heldCheck->future());
    }
    // Answers the held check with the facts as they are now.
    void finishHeldCheck()
    {
        heldCheck->addResult(PermissionFacts {microphone, accessibility});
        heldCheck->finish();
    }

    bool microphone = true;
    bool denied = false;
    bool accessibility = true;
    bool requestGrants = false;
    int microphoneReads = 0;
    int microphoneRequests = 0;
    int accessibilityReads = 0;
    int accessibilityRequests = 0;
    int settingsOpened = 0;
    int checks = 0;
    // While set, a check waits until the test answers it (a slow sound server or bus).
    bool holdChecks = false;
    std::shared_ptr<QPromise<PermissionFacts>> heldCheck;
    std::function<void()> answer;
    bool notices = false;
    std::function<void()> changed;
};
