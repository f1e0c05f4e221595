#pragma once

// Why the built-in service is not there, on the home page: the sentence the launcher publishes
// (what went wrong and what happens or what to do), shown to every user, not only in the
// developer settings. Hidden while there is none.

#include "Windows/MainWindowLayout.h"

class ColoredLabel;
class FormatterHolder;

class ServiceProblemCard : public CardFrame
{
    Q_OBJECT

public:
    // Without a holder the card stays hidden.
    explicit ServiceProblemCard(FormatterHolder *formatting, QWidget *parent = nullptr);

    ColoredLabel *messageLabel() const { return m_message; }

public slots:
    void refresh();

private:
    FormatterHolder *m_formatting;
    ColoredLabel *m_message;
};
