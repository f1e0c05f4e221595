#pragma once

// The sentence the presenter keeps on the bar until the user has seen it (where the words of a
// dictation went when Parlo ended unexpectedly), on the home page too, with a way to the
// History and a button that dismisses it in both places. Hidden while there is none.

#include "Windows/MainWindowLayout.h"

class ColoredLabel;
class Presenter;
class QPushButton;

class CrashNoticeCard : public CardFrame
{
    Q_OBJECT

public:
    explicit CrashNoticeCard(Presenter &presenter, QWidget *parent = nullptr);

    ColoredLabel *messageLabel() const { return m_message; }
    QPushButton *historyButton() const { return m_history; }
    QPushButton *dismissButton() const { return m_dismiss; }

signals:
    void historyAsked();

public slots:
    void refresh();

private:
    Presenter &m_presenter;
    ColoredLabel *m_message = nullptr;
    QPushButton *m_history;
    QPushButton *m_dismiss;
};
