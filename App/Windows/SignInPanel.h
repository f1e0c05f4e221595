#pragma once

// The sign-in view: the state part, the failure text and the privacy notice, drawn from a
// SignInPanelModel. Embedded unchanged by the sign-in window and the settings window.

#include "Windows/SignInPanelModel.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

class SignInPanel : public QWidget
{
    Q_OBJECT

public:
    // Takes ownership of `model` (as a child).
    explicit SignInPanel(SignInPanelModel *model, QWidget *parent = nullptr);

    SignInPanelModel &model() const { return *m_model; }

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();
    void takeFocusIfNone();
    // Whether `part` (one of the four state parts) shows in `state`.
    bool isShown(const QWidget *part, SignInPanelModel::State state) const;
    QWidget *buildChoices();
    QWidget *buildCodeEntry();
    QWidget *buildNotice();

    SignInPanelModel *m_model;
    QLabel *m_signedIn = nullptr;
    QWidget *m_unreachable = nullptr;
    QLabel *m_unreachableText = nullptr;
    QWidget *m_connecting = nullptr;
    QLabel *m_connectingText = nullptr;
    QWidget *m_choices = nullptr;
    QPushButton *m_apple = nullptr;
    QPushButton *m_google = nullptr;
    QLabel *m_orEmail = nullptr;
    QWidget *m_emailRow = nullptr;
    QLineEdit *m_email = nullptr;
    QPushButton *m_sendCode = nullptr;
    QLabel *m_closed = nullptr;
    QWidget *m_browserWait = nullptr;
    QWidget *m_codeEntry = nullptr;
    QLabel *m_sentTo = nullptr;
    QLabel *m_localCode = nullptr;
    QLineEdit *m_code = nullptr;
    QPushButton *m_signIn = nullptr;
    QProgressBar *m_codeProgress = nullptr;
    QLabel *m_message = nullptr;
    QWidget *m_notice = nullptr;
    // The part that held the focus went out of view: the next field in view takes it.
    bool m_focusToField = false;
    // Whether the form (the choices or the code entry) shows, and whether it came into view
    // since the focus was last placed.
    bool m_formShown = false;
    bool m_formAppeared = false;
};
