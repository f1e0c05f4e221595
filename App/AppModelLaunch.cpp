#include "AppModel.h"

#include "Dictation/DictationController.h"
#include "Model/AppServices.h"
#include "Model/CrashJournal.h"
#include "Model/Keychain.h"
#include "Model/PendingSaves.h"
#include "Store/CorrectionStore.h"
#include "Store/DamageNotices.h"
#include "Store/HistoryStore.h"
#include "Store/SaveProblems.h"
#include "Store/SettingsStore.h"
#include "Store/SettingsSync.h"
#include "Support/Logging.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSettings>

namespace {

// Coroutines take their state as parameters: a lambda coroutine's captures do not outlive its
// first suspension reliably with this compiler.
QCoro::Task<> startAccount(QPointer<AppModel> self, std::shared_ptr<Keychain> keychain)
{
    // Whether a sign-in is needed depends on the keychain's first reading.
    co_await self->formatterHolder().readFinished();
    if (!self)
        co_return;
    co_await self->account().refreshAccount();
    if (!self)
        co_return;
    if (self->settings().hasCompletedOnboarding && self->account().needsSignIn()
        && !self->launchedAtLogin) {
        bool ask = true;
        // Signed in here before (the account e-mail stays until a sign-out): a session the
        // keyring did not give is the keyring's doing, and the window names it.
        if (self->settings().accountEmail) {
            auto asking = keychain->keyringState();
            const Keychain::KeyringState state = co_await asking;
            if (!self)
                co_return;
            // A keyring that is only slow keeps the session: it is read again when the keyring
            // answers, and the bar says meanwhile why.
            ask = state != Keychain::KeyringState::silent;
            if (ask)
                self->account().setKeyringProblem(state);
        }
        if (ask)
            self->showSignIn();
    }
    co_await self->account().syncNow();
}

// Runs `work` on the main thread if the model still exists then; callable from any thread.
void onMainThread(QPointer<AppModel> model, std::function<void(AppModel &)> work)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [model, work = std::move(work)] {
            if (model)
                work(*model);
        },
        Qt::QueuedConnection);
}

} // namespace

QString AppModel::unknownLanguageMessage(const QString &code)
{
    // The stored text is shown cut short: it comes from a file anyone may have edited.
    return QStringLiteral("Language \u201c%1\u201d isn\u2019t one Parlo knows, so it detects the "
                          "language automatically")
        .arg(code.left(16));
}

void AppModel::launch()
{
    QPointer<AppModel> self(this);

    if (m_unknownLanguage)
        m_presenter->flashOnBar(unknownLanguageMessage(*m_unknownLanguage),
                                QStringLiteral("info.circle"));
    if (m_services->settingsProblem) {
        // Logged, and kept for the History page, where the bar's few seconds are not enough.
        DamageNotices::shared().report(*m_services->settingsProblem);
        m_presenter->flashOnBar(*m_services->settingsProblem,
                                QStringLiteral("exclamationmark.triangle.fill"));
    }
    // Stores report from worker threads and under their own locks, hence queued.
    QObject::connect(
        &SaveProblems::shared(), &SaveProblems::problemFound, this,
        [self](const QString &sentence) {
            if (self)
                self->m_presenter->flashOnBar(sentence,
                                              QStringLiteral("exclamationmark.triangle.fill"));
        },
        Qt::QueuedConnection);
    if (const auto problem = SaveProblems::shared().problem())
        m_presenter->flashOnBar(*problem, QStringLiteral("exclamationmark.triangle.fill"));
    if (const auto &defaults = m_services->defaults;
        defaults && defaults->contains(keptAtQuitKey)) {
        const bool unrecognised = defaults->value(unrecognisedAtQuitKey).toBool();
        defaults->remove(keptAtQuitKey);
        defaults->remove(unrecognisedAtQuitKey);
        SettingsSync::sync(*defaults);
        m_presenter->flashOnBar(unrecognised ? unrecognisedAtQuitMessage() : keptAtQuitMessage(),
                                QStringLiteral("info.circle"));
    }
    keepWhatACrashLeft();
    // What a full disk kept back is written once there is room, not only with the next change.
    // The settings' QSettings is the main thread's; the other stores lock themselves.
    m_pendingSaves = new PendingSaves(
        clock(),
        {.onWorker = {[history = m_history] { history->savePending(); },
                      [corrections = m_corrections] { corrections->savePending(); }},
         .onMainThread = {[self] {
             if (self)
                 self->m_settingsStore->savePending();
         }}},
        SaveProblems::shared(), this);
    m_formatterHolder->remindKeyringSilent();

    // The hotkey source starts before the bar shows, so that a press made the moment the bar
    // appears is heard.
    m_permissions->launch();

    m_presenter->showBar(settings().showTesselBar);

    m_permissions->watch();
    // The recogniser's language, and the speech model loads.
    m_speechModel->start();

    // The store may change from another thread; the sync is asked from this one.
    m_corrections->setOnChange([self] {
        onMainThread(self, [](AppModel &model) {
            model.m_account->noteLocalChanges();
            model.m_syncSchedule->after(3);
        });
    });

    // A sync every 15 minutes.
    m_syncSchedule->startRepeating();

    // Follows the first permission check (see firstPermissionsKnown).
    m_permissions->settleUnchecked();
}

QString AppModel::keptAtQuitMessage()
{
    return QStringLiteral("Parlo quit during your last dictation; it\u2019s kept in History");
}

QString AppModel::unrecognisedAtQuitMessage()
{
    return QStringLiteral("Parlo quit before your last dictation was recognized; History says so");
}

void AppModel::keepDictationAtQuit(double seconds)
{
    // The event loop has ended: the recogniser's answer is awaited in one of the quit's own.
    const std::optional<DictationRecord> kept = QCoro::waitFor(m_controller->finishAtQuit(seconds));
    // The records the worker still writes, and what waits for room, before the journal goes.
    m_history->flush();
    if (m_crashJournal)
        m_crashJournal->end();
    if (!kept || !m_services->defaults)
        return;
    m_services->defaults->setValue(keptAtQuitKey,
                                   kept->id.toString(QUuid::WithoutBraces).toUpper());
    if (kept->note == DictationController::unrecognisedAtQuitNote())
        m_services->defaults->setValue(unrecognisedAtQuitKey, true);
    // Written safely: QSettings alone would cut the file on a full disk.
    SettingsSync::sync(*m_services->defaults);
}

void AppModel::firstPermissionsKnown()
{
    // On the next turn of the event loop, after the caller has opened its first window: a
    // sign-in window asked for now must come up over that window, not under it.
    QPointer<AppModel> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, keychain = m_services->keychain] {
            if (self)
                Async::detach(startAccount(self, keychain));
        },
        Qt::QueuedConnection);
}
