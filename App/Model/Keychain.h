#pragma once

// The keychain as the application model uses it: the account's session token and the user's
// Gemini key. The application hands in SecretKeychain (the desktop's keyring through a copy
// kept in memory); tests hand in FakeKeychain. Readers never wait and may be called on any
// thread; a save waits for the keyring and runs on a worker thread. A keychain with nothing to
// read (none()) holds nothing, refuses every save and always answers.

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class Keychain
{
public:
    // What stands in the way of reading the keyring: nothing (open), no answer within a few
    // seconds (silent), no keyring at all (absent), a locked one, or one that answers with an
    // error (refusing).
    enum class KeyringState { open, silent, absent, locked, refusing };

    virtual ~Keychain() = default;

    // The session token as last read; none while the keyring has not given one.
    virtual std::optional<QString> sessionToken() const = 0;
    // The stored Gemini key; `interaction`: the keyring may ask to be unlocked.
    virtual std::optional<QString> storedAPIKey(bool interaction) const = 0;
    // The key from the keychain, else the environment or a ".env" file from `searchFrom` up.
    virtual std::optional<QString> resolveAPIKey(bool interaction,
                                                 const QString &searchFrom) const = 0;
    // Stores the key trimmed (a blank one removes the item); false when the keyring refused.
    // Worker threads only: the keyring may first ask the user to unlock it.
    virtual bool saveAPIKey(const QString &key) = 0;

    // True where the readers give a copy that `read` fills afresh (the application's); false
    // where they answer from the store itself, and there is nothing to read.
    virtual bool keepsCopy() const { return false; }
    // Reads both items afresh off the main thread and ends when they are in (a few seconds at
    // most); the readers give what it found from then on. Main thread.
    virtual QCoro::Task<> read() { co_return; }
    // False while a call the keyring did not answer is under way.
    virtual bool answering() const { return true; }
    // The listener for the keyring's answering again (called on any thread); replaces the one
    // before, none clears it.
    virtual void whenAnswering(std::function<void()> listener) { (void)listener; }
    // What stands in the way of reading the keyring now, asked off the main thread and bounded
    // as a read; never prompts. Main thread.
    virtual QCoro::Task<KeyringState> keyringState()
    {
        co_return answering() ? KeyringState::open : KeyringState::silent;
    }

    // A keychain that holds nothing and stores nothing (where no keyring may be touched).
    static std::shared_ptr<Keychain> none();
};
