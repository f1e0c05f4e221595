#pragma once

#include "Windows/OnboardingPage.h"
#include "Windows/ProminentButton.h"

#include <QWidget>

class AccountModel;
class ColoredLabel;
class DictationController;
class FormatterHolder;
class LoginItemModel;
class ModelDictationHost;
class PermissionsModel;
class Presenter;
class QLabel;
class QPlainTextEdit;
class QButtonGroup;
class QAbstractButton;
class QPushButton;
class SettingsHolder;
class SpeechModelHolder;

// What the setup pages read and change; each outlives the pages.
struct SetupPageParts
{
    SettingsHolder &settings;
    AccountModel &account;
    PermissionsModel &permissions;
    LoginItemModel &loginItem;
    SpeechModelHolder &speechModel;
    FormatterHolder &formatter;
    Presenter &presenter;
    DictationController &controller;
    ModelDictationHost &dictationHost;
};

namespace OnboardingPages {

// The content of one setup page, following the parts while it shows. A page's prominent
// button (the one Return presses) carries the property "prominent".
QWidget *make(OnboardingPage page, const SetupPageParts &parts, QWidget *parent = nullptr);

// A user-visible text with the product's name put where "Parlo" stands.
QString named(const QString &text);

// Gives a button the accent-filled look of the one that Return presses, or takes it away.
inline void setProminent(QPushButton *button, bool prominent)
{
    ProminentButton::set(button, prominent);
}

// A wrapping callout in the secondary text colour, its text named.
ColoredLabel *secondary(const QString &text, QWidget *parent);

// Opens the desktop's sound settings, where the input device is chosen.
void openSoundSettings();

} // namespace OnboardingPages

// The practice page: a box the user dictates or types into. Its text starts empty each time the
// page is made.
class TryItPage : public QWidget
{
    Q_OBJECT

public:
    TryItPage(SpeechModelHolder &speechModel, FormatterHolder &formatting, SettingsHolder &settings,
              QWidget *parent = nullptr);

    QPlainTextEdit *practiceBox() const { return m_box; }
    QString practice() const;

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();

    SpeechModelHolder &m_speechModel;
    FormatterHolder &m_formatting;
    SettingsHolder &m_settings;
    QPlainTextEdit *m_box;
    QWidget *m_done;
    QLabel *m_arrived = nullptr; // what arrived in the box, in words
    QWidget *m_empty;
    QWidget *m_waiting;
};

// The math page: sign-in status and the age question.
class MathPage : public QWidget
{
    Q_OBJECT

public:
    MathPage(FormatterHolder &formatting, AccountModel &account, SettingsHolder &settings,
             QWidget *parent = nullptr);

    QAbstractButton *yesButton() const;
    QAbstractButton *noButton() const;

private:
    void refresh();

    FormatterHolder &m_formatting;
    AccountModel &m_account;
    SettingsHolder &m_settings;
    QButtonGroup *m_age;
};
