/*
 * Keeps three secrets in SecretStore under one bundle identifier, told apart by account. The
 * public loads and saves go through the private load and save, which hold the shared rules:
 * nothing is touched while `disabled` is set, values are stored as UTF-8, and an empty text counts
 * as no item. resolveAPIKey turns to the process environment and the folder search only when no
 * key is stored.
 */
#include "KeychainStore.h"

#include "LLM/APIKey.h"
#include "Platform/Secret/SecretStore.h"
#include "Support/Text.h"
#include "Tessel.h"

#include <QProcessEnvironment>
#include <QStringDecoder>

namespace KeychainStore {

std::atomic<bool> disabled {false};

namespace {

std::optional<QString> load(const QString &account, bool allowInteraction)
{
    if (disabled)
        return std::nullopt;
    const std::optional<QByteArray> data
        = SecretStore::lookup(Tessel::bundleIdentifier, account, allowInteraction);
    if (!data)
        return std::nullopt;
    // Stateless makes a sequence cut off at the end an error, not a remainder held for a next
    // call. Decoding runs on the conversion to QString, so hasError must be asked after it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(*data);
    if (decoder.hasError() || text.isEmpty())
        return std::nullopt;
    return text;
}

bool save(const QString &account, const QString &value, const QString &label)
{
    if (disabled)
        return false;
    // The old item goes first even when a new value follows, so a refused store can leave the
    // account with no item.
    const bool removed = SecretStore::remove(Tessel::bundleIdentifier, account);
    // Removing is the whole write here: a stored item that could not be removed is a failure.
    if (value.isEmpty())
        return removed;
    return SecretStore::store(Tessel::bundleIdentifier, account, label, value.toUtf8());
}

QHash<QString, QString> processEnvironment()
{
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QHash<QString, QString> values;
    for (const QString &name : environment.keys())
        values.insert(name, environment.value(name));
    return values;
}

} // namespace

std::optional<QString> loadAPIKey(bool allowInteraction)
{
    return load(apiKeyAccount, allowInteraction);
}

bool saveAPIKey(const QString &key)
{
    return save(apiKeyAccount, Text::trimmed(key), QStringLiteral("Parlo: Gemini API key"));
}

std::optional<QString> loadSessionToken(bool allowInteraction)
{
    return load(sessionTokenAccount, allowInteraction);
}

bool saveSessionToken(const std::optional<QString> &token)
{
    return save(sessionTokenAccount, token.value_or(QString()),
                QStringLiteral("Parlo: session token"));
}

std::optional<QString> loadPendingSignOuts()
{
    return load(pendingSignOutsAccount, true);
}

bool savePendingSignOuts(const QString &text)
{
    return save(pendingSignOutsAccount, text, QStringLiteral("Parlo: sign-outs to send"));
}

std::optional<QString> resolveAPIKey(bool allowInteraction, const QString &searchFrom)
{
    return resolveAPIKey(loadAPIKey(allowInteraction), searchFrom);
}

std::optional<QString> resolveAPIKey(const std::optional<QString> &stored,
                                     const QString &searchFrom)
{
    // Only a missing key falls through; load never returns an empty one.
    if (stored)
        return stored;
    return APIKey::resolve(processEnvironment(), searchFrom);
}

} // namespace KeychainStore
