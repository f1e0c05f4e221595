/*
 * Keeps what an account had not synced in a file of its own and brings it back later. differs
 * tells whether there is anything to keep, save writes the base and the lists as one JSON object,
 * load reads them and checks the account, and joined adds them to the lists here now. The base has
 * to travel with the lists, because only against it can a later merge tell an edit or a deletion
 * from an unchanged entry.
 */
#include "SyncPending.h"

#include "Account/SyncCoding.h"
#include "Account/SyncFile.h"
#include "Account/SyncMerge.h"
#include "Account/SyncText.h"
#include "Support/Hashing.h"

#include <algorithm>

namespace {

SyncLocal withoutPreferences(SyncLocal local)
{
    local.preferences.clear();
    return local;
}

} // namespace

bool SyncPending::differs(const SyncLocal &local, const SyncDocument &base)
{
    // Recording marks every change against the base; an unchanged list records nothing.
    const SyncDocument recorded = SyncMerge::record(withoutPreferences(local), base, 0);
    // Preferences must stay out of this: with the local ones cleared, record marks each live
    // preference of the base as deleted.
    return !SyncValues::equalMaps(recorded.words, base.words)
        || !SyncValues::equalMaps(recorded.snippets, base.snippets)
        || !SyncValues::equalMaps(recorded.corrections, base.corrections);
}

QString SyncPending::fileName(const std::optional<QString> &account)
{
    // Addresses that are one account (sameAccount) give one name.
    const QString key = account
        ? SyncText::lowercased(*account).normalized(QString::NormalizationForm_C)
        : QString();
    return QStringLiteral("sync-pending-%1.json").arg(Hashing::sha256(key).left(16));
}

std::optional<SyncPending> SyncPending::load(const QString &directory,
                                             const std::optional<QString> &account)
{
    std::optional<SyncPending> pending
        = SyncFile::load<SyncPending>(directory, fileName(account), &SyncPending::read,
                                      "The changes kept from a sign-out are unreadable");
    // The name holds only part of a digest, so the account inside the file has the last word.
    if (pending && !SyncBase::sameAccount(pending->base.account, account))
        return std::nullopt;
    return pending;
}

bool SyncPending::save(const QString &directory) const
{
    // The encoding runs inside SyncFile::save, which turns its failure into a false result.
    return SyncFile::save(
        directory, fileName(base.account), [this] { return written(); },
        "The changes kept at sign-out were not saved",
        QStringLiteral("the changes kept at sign-out"));
}

void SyncPending::forget(const QString &directory, const std::optional<QString> &account)
{
    SyncFile::forget(directory, fileName(account));
}

SyncPending SyncPending::read(const QByteArray &text)
{
    const Json json = SyncCoding::decode(text);
    JsonCoding::requireObject(json, "SyncPending");
    SyncPending pending;
    pending.base = SyncBase::read(SyncCoding::encode(JsonCoding::required<Json>(json, "base")));
    // Sorting by stamp restores the order of the words; snippets come back sorted by cue and
    // corrections by date.
    pending.local = SyncMerge::materialize(
        SyncCoding::readDocument(JsonCoding::required<Json>(json, "local")));
    pending.local.preferences.clear();
    return pending;
}

QByteArray SyncPending::written() const
{
    // Recorded onto an empty document at time 0, three words get the stamps 0, 0.001 and 0.002.
    // These carry only the order, not when the edits were made.
    Json json = Json::object();
    json["base"] = SyncCoding::decode(base.written());
    // The lists as a document of live entries: words keep their order through their stamps.
    json["local"] = SyncCoding::documentJson(SyncMerge::record(withoutPreferences(local), {}, 0));
    return SyncCoding::encode(json);
}

SyncLocal SyncPending::joined(SyncLocal into, const SyncLocal &kept)
{
    for (const QString &word : kept.words) {
        if (!into.words.contains(word))
            into.words.append(word);
    }
    for (const Snippet &snippet : kept.snippets) {
        // On an equal id the snippet already here wins, even if the kept one has another text.
        if (std::none_of(into.snippets.begin(), into.snippets.end(),
                         [&](const Snippet &s) { return s.id == snippet.id; }))
            into.snippets.append(snippet);
    }
    for (const Correction &correction : kept.corrections) {
        if (std::none_of(into.corrections.begin(), into.corrections.end(),
                         [&](const Correction &c) { return c.id == correction.id; }))
            into.corrections.append(correction);
    }
    return into;
}
