/*
 * Turns the list of unsent sign-outs into JSON text and back, and keeps that text as one keyring
 * item. Both directions pass through newest, so the size limit holds for what is written and for
 * what is read. load and save run their keyring work, the JSON included, on a pool of one thread,
 * so they take turns in the order they were asked, and the awaiting coroutine gets the result.
 */
#include "PendingSignOuts.h"

#include "Store/KeychainStore.h"
#include "Support/AsyncPool.h"
#include "Support/Json.h"

#include <algorithm>
#include <cmath>

namespace {

std::vector<PendingSignOuts::Entry> newest(std::vector<PendingSignOuts::Entry> entries)
{
    // Newest first, so the cut drops the oldest: of 18 entries the last two go. Entries of the
    // same time keep their order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto &a, const auto &b) { return a.since > b.since; });
    if (entries.size() > PendingSignOuts::maximumEntries)
        entries.resize(PendingSignOuts::maximumEntries);
    return entries;
}

// The thread the session token is written on: a sign-out kept there before the token's
// deletion is asked lands first.
QThreadPool &keyringWriter()
{
    return Async::pool(QStringLiteral("keychain"), 1);
}

} // namespace

QString PendingSignOuts::written(const std::vector<Entry> &entries)
{
    Json list = Json::array();
    for (const Entry &entry : newest(entries))
        list.push_back(Json {{"server", entry.server.toStdString()},
                             {"token", entry.token.toStdString()},
                             {"since", entry.since}});
    return QString::fromStdString(list.dump());
}

std::vector<PendingSignOuts::Entry> PendingSignOuts::read(const QString &text)
{
    std::vector<Entry> entries;
    const auto json = JsonCoding::tryDecode(text.toUtf8());
    if (!json || !json->is_array())
        return entries;
    // A malformed item costs only itself; the entries around it are still read.
    for (const Json &item : *json) {
        if (!item.is_object())
            continue;
        const auto server = item.find("server");
        const auto token = item.find("token");
        const auto since = item.find("since");
        if (server == item.end() || !server->is_string() || token == item.end()
            || !token->is_string() || since == item.end() || !since->is_number())
            continue;
        Entry entry {QString::fromStdString(server->get<std::string>()),
                     QString::fromStdString(token->get<std::string>()), since->get<double>()};
        // The sort in newest needs times that compare, which NaN does not. The length counts
        // UTF-16 units: 4096 passes, 4097 is dropped.
        if (entry.token.isEmpty() || entry.token.size() > maximumTokenLength
            || !std::isfinite(entry.since))
            continue;
        entries.push_back(std::move(entry));
    }
    return newest(std::move(entries));
}

QCoro::Task<std::vector<PendingSignOuts::Entry>> KeychainPendingSignOuts::load()
{
    const auto reading = [] {
        const std::optional<QString> text = KeychainStore::loadPendingSignOuts();
        return text ? read(*text) : std::vector<Entry> {};
    };
    co_return co_await Async::run(keyringWriter(), reading);
}

QCoro::Task<bool> KeychainPendingSignOuts::save(std::vector<Entry> entries)
{
    const auto writing = [entries = std::move(entries)] {
        // An empty list must become the empty text, which removes the item; written would give
        // "[]" and leave an item behind.
        return KeychainStore::savePendingSignOuts(entries.empty() ? QString() : written(entries));
    };
    co_return co_await Async::run(keyringWriter(), writing);
}
