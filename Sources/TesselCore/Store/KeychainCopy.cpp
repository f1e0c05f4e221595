#include "KeychainCopy.h"

#include "Platform/Secret/SecretStore.h"
#include "Store/KeychainStore.h"
#include "Support/AsyncPool.h"
#include "Support/Text.h"

namespace {

// An item's value, and whether the keyring answered the lookup.
struct Reading
{
    std::optional<QString> value;
    bool answered = false;
};

// The lookups of the copy, two at a time: the token and the key are read side by side.
QThreadPool &readers()
{
    return Async::pool(QStringLiteral("keychain-reads"), 2);
}

Reading readToken()
{
    Reading reading {KeychainStore::loadSessionToken(), SecretStore::answering()};
    if (reading.value && reading.value->isEmpty())
        reading.value.reset();
    return reading;
}

Reading readKey()
{
    // Interaction allowed, as the model's first reading of the key always was: a locked
    // keyring may ask to be unlocked, on the keyring's own thread.
    return {KeychainStore::loadAPIKey(true), SecretStore::answering()};
}

std::optional<QString> nonEmpty(std::optional<QString> text)
{
    if (text && text->isEmpty())
        return std::nullopt;
    return text;
}

} // namespace

std::optional<QString> KeychainCopy::sessionToken() const
{
    const std::lock_guard lock(m_mutex);
    return m_sessionToken;
}

std::optional<QString> KeychainCopy::apiKey() const
{
    const std::lock_guard lock(m_mutex);
    return m_apiKey;
}

std::optional<QString> KeychainCopy::resolveAPIKey(const QString &searchFrom) const
{
    return KeychainStore::resolveAPIKey(apiKey(), searchFrom);
}

QCoro::Task<> KeychainCopy::read(std::shared_ptr<KeychainCopy> copy)
{
    // Both lookups start before either is awaited.
    auto tokenRead = Async::run(readers(), readToken);
    auto keyRead = Async::run(readers(), readKey);
    const Reading token = co_await tokenRead;
    const Reading key = co_await keyRead;
    const std::lock_guard lock(copy->m_mutex);
    if (token.answered)
        copy->m_sessionToken = token.value;
    if (key.answered)
        copy->m_apiKey = key.value;
}

QCoro::Task<std::optional<QString>>
KeychainCopy::readSessionToken(std::shared_ptr<KeychainCopy> copy)
{
    auto tokenRead = Async::run(readers(), readToken);
    const Reading token = co_await tokenRead;
    const std::lock_guard lock(copy->m_mutex);
    if (token.answered)
        copy->m_sessionToken = token.value;
    co_return copy->m_sessionToken;
}

bool KeychainCopy::writeSessionToken(const std::optional<QString> &token)
{
    if (!KeychainStore::saveSessionToken(token))
        return false;
    const std::lock_guard lock(m_mutex);
    m_sessionToken = nonEmpty(token);
    return true;
}

bool KeychainCopy::writeAPIKey(const QString &key)
{
    const bool stored = KeychainStore::saveAPIKey(key);
    const QString kept = Text::trimmed(key);
    const std::lock_guard lock(m_mutex);
    // A refused write may still have removed the old key; an empty one removes it.
    if (stored)
        m_apiKey = kept.isEmpty() ? std::nullopt : std::optional<QString>(kept);
    else if (SecretStore::answering())
        m_apiKey = KeychainStore::loadAPIKey(false);
    return stored;
}

void KeychainCopy::forgetSessionToken()
{
    const std::lock_guard lock(m_mutex);
    m_sessionToken.reset();
}
