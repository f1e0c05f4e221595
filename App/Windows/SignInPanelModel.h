#pragma once

// The sign-in panel's state without its widgets: which of the five states shows, the form's
// transient fields, and the panel's actions. It performs no request itself; the account
// operations it calls are handed in. Main thread only.

#include "LLM/ParloServer.h"
#include "Windows/SignInAccount.h"

#include <QObject>
#include <memory>
#include <optional>

class AccountHost;
class AccountModel;
class AccountSession;
class BrowserWebSignIn;
class SettingsHolder;

class SignInPanelModel : public QObject
{
    Q_OBJECT

public:
    enum class State { signedIn, unreachable, connecting, codeEntry, choices };

    // `account` is not null.
    explicit SignInPanelModel(std::shared_ptr<SignInAccount> account, QObject *parent = nullptr);
    // Reads the account and the settings and follows their changes.
    static SignInPanelModel *of(AccountModel &account, SettingsHolder &settings);
    // The account session's sign-in, for a panel over a session of its own; `browser` (may be
    // null) is the web sign-in the user can stop waiting for.
    static std::shared_ptr<SignInAccount> accountOf(AccountSession &session, AccountHost &host,
                                                    BrowserWebSignIn *browser);

    State state() const;
    // What the `connecting` and `unreachable` states say: the service on this computer starting
    // or down (with the reason its watcher found), else the network.
    QString connectingSentence() const;
    QString unreachableSentence() const;
    const QString &email() const { return m_email; }
    const QString &code() const { return m_code; }
    const std::optional<QString> &codeSentTo() const { return m_codeSentTo; }
    const std::optional<QString> &localCode() const { return m_localCode; }
    bool working() const { return m_working; }
    const std::optional<QString> &message() const { return m_message; }
    std::optional<QString> accountEmail() const;
    std::optional<ParloServer::Providers> providers() const;
    bool showsNotice() const;
    bool canSendCode() const;
    bool canFinishEmail() const;

    // The panel appeared: fetches the methods when they are not known yet.
    void appear();
    void tryAgain();
    void setEmail(const QString &email);
    // The digit rule: runs on every change of the code field's text.
    void setCode(const QString &text);
    void provider(ParloServer::Provider provider);
    void cancelProvider();
    void sendCode();
    void finishEmail();
    void useDifferentEmail();

    // Keeps decimal digits only, as ASCII, at most six.
    static QString codeDigits(const QString &text);
    // Trimmed and lower-cased.
    static QString normalisedEmail(const QString &text);

    static constexpr int codeLength = 6;

signals:
    void changed();
    // Code entry began, or "Use a different email" was pressed.
    void focusCode();
    void focusEmail();

private:
    void begin();
    void fail(const std::exception_ptr &failure);

    std::shared_ptr<SignInAccount> m_account;
    QString m_email;
    QString m_code;
    std::optional<QString> m_codeSentTo;
    std::optional<QString> m_localCode;
    bool m_working = false;
    bool m_waitingForBrowser = false;
    std::optional<QString> m_message;
};
