#include "SyncRun.h"

#include "Account/ParloServerSync.h"
#include "Account/SyncBase.h"
#include "Account/SyncCoding.h"
#include "Account/SyncMerge.h"
#include "Account/SyncPending.h"
#include "Account/SyncedPreferences.h"
#include "Support/Logging.h"

#include <cmath>

namespace {

// Marks the settings change made meanwhile as the sync's own.
struct Applying
{
    bool &flag;
    explicit Applying(bool &f) : flag(f) { flag = true; }
    ~Applying() { flag = false; }
    Applying(const Applying &) = delete;
    Applying &operator=(const Applying &) = delete;
};

} // namespace

SyncRun::SyncRun(AccountHost &host, CorrectionStore &corrections, SessionTokenStore &tokens,
                 ParloServerFactory servers, QString directory, std::shared_ptr<Clock> clock,
                 QObject *parent)
    : QObject(parent), m_host(host), m_corrections(corrections), m_tokens(tokens),
      m_servers(std::move(servers)), m_directory(std::move(directory)), m_clock(std::move(clock))
{
    if (auto changes = SyncChanges::load(m_directory))
        m_changes = std::move(*changes);
}

SyncRun::~SyncRun()
{
    m_scheduled.cancel();
    m_run.cancel();
}

QCoro::Task<> SyncRun::syncNow(CancelToken cancel)
{
    const TesselSettings settings = m_host.settings();
    if (!settings.syncAcrossMacs || m_host.needsSignIn() || m_syncing)
        co_return;
    const auto token = m_tokens.load();
    if (!token || !settings.accountEmail)
        co_return;

    setSyncing(true);
    m_run.start([this, self = QPointer(this), cancel,
                 session = Session {*token, *settings.accountEmail, m_generation}](
                    CancelToken own) -> QCoro::Task<> {
        // Either the caller (a replaced scheduled run) or the end of the session cancels it.
        CancelSource either(cancel);
        const CancelRegistration link = own.onCancel([either]() mutable { either.cancel(); });
        try {
            auto running = run(session, either.token());
            co_await running;
        } catch (const Cancelled &) {
        } catch (const ParloServer::ServerError &error) {
            Logging::warnGivenUp(lcSync(), "The sync run ended");
            if (self && error.kind() == ParloServer::ServerError::Kind::refused
                && error.code() == QLatin1String("unauthorized"))
                emit sessionRefused();
        } catch (...) {
            // The next trigger tries again.
            Logging::warnGivenUp(lcSync(), "The sync run ended");
        }
        if (self)
            setSyncing(false);
    });
    co_await m_run.finished();
}

QCoro::Task<> SyncRun::syncBeforeSignOut()
{
    // A run under way may be waiting on a service that does not answer: it is not waited for,
    // and what it has not written is kept aside when the session ends.
    if (m_syncing)
        co_return;
    m_scheduled.cancel();
    auto running = syncNow();
    co_await running;
}

QCoro::Task<> SyncRun::run(Session session, CancelToken cancel)
{
    std::optional<SyncBase> base = m_unsavedBase ? m_unsavedBase : SyncBase::load(m_directory);
    if (!base)
        base = restorePending(session.email);
    // Edits the model has not told of yet keep the time of this run even if the service cannot
    // be reached now.
    if (base && SyncBase::sameAccount(base->account, session.email))
        noteAgainst(*base);
    // Calls are statements of their own: GCC 12 destroys the temporaries of a co_await
    // expression twice when the awaited task fails.
    auto reading = readSync(m_servers.make(m_host.settings()), session.token, cancel);
    const SyncEnvelope remote = co_await reading;
    checkCurrent(session, cancel);
    // Edits are stamped in the service's time: a machine whose clock is wrong then neither wins
    // against edits made later elsewhere nor undoes them.
    const double offset = remote.serverTime ? *remote.serverTime - now() : m_changes.offset;
    learnOffset(offset);
    const std::optional<QString> account = m_host.settings().accountEmail;

    if (base && !SyncBase::sameAccount(base->account, account)) {
        // A base of another account is never merged against: take the account's state.
        const SyncDocument document = remote.document.value_or(SyncDocument {});
        applySynced(SyncMerge::materialize(document));
        saveBase(SyncBase {document, remote.version, account});
        clearChanges();
        co_return;
    }

    std::optional<SyncDocument> baseDocument;
    if (base)
        baseDocument = std::move(base->document);
    std::optional<SyncDocument> remoteDocument = remote.document;
    qint64 version = remote.version;
    for (int conflicts = 0;;) {
        // Gathering, merging and applying happen without a wait, so no edit comes between.
        // Changes noted earlier keep the times they were made; the rest are stamped now.
        std::optional<SyncDocument> recordedOnto = baseDocument;
        if (baseDocument)
            recordedOnto = changesFor(account).over(*baseDocument);
        const SyncMerge::Result merged
            = SyncMerge::sync(gather(recordedOnto), recordedOnto, remoteDocument, now() + offset);
        applySynced(merged.local);
        saveBase(SyncBase {merged.document, version, account});
        clearChanges();
        if (remoteDocument && *remoteDocument == merged.document)
            co_return;

        std::optional<SyncConflict> conflict;
        qint64 written = 0;
        try {
            auto writing = writeSync(m_servers.make(m_host.settings()), session.token,
                                     merged.document, version, cancel);
            written = co_await writing;
        } catch (const SyncConflict &met) {
            conflict = met;
        }
        checkCurrent(session, cancel);
        if (!conflict) {
            saveBase(SyncBase {merged.document, written, account});
            co_return;
        }
        if (conflicts == maximumConflicts)
            co_return;
        ++conflicts;
        baseDocument = merged.document;
        remoteDocument = conflict->document();
        version = conflict->version();
    }
}

bool SyncRun::saveBase(const SyncBase &base)
{
    if (base.save(m_directory)) {
        m_unsavedBase.reset();
        return true;
    }
    // The file keeps the older base; this one serves the next run, which writes it again.
    m_unsavedBase = base;
    return false;
}

void SyncRun::checkCurrent(const Session &session, const CancelToken &cancel) const
{
    cancel.check();
    if (m_generation != session.generation || m_tokens.load() != session.token
        || !SyncBase::sameAccount(m_host.settings().accountEmail, session.email))
        throw Cancelled();
}

SyncLocal SyncRun::gather(const std::optional<SyncDocument> &base) const
{
    const TesselSettings settings = m_host.settings();
    return SyncLocal {settings.dictionaryWords, settings.snippets, m_corrections.load(),
                      SyncedPreferences::toSync(settings, base)};
}

void SyncRun::noteLocalChanges()
{
    if (m_applyingSync)
        return;
    const std::optional<SyncBase> base
        = m_unsavedBase ? m_unsavedBase : SyncBase::load(m_directory);
    if (base && SyncBase::sameAccount(base->account, m_host.settings().accountEmail))
        noteAgainst(*base);
}

void SyncRun::noteAgainst(const SyncBase &base)
{
    SyncChanges &changes = changesFor(base.account);
    const SyncDocument document = changes.over(base.document);
    if (changes.note(gather(document), base.document, now() + changes.offset))
        changes.save(m_directory);
}

SyncChanges &SyncRun::changesFor(const std::optional<QString> &account)
{
    if (!SyncBase::sameAccount(m_changes.account, account))
        m_changes = SyncChanges {account, m_changes.offset, {}};
    return m_changes;
}

void SyncRun::learnOffset(double offset)
{
    // Saved only when it moved noticeably, not at every read.
    const bool moved = std::abs(offset - m_changes.offset) >= 1;
    m_changes.offset = offset;
    if (moved)
        m_changes.save(m_directory);
}

void SyncRun::clearChanges()
{
    if (m_changes.entries == SyncDocument {})
        return;
    m_changes.entries = {};
    m_changes.save(m_directory);
}

double SyncRun::now() const
{
    return SyncCoding::seconds(m_clock->date());
}

void SyncRun::applySynced(const SyncLocal &local)
{
    const Applying applying(m_applyingSync);

    const TesselSettings current = m_host.settings();
    TesselSettings next = SyncedPreferences::applied(local.preferences, current);
    next.snippets = local.snippets;
    next.dictionaryWords = local.words;
    if (next != current)
        m_host.assignSettings(next);
    if (m_corrections.load() != local.corrections)
        m_corrections.replaceAll(local.corrections);
}

void SyncRun::scheduleSync(double delaySeconds)
{
    const TesselSettings settings = m_host.settings();
    if (!settings.syncAcrossMacs || m_host.needsSignIn())
        return;
    m_scheduled.cancel();
    m_scheduled.start([this, self = QPointer(this), delaySeconds,
                       clock = m_clock](CancelToken cancel) -> QCoro::Task<> {
        if (delaySeconds > 0)
            co_await Async::sleep(delaySeconds, cancel, clock);
        if (!self)
            co_return;
        cancel.check();
        // A run of an ended session may still be unwinding; the new session's run waits for
        // it instead of being dropped as a run beside it.
        if (m_run.isRunning() && m_run.isCancelled()) {
            co_await m_run.finished();
            if (!self)
                co_return;
            cancel.check();
        }
        auto running = syncNow(cancel);
        co_await running;
    });
}

void SyncRun::endSession(bool clearLocalData, bool keepUnsynced)
{
    sessionStarted();
    if (clearLocalData) {
        const std::optional<SyncBase> base
            = m_unsavedBase ? m_unsavedBase : SyncBase::load(m_directory);
        if (base) {
            const SyncLocal local = gather(base->document);
            // Changes that cannot be kept aside stay where they are rather than be lost.
            if (keepUnsynced && SyncPending::differs(local, base->document)
                && !SyncPending {*base, local}.save(m_directory))
                return;
            applySynced(SyncLocal {});
        }
    }
    m_unsavedBase.reset();
    SyncBase::forget(m_directory);
    // What was not synced is kept aside (or left in place) without its times.
    m_changes = SyncChanges {std::nullopt, m_changes.offset, {}};
    SyncChanges::forget(m_directory);
}

std::optional<SyncBase> SyncRun::restorePending(const QString &email)
{
    const std::optional<SyncPending> pending = SyncPending::load(m_directory, email);
    if (!pending)
        return std::nullopt;
    // The kept lists join what is here now; merged against their own base, the changes they
    // hold reach the account like any other edit.
    const TesselSettings current = m_host.settings();
    const SyncLocal joined = SyncPending::joined(
        SyncLocal {current.dictionaryWords, current.snippets, m_corrections.load(), {}},
        pending->local);
    {
        const Applying applying(m_applyingSync);
        TesselSettings next = current;
        next.dictionaryWords = joined.words;
        next.snippets = joined.snippets;
        if (next != current)
            m_host.assignSettings(next);
        if (m_corrections.load() != joined.corrections)
            m_corrections.replaceAll(joined.corrections);
    }
    // The kept changes are forgotten only once their base is on the disk.
    if (saveBase(pending->base))
        SyncPending::forget(m_directory, email);
    return pending->base;
}

LeavingItems SyncRun::leavingAtSessionEnd() const
{
    const std::optional<SyncBase> base
        = m_unsavedBase ? m_unsavedBase : SyncBase::load(m_directory);
    if (!base)
        return {};
    const TesselSettings settings = m_host.settings();
    return {settings.dictionaryWords.size(), settings.snippets.size(), m_corrections.load().size()};
}

void SyncRun::sessionStarted()
{
    ++m_generation;
    m_run.cancel();
}

void SyncRun::setSyncing(bool syncing)
{
    if (m_syncing == syncing)
        return;
    m_syncing = syncing;
    emit syncingChanged();
}
