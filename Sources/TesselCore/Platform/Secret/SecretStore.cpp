#include "SecretStore.h"

#include "Support/Logging.h"
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <QLoggingCategory>

// GLib names a structure member "signals", which Qt defines as a macro.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

namespace SecretStore {

namespace {

using namespace std::chrono_literals;

// A lookup that may not prompt must answer quickly; one that may prompt waits for the person.
constexpr auto quietLimit = 5s;
constexpr auto interactiveLimit = 120s;
// How long the caller of a lookup waits for its answer. A prompt may stay open longer: the
// lookup goes on without its caller, and its end is announced to the answering-again listener.
constexpr auto lookupCallerLimit = 3s;

// Calls that may prompt or write take turns, so that only one prompt shows at a time.
std::mutex callMutex;

const SecretSchema *schema()
{
    static const SecretSchema value = [] {
        SecretSchema s {};
        s.name = "org.freedesktop.Secret.Generic";
        // Items written by other tools with the same attributes are the same items.
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &value;
}

// The cancellables of the calls under way, so that the process's end can cancel them all. Never
// destroyed: a lookup's own thread may still finish while the process exits.
struct Running
{
    std::mutex mutex;
    std::condition_variable changed; // a call's work has finished, or every call is ended
    std::set<GCancellable *> cancellables;
    bool ended = false;
    // Calls whose caller stopped waiting and that have not ended yet: while there are any, the
    // service is not answering and later calls answer at once as a missing service does.
    int unanswered = 0;
    std::function<void()> answeringAgain;
};

Running &running()
{
    static Running *const value = new Running;
    return *value;
}

// Cancels the running call once the limit has passed, or when every call is ended.
class CancelAfter
{
public:
    explicit CancelAfter(std::chrono::milliseconds limit)
        : m_thread([this, limit] {
              std::unique_lock lock(m_mutex);
              if (!m_finished.wait_for(lock, limit, [this] { return m_done; }))
                  g_cancellable_cancel(m_cancellable);
          })
    {
        enter(m_cancellable);
    }
    ~CancelAfter()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_finished.notify_all();
        m_thread.join();
        {
            Running &all = running();
            const std::lock_guard lock(all.mutex);
            all.cancellables.erase(m_cancellable);
        }
        g_object_unref(m_cancellable);
    }
    CancelAfter(const CancelAfter &) = delete;
    CancelAfter &operator=(const CancelAfter &) = delete;

    GCancellable *cancellable() const { return m_cancellable; }

private:
    static void enter(GCancellable *cancellable)
    {
        Running &all = running();
        const std::lock_guard lock(all.mutex);
        all.cancellables.insert(cancellable);
        if (all.ended)
            g_cancellable_cancel(cancellable);
    }

    GCancellable *m_cancellable = g_cancellable_new();
    std::mutex m_mutex;
    std::condition_variable m_finished;
    bool m_done = false;
    std::thread m_thread;
};

// The attribute table the libsecret calls take; it borrows the texts it was made from.
class Attributes
{
public:
    Attributes(const QString &service, const QString &account)
        : m_service(service.toUtf8()), m_account(account.toUtf8()),
          m_table(g_hash_table_new(g_str_hash, g_str_equal))
    {
        g_hash_table_insert(m_table, const_cast<char *>("service"), m_service.data());
        g_hash_table_insert(m_table, const_cast<char *>("account"), m_account.data());
    }
    ~Attributes() { g_hash_table_unref(m_table); }
    Attributes(const Attributes &) = delete;
    Attributes &operator=(const Attributes &) = delete;

    GHashTable *table() const { return m_table; }

private:
    QByteArray m_service;
    QByteArray m_account;
    GHashTable *m_table;
};

// The items with the attributes, or nothing when the service cannot be searched.
std::optional<GList *> search(const Attributes &attributes, int flags, GCancellable *cancellable)
{
    GError *error = nullptr;
    GList *items = secret_service_search_sync(
        nullptr, schema(), attributes.table(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | flags), cancellable, &error);
    if (error) {
        g_error_free(error);
        g_list_free_full(items, g_object_unref);
        return std::nullopt;
    }
    return items;
}

} // namespace

namespace {

// The first secret of the items with the attributes, searched within `limit`.
std::optional<QByteArray> find(const QString &service, const QString &account,
                               bool allowInteraction, std::chrono::milliseconds limit)
{
    const CancelAfter cancel(limit);
    const Attributes attributes(service, account);
    const int flags = SECRET_SEARCH_LOAD_SECRETS | (allowInteraction ? SECRET_SEARCH_UNLOCK : 0);
    const std::optional<GList *> items = search(attributes, flags, cancel.cancellable());
    if (!items)
        return std::nullopt;
    std::optional<QByteArray> secret;
    for (GList *node = *items; node && !secret; node = node->next) {
        // Items of locked collections come back without their secret.
        if (SecretValue *value = secret_item_get_secret(SECRET_ITEM(node->data))) {
            gsize length = 0;
            const gchar *data = secret_value_get(value, &length);
            secret = QByteArray(data, static_cast<qsizetype>(length));
            secret_value_unref(value);
        }
    }
    g_list_free_full(*items, g_object_unref);
    return secret;
}

// Runs `work` on a thread of its own and waits for it at most `limit`, or until every call is
// ended: a service call that ignores its cancellation (a prompt nobody answers) cannot hold the
// caller. After the end, no work starts and `failed` comes back at once.
template<typename T> T onWorker(std::chrono::milliseconds limit, T failed, std::function<T()> work)
{
    struct Outcome
    {
        bool done = false;
        bool abandoned = false; // the caller stopped waiting
        std::optional<T> value;
    };
    Running &all = running();
    const auto outcome = std::make_shared<Outcome>();
    {
        const std::lock_guard lock(all.mutex);
        if (all.ended || all.unanswered > 0)
            return failed;
    }
    std::thread([outcome, work = std::move(work)] {
        T value = work();
        Running &all = running();
        std::function<void()> announce;
        {
            const std::lock_guard lock(all.mutex);
            outcome->value = std::move(value);
            outcome->done = true;
            if (outcome->abandoned && --all.unanswered == 0 && !all.ended)
                announce = all.answeringAgain;
            all.changed.notify_all();
        }
        if (announce)
            announce();
    }).detach();
    std::unique_lock lock(all.mutex);
    all.changed.wait_for(lock, limit, [&] { return outcome->done || all.ended; });
    if (outcome->done)
        return std::move(*outcome->value);
    if (!all.ended) {
        outcome->abandoned = true;
        ++all.unanswered;
        lock.unlock();
        qCWarning(lcSecret) << "The Secret Service did not answer within"
                            << std::chrono::duration_cast<std::chrono::seconds>(limit).count()
                            << "seconds; keyring calls fail until it answers";
    }
    return failed;
}

// How a failed call reads: nobody to ask, the limit passed, or a refusal.
Condition conditionOf(const GError *error)
{
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)
        || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)
        || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY)
        || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT)
        || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT))
        return Condition::silent;
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN)
        || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)
        || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND)
        || error->domain == G_IO_ERROR) // no session bus to reach it on
        return Condition::absent;
    return Condition::refusing;
}

Condition conditionNow()
{
    const CancelAfter limit(quietLimit);
    GError *error = nullptr;
    SecretService *service
        = secret_service_get_sync(SECRET_SERVICE_NONE, limit.cancellable(), &error);
    if (!service) {
        const Condition found = error ? conditionOf(error) : Condition::absent;
        g_clear_error(&error);
        return found;
    }
    SecretCollection *collection = secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, limit.cancellable(), &error);
    g_object_unref(service);
    if (error) {
        const Condition found = conditionOf(error);
        g_clear_error(&error);
        if (collection)
            g_object_unref(collection);
        return found;
    }
    // No default collection yet: the first save makes one, after a prompt.
    if (!collection)
        return Condition::locked;
    const bool locked = secret_collection_get_locked(collection);
    g_object_unref(collection);
    return locked ? Condition::locked : Condition::open;
}

bool removeNow(const QString &service, const QString &account)
{
    const CancelAfter limit(interactiveLimit);
    const Attributes attributes(service, account);
    const std::optional<GList *> items
        = search(attributes, SECRET_SEARCH_UNLOCK, limit.cancellable());
    if (!items)
        return false;
    bool removed = true;
    for (GList *node = *items; node; node = node->next) {
        GError *error = nullptr;
        removed = secret_item_delete_sync(SECRET_ITEM(node->data), limit.cancellable(), &error)
            && removed;
        g_clear_error(&error);
    }
    g_list_free_full(*items, g_object_unref);
    return removed;
}

bool storeNow(const QString &service, const QString &account, const QString &label,
              const QByteArray &secret)
{
    const CancelAfter limit(interactiveLimit);
    const Attributes attributes(service, account);
    SecretValue *value = secret_value_new(secret.constData(), secret.size(), "text/plain");
    GError *error = nullptr;
    const gboolean stored = secret_service_store_sync(
        nullptr, schema(), attributes.table(), SECRET_COLLECTION_DEFAULT,
        label.toUtf8().constData(), value, limit.cancellable(), &error);
    secret_value_unref(value);
    g_clear_error(&error);
    return stored;
}

} // namespace

void endAll()
{
    Running &all = running();
    const std::lock_guard lock(all.mutex);
    all.ended = true;
    for (GCancellable *cancellable : all.cancellables)
        g_cancellable_cancel(cancellable);
    all.changed.notify_all();
}

bool answering()
{
    Running &all = running();
    const std::lock_guard lock(all.mutex);
    return !all.ended && all.unanswered == 0;
}

void setAnsweringAgain(std::function<void()> listener)
{
    Running &all = running();
    const std::lock_guard lock(all.mutex);
    all.answeringAgain = std::move(listener);
}

std::optional<QByteArray> lookup(const QString &service, const QString &account,
                                 bool allowInteraction)
{
    // A lookup that may not prompt takes no part in the interactive calls' turn-taking.
    if (!allowInteraction)
        return onWorker<std::optional<QByteArray>>(lookupCallerLimit, std::nullopt, [=] {
            return find(service, account, false, quietLimit);
        });
    return onWorker<std::optional<QByteArray>>(lookupCallerLimit, std::nullopt, [=] {
        const std::lock_guard lock(callMutex);
        return find(service, account, true, interactiveLimit);
    });
}

Condition condition()
{
    return onWorker<Condition>(lookupCallerLimit, Condition::silent, [] { return conditionNow(); });
}

bool remove(const QString &service, const QString &account)
{
    return onWorker<bool>(interactiveLimit + 1s, false, [=] {
        const std::lock_guard lock(callMutex);
        return removeNow(service, account);
    });
}

bool store(const QString &service, const QString &account, const QString &label,
           const QByteArray &secret)
{
    return onWorker<bool>(interactiveLimit + 1s, false, [=] {
        const std::lock_guard lock(callMutex);
        return storeNow(service, account, label, secret);
    });
}

} // namespace SecretStore
