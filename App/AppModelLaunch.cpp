#include "AppModel.h"

#include "Dictation/DictationController.h"
#include "Model/RepeatingTimer.h"
#include "Store/CorrectionStore.h"
#include "Store/SaveProblems.h"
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

QString AppModel::keyringNotAnsweringMessage()
{
    return QStringLiteral("The keyring isn’t answering, so Parlo can’t read your session or API "
                          "key yet. Check for a keyring prompt; Parlo reads them again as soon "
                          "as the keyring answers.");
}

QString AppModel::unknownLanguageMessage(const QString &code)
{
    // The stored text is shown cut short: it comes from a file anyone may have edited.
    return QStringLiteral("Language \u201c%1\u201d isn\u2019t one Parlo knows, so it detects the "
                          "language automatically")
        .arg(code.left(16));
}

void AppModel::watchKeyring()
{
    if (!m_services.whenKeyringAnswers)
        return;
    const QPointer<AppModel> self(this);
    m_services.whenKeyringAnswers(
        [self] { onMainThread(self, [](AppModel &model) { model.keyringAnswered(); }); });
}

void AppModel::keyringAnswered()
{
    if (m_services.keyringAnswering && !m_services.keyringAnswering())
        return;
    // The key and the session could not be read until now.
    if (m_services.readKeychain)
        readKeychain(false);
    else
        keychainRead(false);
}

void AppModel::readKeychain(bool first)
{
    if (!m_services.readKeychain)
        return;
    m_keychainRead.start([self = QPointer<AppModel>(this), read = m_services.readKeychain,
                          first](CancelToken token) -> QCoro::Task<> {
        auto reading = read();
        co_await reading;
        if (self && !token.isCancelled())
            self->keychainRead(first);
    });
}

void AppModel::keychainRead(bool first)
{
    if (m_services.keyringAnswering && !m_services.keyringAnswering()) {
        // Said once, at start; the listener reads again when the keyring answers.
        if (first && !m_keyringSilentAtStart) {
            m_keyringSilentAtStart = true;
            m_account->setAccountError(keyringNotAnsweringMessage());
            m_presenter->flashOnBar(QStringLiteral("The keyring isn’t answering"),
                                    QStringLiteral("exclamationmark.triangle.fill"));
        }
        return;
    }
    const bool wasSignedIn = m_account->signedIn();
    installFormatter();
    if (m_account->accountError() == keyringNotAnsweringMessage())
        m_account->setAccountError(std::nullopt);
    // The state a keyring that answered at once would have given: a sign-in window opened
    // meanwhile goes, and the account is asked about.
    if (!m_account->needsSignIn() && closeSignInWindow)
        closeSignInWindow();
    if (!first && m_account->signedIn() && !wasSignedIn)
        Async::detach(m_account->refreshAccount());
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
    // Said on the bar as well: the account settings are not where the user looks at start.
    if (m_keyringSilentAtStart)
        m_presenter->flashOnBar(QStringLiteral("The keyring isn’t answering"),
                                QStringLiteral("exclamationmark.triangle.fill"));

    // The hotkey source starts before the bar shows, so that a press made the moment the bar
    // appears is heard.
    m_permissions->launch();

    m_presenter->showBar(settings().showTesselBar);

    m_permissions->watch();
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
    m_permissions->settleUnchecked();
}

void AppModel::firstPermissionsKnown()
{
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
    co_await self->m_keychainRead.finished();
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
