#pragma once

// What the keychain last said about the application's two items, the session token and the
// Gemini key, held in memory so that the main thread never waits for the keyring: readers get
// the copy at once, and the keyring itself is read and written on worker threads, which update
// the copy. Nothing of it goes to disk. Any thread.

#include <QString>
#include <memory>
#include <mutex>
#include <optional>
#include <qcoro/qcorotask.h>

class KeychainCopy
{
public:
    std::optional<QString> sessionToken() const;
    std::optional<QString> apiKey() const;
    // The copy's key, else the one of the environment or the nearest ".env" file upward from
    // `searchFrom` (KeychainStore::resolveAPIKey without the keyring).
    std::optional<QString> resolveAPIKey(const QString &searchFrom) const;

    // Reads both items afresh, at once, on worker threads and awaits them; each read gives up
    // after the keyring's caller limit (a few seconds). An item read while the keyring does not
    // answer keeps its copy. Main thread (the coroutine resumes there).
    static QCoro::Task<> read(std::shared_ptr<KeychainCopy> copy);
    // The session token afresh, bounded as `read`; the copy follows.
    static QCoro::Task<std::optional<QString>> readSessionToken(std::shared_ptr<KeychainCopy> copy);

    // Writes to the keyring and, when it took them, to the copy. They wait for the keyring (an
    // unlock prompt may come first): worker threads only.
    bool writeSessionToken(const std::optional<QString> &token);
    bool writeAPIKey(const QString &key);
    // The session ended here: the copy drops the token at once, whatever the keyring does next.
    void forgetSessionToken();

private:
    mutable std::mutex m_mutex;
    std::optional<QString> m_sessionToken;
    std::optional<QString> m_apiKey;
};
