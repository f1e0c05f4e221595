#pragma once

// What the dictation controller asks the application it runs in before it listens or types:
// whether typing is allowed, whether a password field has the focus, whether the microphone,
// the account and the speech model let a dictation start, and whether a press only tests the
// talk key. The application model hands the controller one; every answer here allows
// everything, which is the controller's host until one is set. Asked on the main thread, at
// each key press and before each insertion, never remembered.
class DictationHost
{
public:
    virtual ~DictationHost() = default;

    // The desktop lets us type into other applications.
    virtual bool canType() { return true; }
    // The focused field takes a password: nothing said is typed, kept or shared.
    virtual bool passwordFieldFocused() { return false; }
    // The user refused the microphone outright.
    virtual bool microphoneDenied() { return false; }
    // Dictation needs an account and none is signed in.
    virtual bool signInNeeded() { return false; }
    // A recogniser (the speech model or its stand-in) can transcribe now.
    virtual bool speechReady() { return true; }
    // A press only tests the talk key (setup's key page): one that hears nothing ends quietly,
    // since it is no failed dictation.
    virtual bool testingKey() { return false; }
};
