#pragma once

// What formats dictations, as the application keeps it: the formatter built for the account's
// state (the Parlo service with the session token, else Gemini with the user's own key), whether
// dictations are formatted and by what (as the service or the keychain says), the user's Gemini
// key, and the keychain's reads that decide them: the first one at start, and another whenever
// the keyring answers after a silence. It follows the account and the settings by itself (a
// sign-in or out, another formatter model or another server builds another formatter). What belongs
// to other parts leaves as signals: a new formatter
// (`replaced`), the key for the built-in service (`keyInstalled`), a message for the bar
// (`flash`). The windows that show or change the formatter hold this, not the application
// model. Main thread only.

#include "Support/Async.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

class AccountModel;
class Formatter;
class Keychain;
struct ParloServer;
class QNetworkAccessManager;
class SettingsHolder;
struct TesselSettings;

class FormatterHolder : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool hasAPIKey READ hasAPIKey NOTIFY hasAPIKeyChanged)

public:
    enum class Formatting { unknown, on, off };

    // Builds the formatter for the keychain as it holds it now, which gives the account its
    // signed-in state (and its error while the keyring is silent); the keychain is first read
    // afresh by `start`.
    FormatterHolder(SettingsHolder &settings, AccountModel &account,
                    std::shared_ptr<Keychain> keychain,
                    std::shared_ptr<QNetworkAccessManager> network, std::shared_ptr<Clock> clock,
                    QObject *parent = nullptr);
    ~FormatterHolder() override;

    // The formatter installed last (the one the dictation controller uses).
    const std::shared_ptr<Formatter> &formatter() const { return m_formatter; }
    // Signed in, or a Gemini key found.
    bool hasAPIKey() const { return m_hasAPIKey; }
    Formatting formatting() const { return m_formatting; }
    // What formats dictations, in words ("Gemini, through the Parlo service"), or, when nothing
    // does, the sentence that says how to turn it on.
    const QString &formatterInUse() const { return m_formatterInUse; }
    // What formats is a model server named in the service's file (the Gemini model choice does
    // not apply).
    bool formatterIsModelServer() const { return m_formatterIsModelServer; }
    // Why the built-in service is not there, when it is the one in use (empty otherwise); read
    // again by refreshFormatting.
    const QString &serviceProblem() const { return m_serviceProblem; }
    // Signed out with no key of one's own: the service says it has a language model, so
    // signing in is what is missing (its health answer, asked without an account).
    bool serviceFormatsOnceSignedIn() const { return m_serviceFormats; }
    bool signedIn() const;

    // The built-in service's configuration file, as the user would type its path ("~/…").
    static QString serviceConfigFile();
    // The sentence that says how to get math formatted, naming that file.
    static QString howToTurnOnFormatting();
    // What the account says while the keychain does not answer.
    static QString keyringNotAnsweringMessage();

    // A formatter for the current account state; keeps hasAPIKey and signedIn current.
    std::shared_ptr<Formatter> makeFormatter();
    // After the account, the key, the keyring or the server changed: a new formatter
    // (`replaced`), the key handed to the built-in service (`keyInstalled`), and what formats
    // asked again.
    void installFormatter();
    // Asks again: the service's health when signed in, the keychain's key otherwise. The newest
    // question wins over an older answer.
    void refreshFormatting();
    // The Gemini key the formatter uses without an account (keychain, then the other sources).
    std::optional<QString> geminiKey() const;
    // Whether the keychain holds a Gemini key (interaction allowed); read on a worker thread.
    QCoro::Task<bool> keychainHoldsAPIKey() const;
    // Stores the Gemini key (trimmed; a blank text removes it) on a worker thread, since the
    // keychain may first ask the user to unlock it, then installs a formatter for what the
    // keychain now holds. False when the keychain refused.
    QCoro::Task<bool> saveAPIKey(const QString &key);

    // The first read of the keychain, once the other parts listen: its answer installs the
    // formatter, or says that the keyring is silent.
    void start();
    // Ends when the newest read of the keychain has ended (at once when none runs).
    QCoro::Task<> readFinished() const;
    // Said on the bar at launch as well, when the keyring was silent at start: the account
    // settings are not where the user looks at start.
    void remindKeyringSilent();

signals:
    void hasAPIKeyChanged();
    void formattingChanged();
    void serviceProblemChanged();
    // Another formatter was installed (formatter() is the new one).
    void replaced();
    // The Gemini key of the formatter just installed (none without one), for the built-in
    // service.
    void keyInstalled(const std::optional<QString> &key);
    // A short message for the bar.
    void flash(const QString &message, const QString &symbol);

private:
    void settingsChanged(const TesselSettings &previous);
    void setHasAPIKey(bool has);
    void setFormatting(Formatting formatting, QString inUse, bool modelServer = false);
    // The keychain answers again: what was read as nothing is read again.
    void keyringAnswered();
    void watchKeyring();
    // Reads the keychain off the main thread (where it keeps a copy), then applies what it
    // holds: the formatter, the signed-in state, the sign-in window closed once signed in.
    void readKeychain(bool first);
    void keychainRead(bool first);
    // Coroutines take their state as parameters: a lambda coroutine's captures do not outlive
    // its first suspension reliably with this compiler.
    static QCoro::Task<> askFormatting(QPointer<FormatterHolder> self, quint64 asked,
                                       ParloServer server);
    static QCoro::Task<> askServiceModel(QPointer<FormatterHolder> self, quint64 asked,
                                         ParloServer server);
    void setServiceFormats(bool formats);

    SettingsHolder &m_settings;
    AccountModel &m_account;
    std::shared_ptr<Keychain> m_keychain;
    std::shared_ptr<QNetworkAccessManager> m_network;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<Formatter> m_formatter;
    bool m_hasAPIKey = false;
    bool m_keyringSilentAtStart = false;
    Formatting m_formatting = Formatting::unknown;
    QString m_formatterInUse;
    bool m_formatterIsModelServer = false;
    QString m_serviceProblem;
    bool m_serviceFormats = false;
    quint64 m_formattingAsked = 0; // the newest question wins
    Job m_keychainRead; // the newest read of the keychain
};
