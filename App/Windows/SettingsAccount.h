#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <functional>

class AccountModel;
class QCheckBox;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class SettingsHolder;
class SignInPanel;
struct TesselSettings;

// The "Account" tab of the settings window. Signed out it holds the sign-in panel; signed in it
// shows the address, the five account switches, the privacy link, "Sign out" and "Delete
// account…". The model's account error shows in both states, and in developer mode the service's
// address can be changed. Every time it comes into view it asks the model to refresh the account.
class AccountSettings : public QWidget
{
    Q_OBJECT

public:
    AccountSettings(AccountModel &account, SettingsHolder &settings, bool developer,
                    QWidget *parent = nullptr);

    bool developer() const { return m_developer; }
    bool confirmingDelete() const;
    // The delete confirmation while it shows.
    QMessageBox *deleteDialog() const;
    // The sign-out confirmation while it shows (only when a sign-out takes items off this
    // computer).
    QMessageBox *signOutDialog() const;
    // The sign-in panel while signed out.
    SignInPanel *signInPanel() const;
    // The server field (developer mode only).
    QLineEdit *serverField() const { return m_server; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QGroupBox *buildAccount();
    QGroupBox *buildServer();
    QCheckBox *accountSwitch(const QString &label, const QString &name);
    // An account switch for a stored setting, which `apply` sets from the switch.
    QCheckBox *settingSwitch(const QString &label, const QString &name,
                             void (*apply)(TesselSettings &, bool));
    QHBoxLayout *buildAccountButtons(QGroupBox *box);
    void refresh();
    // A confirmation that runs `confirmed` when its action is chosen, opened window-modal.
    struct Confirmation
    {
        QMessageBox::Icon icon;
        QString title;
        QString question;
        QString details;
        QString action;
        QMessageBox::ButtonRole role;
        QString name; // the action button's object name
        std::function<void()> confirmed;
    };
    QMessageBox *confirmation(const Confirmation &asked);
    void confirmDelete();
    void signOut();
    void commitServer();

    AccountModel &m_accountModel;
    SettingsHolder &m_settings;
    const bool m_developer;
    QGroupBox *m_signIn = nullptr;
    QVBoxLayout *m_signInLayout = nullptr;
    QLabel *m_ended = nullptr;
    QPointer<SignInPanel> m_panel;
    QGroupBox *m_account = nullptr;
    QWidget *m_emailRow = nullptr;
    QLabel *m_email = nullptr;
    QLabel *m_loading = nullptr;
    QLabel *m_note = nullptr;
    QCheckBox *m_sync = nullptr;
    QCheckBox *m_tips = nullptr;
    QCheckBox *m_share = nullptr;
    QCheckBox *m_doNotSell = nullptr;
    QCheckBox *m_adult = nullptr;
    QLabel *m_error = nullptr;
    QLineEdit *m_server = nullptr;
    QPointer<QMessageBox> m_deleteDialog;
    QPointer<QMessageBox> m_signOutDialog;
};
