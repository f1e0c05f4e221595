#pragma once

// The cards of the home page that follow the application model's parts: the status chip, the
// setup banner, the speech-model problem card, the talk card and the practice box. Each reads the
// parts it shows when they change and keeps nothing else.

#include "Windows/MainWindowLayout.h"

#include <QWidget>

class ColoredLabel;
class DictationController;
class KeyCap;
class ModelStatus;
class PermissionsModel;
class Presenter;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class SettingsHolder;
class SpeechModelHolder;

// A filled circle 8 by 8 points in an AppColors member.
class StatusDot : public QWidget
{
    Q_OBJECT

public:
    explicit StatusDot(QWidget *parent = nullptr);
    const DynamicColor &color() const { return *m_color; }
    void setColor(const DynamicColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    const DynamicColor *m_color;
};

// Whether dictation is ready: a dot and "Ready" or the model's status text, whole (wrapped onto
// more lines where the row is narrow). Until the first permission check answers and, once it
// has, until the speech model first gets going, it says Parlo is starting.
class StatusChip : public CardFrame
{
    Q_OBJECT

public:
    StatusChip(PermissionsModel &permissions, SpeechModelHolder &speech, Presenter &presenter,
               DictationController &controller, QWidget *parent = nullptr);

    bool ready() const { return m_ready; }
    const QString &text() const { return m_text; }
    StatusDot *dot() const { return m_dot; }
    QLabel *label() const { return m_label; }

    // All three permissions and the speech model in order.
    static bool isReady(const PermissionsModel &permissions, const SpeechModelHolder &speech);

    // The whole text on one line.
    QSize sizeHint() const override;

public slots:
    void refresh();

private:
    PermissionsModel &m_permissions;
    SpeechModelHolder &m_speech;
    Presenter &m_presenter;
    DictationController &m_controller;
    bool m_ready = false;
    // The speech model has been ready, or has failed, since the chip was made.
    bool m_modelSettled = false;
    QString m_text;
    StatusDot *m_dot;
    QLabel *m_label;
};

// What is still missing from setup, with "Continue setup".
class SetupBanner : public CardFrame
{
    Q_OBJECT

public:
    explicit SetupBanner(PermissionsModel &permissions, QWidget *parent = nullptr);

    // Shown unless microphone, Accessibility and the hotkeys are all in order.
    static bool needed(const PermissionsModel &permissions);
    static QString message(const PermissionsModel &permissions);

    ColoredLabel *messageLabel() const { return m_message; }
    QPushButton *continueButton() const { return m_continue; }

public slots:
    void refresh();

signals:
    // "Continue setup" was pressed.
    void setupAsked();

private:
    PermissionsModel &m_permissions;
    ColoredLabel *m_message;
    QPushButton *m_continue;
};

// The speech model failed to load: its message and "Try again". While the system's recogniser
// stands in, dictation still works: the card says so first and is a notice, not an error.
class ModelProblemCard : public CardFrame
{
    Q_OBJECT

public:
    ModelProblemCard(SpeechModelHolder &speech, SettingsHolder &settings,
                     QWidget *parent = nullptr);

    static const QString standInText;

    // The failure line the card shows, and its retry button.
    QString text() const;
    QPushButton *retryButton() const;
    ModelStatus *status() const { return m_status; }
    // The line saying that dictation works meanwhile; shown while the stand-in is active.
    QLabel *standInLabel() const { return m_standIn; }

public slots:
    void refresh();

private:
    SpeechModelHolder &m_speech;
    QWidget *m_standInRow;
    QLabel *m_standIn;
    ModelStatus *m_status;
};

// How to talk: the key cap, lit while the controller records, with a title and a hint.
class TalkCard : public CardFrame
{
    Q_OBJECT

public:
    TalkCard(SettingsHolder &settings, DictationController &controller, QWidget *parent = nullptr);

    KeyCap *keyCap() const { return m_cap; }
    QLabel *titleLabel() const { return m_title; }
    ColoredLabel *hintLabel() const { return m_hint; }

public slots:
    void refresh();

private:
    SettingsHolder &m_settings;
    DictationController &m_controller;
    KeyCap *m_cap;
    QLabel *m_title;
    ColoredLabel *m_hint;
};

// A box to practise in: an ordinary text area, its border accent-coloured while focused.
class PracticeBox : public QWidget
{
    Q_OBJECT

public:
    explicit PracticeBox(SettingsHolder &settings, QWidget *parent = nullptr);

    ColoredLabel *lineLabel() const { return m_line; }
    QPlainTextEdit *editor() const { return m_editor; }
    CardFrame *frame() const { return m_frame; }

public slots:
    void refresh();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    SettingsHolder &m_settings;
    ColoredLabel *m_line;
    CardFrame *m_frame;
    QPlainTextEdit *m_editor;
};
