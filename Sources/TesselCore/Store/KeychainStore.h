#pragma once

// The application's secrets in the desktop's Secret Service: the user's Gemini API key, the
// session token of the signed-in account, and the tokens of ended sessions whose sign-out the
// service has not heard yet. Nothing is ever kept anywhere else.

#include <QString>
#include <atomic>
#include <optional>

namespace KeychainStore {

inline const QString apiKeyAccount = QStringLiteral("gemini-api-key");
inline const QString sessionTokenAccount = QStringLiteral("session-token");
inline const QString pendingSignOutsAccount = QStringLiteral("pending-sign-outs");

// While true, every operation behaves as if the keychain were empty and unwritable.
extern std::atomic<bool> disabled;

// The stored key, untrimmed. Without interaction the lookup can never show a prompt.
std::optional<QString> loadAPIKey(bool allowInteraction);
// Stores the key trimmed of white space and line breaks; a blank key removes the item.
bool saveAPIKey(const QString &key);

std::optional<QString> loadSessionToken(bool allowInteraction = true);
// Stores the token unchanged; nothing or the empty text removes the item.
bool saveSessionToken(const std::optional<QString> &token);

// The sign-outs still to send, as one text (PendingSignOuts' form); nothing or the empty text
// removes the item. Not for the main thread: the keyring may ask to be unlocked.
std::optional<QString> loadPendingSignOuts();
bool savePendingSignOuts(const QString &text);

// The keychain's key, else the one of the environment or the nearest ".env" file upward
// from `searchFrom`.
std::optional<QString> resolveAPIKey(bool allowInteraction, const QString &searchFrom);
// The same with the keychain's key already read (`stored`), so that nothing waits for the
// keyring.
std::optional<QString> resolveAPIKey(const std::optional<QString> &stored,
                                     const QString &searchFrom);

} // namespace KeychainStore
