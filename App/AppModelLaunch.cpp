#include "AppModel.h"

#include "Dictation/DictationController.h"
#include "Interfaces/HotkeyProvider.h"
#include "Model/LoginItem.h"
#include "Model/Permissions.h"
#include "Model/RepeatingTimer.h"
#include "Store/CorrectionStore.h"
#include "Store/SaveProblems.h"
#include "Support/Error.h"
#include "Support/Logging.h"

#include <QCoreApplication>
#include <QPointer>

namespace {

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
    if (m_services.settingsProblem) {
        qCWarning(lcApp, "%s", qUtf8Printable(*m_services.settingsProblem));
        m_presenter->flashOnBar(*m_services.settingsProblem,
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
    m_formatterHolder->remindKeyringSilent();

    // The source starts once, whether trust is known first or not: a second start would drop
    // a talk key held meanwhile, and its release with it. It starts before the bar shows, so
    // that a press made the moment the bar appears is heard.
    refreshPermissions();
    if (!m_hotkeysActive)
        startHotkeys();

    m_presenter->showBar(settings().showTesselBar);

    // Permissions are checked when the desktop says something changed, and by the clock only rarely
    // then; without such notices, every 2 seconds.
    m_permissionNotices = m_services.permissions && m_services.permissions->watch([self] {
        onMainThread(self, [](AppModel &model) { model.refreshPermissions(); });
    });
    m_permissionWatch = std::make_unique<RepeatingTimer>(
        clock(), m_permissionNotices ? noticedPermissionCheckSeconds : permissionCheckSeconds,
        [self] {
            if (self)
                self->refreshPermissions();
        });
    // The recogniser's language, and the speech model loads.
    m_speechModel->start();

    // The store may change from another thread; the sync is asked from this one.
    m_corrections->setOnChange(
        [self] { onMainThread(self, [](AppModel &model) { model.scheduleSync(3); }); });

    // A sync every 15 minutes.
    m_syncTimer = std::make_unique<RepeatingTimer>(clock(), 900, [self] {
        if (self)
            Async::detach(self->m_account->syncNow());
    });

    // Follows the first permission check (see firstPermissionsKnown).
    if (!m_services.permissions)
        firstPermissionsKnown();
}

void AppModel::firstPermissionsKnown()
{
    if (m_permissionsKnown)
        return;
    m_permissionsKnown = true;
    emit permissionsKnownChanged();
    // On the next turn of the event loop, after the caller has opened its first window: a
    // sign-in window asked for now must come up over that window, not under it.
    QPointer<AppModel> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self)
                Async::detach(startAccount(self));
        },
        Qt::QueuedConnection);
}

// Coroutines take their state as parameters: a lambda coroutine's captures do not outlive its
// first suspension reliably with this compiler.
QCoro::Task<> AppModel::startAccount(QPointer<AppModel> self)
{
    // Whether a sign-in is needed depends on the keychain's first reading.
    co_await self->m_formatterHolder->readFinished();
    if (!self)
        co_return;
    co_await self->m_account->refreshAccount();
    if (!self)
        co_return;
    if (self->settings().hasCompletedOnboarding && self->m_account->needsSignIn()
        && !self->launchedAtLogin)
        self->showSignIn();
    co_await self->m_account->syncNow();
}

void AppModel::refreshPermissions()
{
    // One check at a time: while a slow service holds one up, later requests are dropped
    // rather than piled up behind it.
    if (!m_services.permissions || m_permissionCheck.isRunning())
        return;
    m_permissionCheck.start([self = QPointer<AppModel>(this), permissions = m_services.permissions](
                                CancelToken token) -> QCoro::Task<> {
        const PermissionFacts facts = co_await permissions->check();
        if (self && !token.isCancelled()) {
            self->applyPermissions(facts);
            self->firstPermissionsKnown();
        }
    });
}

void AppModel::applyPermissions(const PermissionFacts &facts)
{
    setMicrophoneGranted(facts.microphoneGranted);

    const bool trusted = facts.accessibilityTrusted;
    if (trusted == m_accessibilityGranted) {
        // A start that failed is tried again on every check while trust holds.
        if (trusted && !m_hotkeysActive)
            startHotkeys();
        return;
    }
    setAccessibilityGranted(trusted);
    if (trusted) {
        // Keys already running stay running: a restart would lose a press under way (the
        // first check may end seconds after launch on a busy machine).
        if (!m_hotkeysActive)
            startHotkeys();
    } else {
        if (m_hotkeys)
            m_hotkeys->stop();
        setHotkeysActive(false);
    }
}

void AppModel::startHotkeys()
{
    setHotkeysActive(m_hotkeys && m_hotkeys->start(settings().hotkeys()));
}

void AppModel::openAccessibilitySettings()
{
    if (!m_services.permissions)
        return;
    // Switching the accessibility bus on is the desktop's own consent step; where it cannot be
    // done from here, the desktop's settings open.
    const bool granted = m_services.permissions->requestAccessibility();
    setAccessibilityGranted(granted);
    if (!granted)
        m_services.permissions->openAccessibilitySettings();
}

void AppModel::requestMicrophone()
{
    if (!m_services.permissions)
        return;
    QPointer<AppModel> self(this);
    m_services.permissions->requestMicrophone(
        [self] { onMainThread(self, [](AppModel &model) { model.refreshPermissions(); }); });
}

void AppModel::setOpensAtLogin(bool on)
{
    if (!m_services.loginItem)
        return;
    setLoginItemError(std::nullopt);
    try {
        m_services.loginItem->setEnabled(on);
    } catch (...) {
        Logging::warnGivenUp(lcApp(), "The login item was not changed");
        setLoginItemError(QStringLiteral("Couldn’t change this: ")
                          + errorDescription(std::current_exception())
                          + QStringLiteral(" You can also set it in your desktop’s settings under "
                                           "Startup Applications."));
    }
    setLoginItemStatus(m_services.loginItem->isEnabled());
}
