#pragma once

// The account as the application has it, in one part: whether it is signed in, the account's
// status and error, the sign-in methods on offer, whether a sync runs; the account operations,
// which are the account session's own (this model builds the session and its sync run, and is
// their host); the privacy push; and the shared samples, whose uploader it owns and answers. It
// reads and assigns the settings through the settings holder and follows their changes, and
// reports what belongs to other parts (a new formatter, the sign-in window, the bar) as signals.
// Main thread only.

#include "Account/AccountHost.h"
#include "Account/AccountOperations.h"
#include "Account/SampleAccount.h"
#include "LLM/ParloServer.h"
#include "Model/Keychain.h"
#include "Support/Async.h"

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

class BrowserWebSignIn;
class PendingSignOuts;
class CorrectionStore;
class QNetworkAccessManager;
class QSettings;
class SampleUploader;
class SessionTokenStore;
class SettingsHolder;
class SyncRun;
class WebSignIn;

class AccountModel : public QObject, public AccountHost, public SampleAccount
{
    Q_OBJECT
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY signedInChanged)
    Q_PROPERTY(std::optional<ParloServer::Status> accountStatus READ accountStatus WRITE
                   setAccountStatus NOTIFY accountStatusChanged)
    Q_PROPERTY(std::optional<QString> accountError READ accountError WRITE setAccountError NOTIFY
                   accountErrorChanged)
    Q_PROPERTY(std::optional<ParloServer::Providers> signInProviders READ signInProviders WRITE
                   setSignInProviders NOTIFY signInProvidersChanged)
    Q_PROPERTY(bool signInUnreachable READ signInUnreachable WRITE setSignInUnreachable NOTIFY
                   signInUnreachableChanged)

public:
    // What the account reaches the keyring and the service with.
    struct Links
    {
        // Holds the session token the privacy push and the samples go with.
        std::shared_ptr<Keychain> keychain = Keychain::none();
        std::shared_ptr<QNetworkAccessManager> network;
        std::shared_ptr<Clock> clock = Clock::real();
        // The web sign-in the user can stop waiting for; may be null.
        std::shared_ptr<BrowserWebSignIn> browser;
    };
    // What the account session keeps, and where.
    struct SessionSetup
    {
        std::shared_ptr<SessionTokenStore> tokens;
        std::shared_ptr<WebSignIn> webSignIn;
        // The sync base lives here.
        QString syncDirectory;
        std::shared_ptr<QSettings> defaults;
        // Sign-outs the service did not hear, sent again; none: not kept.
        std::shared_ptr<PendingSignOuts> pendingSignOuts;
    };

    // The sync run merges into `corrections`.
    AccountModel(SettingsHolder &settings, CorrectionStore &corrections, Links links,
                 QObject *parent = nullptr);
    // Without a keyring or a network: nothing is pushed or shared.
    AccountModel(SettingsHolder &settings, CorrectionStore &corrections);
    ~AccountModel() override;

    // Builds the account session and its sync run: the operations are theirs from now on.
    void openSession(SessionSetup setup);
    // Operations a test hands in instead of a session; none: every operation does nothing.
    // Either is released before the model's other parts (the session holds this as its host).
    void setOperations(std::shared_ptr<AccountOperations> operations);
    bool hasOperations() const { return m_operations != nullptr; }

    bool signedIn() const { return m_signedIn; }
    // Follows the stored session token (the formatter is built for it).
    void setSignedIn(bool signedIn);
    const std::optional<ParloServer::Status> &accountStatus() const { return m_accountStatus; }
    void setAccountStatus(std::optional<ParloServer::Status> status);
    const std::optional<QString> &accountError() const { return m_accountError; }
    void setAccountError(std::optional<QString> error);
    const std::optional<ParloServer::Providers> &signInProviders() const
    {
        return m_signInProviders;
    }
    void setSignInProviders(std::optional<ParloServer::Providers> providers);
    bool signInUnreachable() const { return m_signInUnreachable; }
    void setSignInUnreachable(bool unreachable);
    bool syncing() const { return m_syncing; }
    // Why the service ended this computer's session, until a sign-in.
    const std::optional<SessionEnd> &sessionEnd() const { return m_sessionEnd; }
    void setSessionEnd(std::optional<SessionEnd> end);
    // What a sign-out or the account's deletion would take off this computer now.
    LeavingItems leavingAtSignOut() const { return operations().leavingAtSignOut(); }
    // The sync run is writing a merged state: a settings change schedules no sync for it.
    bool applyingSync() const { return m_applyingSync; }
    void setApplyingSync(bool applying) { m_applyingSync = applying; }
    BrowserWebSignIn *browserSignIn() const { return m_links.browser.get(); }
    // Why the session of a user signed in here could not be read from the keyring (none when it
    // could, or when nobody was signed in); a sign-in ends it.
    const std::optional<Keychain::KeyringState> &keyringProblem() const { return m_keyringProblem; }
    void setKeyringProblem(std::optional<Keychain::KeyringState> problem);
    // The reason and what to do, in one paragraph, for the sign-in window.
    static QString keyringSentence(Keychain::KeyringState problem);
    // What happened to the account and to this computer's data, for the sign-in window and the
    // account settings.
    static QString sessionEndSentence(SessionEnd end);
    // The sign-in window's sentence: the keyring's problem, else why the session ended; empty
    // for the usual request.
    QString signInReason() const;

    // --- Operations; the sign-in flows fail as the account session's do ---
    QCoro::Task<> refreshAccount() { return operations().refreshAccount(); }
    QCoro::Task<> loadSignInProviders() { return operations().loadSignInProviders(); }
    QCoro::Task<> syncNow() { return operations().syncNow(); }
    // Words, snippets, corrections or synced preferences were edited here: the edit keeps this
    // moment as its time for the sync that carries it.
    void noteLocalChanges() { operations().noteLocalChanges(); }
    void markActiveToday() { operations().markActiveToday(); }
    QCoro::Task<> signIn(ParloServer::Provider provider) { return operations().signIn(provider); }
    QCoro::Task<std::optional<QString>> sendSignInCode(QString email)
    {
        return operations().sendSignInCode(std::move(email));
    }
    QCoro::Task<> finishEmailSignIn(QString email, QString code)
    {
        return operations().finishEmailSignIn(std::move(email), std::move(code));
    }
    // Stops waiting for the browser of a web sign-in.
    void cancelWebSignIn();
    QCoro::Task<> setEmailTips(bool on) { return operations().setEmailTips(on); }
    QCoro::Task<> signOut() { return operations().signOut(); }
    QCoro::Task<> deleteAccount() { return operations().deleteAccount(); }
    // The service's address changed from `before` to the settings' address now: a token issued
    // at another origin is forgotten, and the sign-in methods are asked again.
    void serverChanged(const QUrl &before, bool hasToken);
    // The service on this computer was found, or why it is down changed: methods that could not
    // be fetched while it was away are asked again once it is there.
    void builtInServiceUpdated();
    // Sends the privacy choices to the service when signed in.
    void pushPrivacyChoices();

    // --- Shared samples ---
    // The uploader of the samples the user shares; it asks this model (SampleAccount).
    const std::shared_ptr<SampleUploader> &samples() const { return m_samples; }
    // Sharing is on and a session is stored.
    bool sharesSamples() const override;
    std::optional<SampleAccount::Session> sampleSession() const override;
    QCoro::Task<> sendSamples(QString token, std::vector<DictationSample> batch) override;

    // --- The account session's host ---
    TesselSettings settings() const override;
    // Assigns through the settings holder; a merged state of the sync run schedules no sync.
    void assignSettings(const TesselSettings &settings) override;
    // Not signed in, or no account e-mail in the settings.
    bool needsSignIn() const override;
    void makeFormatter() override { emit formatterStale(); }
    void closeSignInWindow() override { emit signInWindowDone(); }
    void flashOnBar(const QString &message, const QString &symbol) override
    {
        emit flash(message, symbol);
    }

signals:
    void signedInChanged();
    void accountStatusChanged();
    void accountErrorChanged();
    void signInProvidersChanged();
    void signInUnreachableChanged();
    void sessionEndChanged();
    // After builtInServiceUpdated: what the sign-in says while the methods are unknown may differ.
    void builtInServiceChanged();
    // Signed in or out: another formatter is in use.
    void formatterStale();
    // Signed in: the sign-in window may close.
    void signInWindowDone();
    // A short message for the bar.
    void flash(const QString &message, const QString &symbol);

private:
    // The operations handed in or the session's, else ones that do nothing.
    AccountOperations &operations() const;
    ParloServer server() const;
    // Samples wait no longer once sharing is off or the account signed out; changed privacy
    // choices go to the service.
    void settingsFollowUp(const TesselSettings &previous);
    void releaseSession();

    SettingsHolder &m_settings;
    CorrectionStore &m_corrections;
    Links m_links;
    // The session's parts, released in reverse: the session before the sync run it uses, and
    // both before the token store and the web sign-in they hold by reference.
    std::shared_ptr<SessionTokenStore> m_tokens;
    std::shared_ptr<WebSignIn> m_webSignIn;
    std::unique_ptr<SyncRun> m_sync;
    std::shared_ptr<AccountOperations> m_operations;
    // This model as the uploader holds it, weakly: once the model is gone nothing is shared.
    // Its deleter does nothing (the model is a child of its parent).
    std::shared_ptr<SampleAccount> m_sampleAccount;
    std::shared_ptr<SampleUploader> m_samples;
    bool m_signedIn = false;
    std::optional<ParloServer::Status> m_accountStatus;
    std::optional<QString> m_accountError;
    std::optional<ParloServer::Providers> m_signInProviders;
    bool m_signInUnreachable = false;
    std::optional<Keychain::KeyringState> m_keyringProblem;
    std::optional<SessionEnd> m_sessionEnd;
    bool m_syncing = false;
    bool m_applyingSync = false;
};
