#pragma once

// The controller's host for tests: answers from plain fields that start as the controller's own
// default host does (everything allowed). A test that needs the password field's answer to
// change between two questions scripts the first answers.

#include "Interfaces/DictationHost.h"

#include <QList>
#include <functional>

class FakeDictationHost : public DictationHost
{
public:
    bool canType() override { return allowsTyping; }
    bool passwordFieldFocused() override
    {
        if (onPasswordQuestion)
            onPasswordQuestion();
        return passwordFieldAnswers.isEmpty() ? passwordField : passwordFieldAnswers.takeFirst();
    }
    bool microphoneDenied() override { return microphoneRefused; }
    bool signInNeeded() override { return needsSignIn; }
    bool speechReady() override { return speechIsReady; }
    bool testingKey() override { return testsKey; }

    bool allowsTyping = true;
    bool passwordField = false;
    QList<bool> passwordFieldAnswers; // given first, one per question, before `passwordField`
    std::function<void()> onPasswordQuestion; // called as each question is asked
    bool microphoneRefused = false;
    bool needsSignIn = false;
    bool speechIsReady = true;
    bool testsKey = false;
};
