#pragma once

// The account as the application shows it: whether it is signed in, the account's status and
// error, the sign-in methods on offer, whether a sync runs, and the account operations, which
// pass to the account session and its sync run (AccountOperations). It is the account
// session's host: it reads and assigns the settings through the settings holder, and reports
// what belongs to other parts (a new formatter, the sign-in window, the bar) as signals. Main
// thread only.

#include "Account/AccountHost.h"
#include "LLM/ParloServer.h"
#include "Model/AccountOperations.h"
#include "Model/Keychain.h"
#include "Support/Async.h"

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

class BrowserWebSignIn;
class CorrectionStore;
class SettingsHolder;

class AccountModel : public QObject, public AccountHost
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
    // The sync run merges into `corrections`; `browser` (may be null) is the web sign-in the
    // user can stop waiting for.
    AccountModel(SettingsHolder &settings, CorrectionStore &corrections,
                 std::shared_ptr<BrowserWebSignIn> browser, QObject *parent = nullptr);
    ~AccountModel() override;

    // The session and sync run the operations pass to; none: every operation does nothing.
    // Released before the model's other parts (the session holds this as its host).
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
    // The sync run is writing a merged state: a settings change schedules no sync for it.
    bool applyingSync() const { return m_applyingSync; }
    void setApplyingSync(bool applying) { m_applyingSync = applying; }
    BrowserWebSignIn *browserSignIn() const { return m_browser.get(); }
    // Why the session of a user signed in here could not be read from the keyring (none when it
    // could, or when nobody was signed in); a sign-in ends it.
    const std::optional<Keychain::KeyringState> &keyringProblem() const { return m_keyringProblem; }
    void setKeyringProblem(std::optional<Keychain::KeyringState> problem);
    // The reason and what to do, in one paragraph, for the sign-in window.
    static QString keyringSentence(Keychain::KeyringState problem);

    // The account session's state, as the wiring reads it from the session.
    struct SessionState
    {
        std::optional<ParloServer::Status> status;
        std::optional<QString> error;
        std::optional<ParloServer::Providers> providers;
        bool unreachable = false;
    };
    // The session's state, and the sync run starting or ending (the wiring reports them).
    void sessionChanged(const SessionState &session);
    void setSyncing(bool syncing);

    // --- Operations; the sign-in flows fail as the account session's do ---
    QCoro::Task<> refreshAccount();
    QCoro::Task<> loadSignInProviders();
    QCoro::Task<> syncNow();
    // Words, snippets, corrections or synced preferences were edited here: the edit keeps this
    // moment as its time for the sync that carries it.
    void noteLocalChanges();
    void markActiveToday();
    QCoro::Task<> signIn(ParloServer::Provider provider);
    QCoro::Task<std::optional<QString>> sendSignInCode(QString email);
    QCoro::Task<> finishEmailSignIn(QString email, QString code);
    // Stops waiting for the browser of a web sign-in.
    void cancelWebSignIn();
    QCoro::Task<> setEmailTips(bool on);
    QCoro::Task<> signOut();
    QCoro::Task<> deleteAccount();
    // The service's address changed from `before` to the settings' address now: a token issued
    // at another origin is forgotten, and the sign-in methods are asked again.
    void serverChanged(const QUrl &before, bool hasToken);
    // The service on this computer was found, or why it is down changed: methods that could not
    // be fetched while it was away are asked again once it is there.
    void builtInServiceUpdated();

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
    // The corrections the sync run merges.
    CorrectionStore &corrections() const { return m_corrections; }

signals:
    void signedInChanged();
    void accountStatusChanged();
    void accountErrorChanged();
    void signInProvidersChanged();
    void signInUnreachableChanged();
    // After builtInServiceUpdated: what the sign-in says while the methods are unknown may differ.
    void builtInServiceChanged();
    // Signed in or out: another formatter is in use.
    void formatterStale();
    // Signed in: the sign-in window may close.
    void signInWindowDone();
    // A short message for the bar.
    void flash(const QString &message, const QString &symbol);

private:
    SettingsHolder &m_settings;
    CorrectionStore &m_corrections;
    std::shared_ptr<BrowserWebSignIn> m_browser;
    std::shared_ptr<AccountOperations> m_operations;
    bool m_signedIn = false;
    std::optional<ParloServer::Status> m_accountStatus;
    std::optional<QString> m_accountError;
    std::optional<ParloServer::Providers> m_signInProviders;
    bool m_signInUnreachable = false;
    std::optional<Keychain::KeyringState> m_keyringProblem;
    bool m_syncing = false;
    bool m_applyingSync = false;
};
