#pragma once

// The one test double of Keychain: the token and the key in plain fields, the keyring's silence
// (`answers`), the listener the holder left for its answering again (`listener`, called by the
// test as the keyring's own thread would), and counted reads and saves. With `readSeconds` set it
// keeps a copy as the application's keychain does: the readers give nothing until a `read`,
// taking that long on `clock`, has answered. With `tokens` set, the session token is the one that
// store holds (the account session's). `refusesSave` refuses every save; while `saveWaitsFor` is
// not ready, a save waits for it, as a keyring waits for the user to unlock it. `state`, when
// set, is what the keyring is like (otherwise open while it answers, else silent).

#include "Model/Keychain.h"
#include "Store/SessionTokenStore.h"
#include "Support/Async.h"
#include "Support/Text.h"

#include <chrono>
#include <future>

class FakeKeychain : public Keychain
{
public:
    std::optional<QString> sessionToken() const override
    {
        if (!readable())
            return std::nullopt;
        return tokens ? tokens->load() : token;
    }
    std::optional<QString> storedAPIKey(bool) const override
    {
        ++keyReads;
        return readable() ? storedKey : std::nullopt;
    }
    std::optional<QString> resolveAPIKey(bool, const QString &) const override
    {
        return readable() && storedKey ? storedKey : foundKey;
    }
    bool saveAPIKey(const QString &key) override
    {
        ++saves;
        if (saveWaitsFor.valid()
            && saveWaitsFor.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
            return false;
        if (refusesSave)
            return false;
        const QString kept = Text::trimmed(key);
        storedKey = kept.isEmpty() ? std::nullopt : std::optional<QString>(kept);
        return true;
    }

    bool keepsCopy() const override { return readSeconds.has_value(); }
    QCoro::Task<> read() override
    {
        ++reads;
        const std::shared_ptr<Clock> waitOn = clock;
        co_await Async::sleep(readSeconds.value_or(0), {}, waitOn);
        copied = answers;
    }
    bool answering() const override { return answers; }
    void whenAnswering(std::function<void()> heard) override { listener = std::move(heard); }
    QCoro::Task<KeyringState> keyringState() override
    {
        co_return state.value_or(answers ? KeyringState::open : KeyringState::silent);
    }

    std::optional<QString> token;
    std::optional<QString> storedKey;
    // The key of the environment or a ".env" file, found when the keychain holds none.
    std::optional<QString> foundKey;
    std::shared_ptr<SessionTokenStore> tokens;
    bool answers = true;
    std::optional<KeyringState> state;
    std::function<void()> listener;
    std::optional<double> readSeconds;
    std::shared_ptr<Clock> clock;
    bool copied = false;
    int reads = 0;
    bool refusesSave = false;
    std::shared_future<void> saveWaitsFor;
    int saves = 0;
    mutable int keyReads = 0;

private:
    bool readable() const { return answers && (!readSeconds || copied); }
};
