/*
 * Mirrors the holder's service problem into the card's text, accessible name and visibility. The
 * constructor subscribes to the change signal and then calls refresh once, because a problem may
 * already be there before the first signal.
 */
#include "Windows/ServiceProblemCard.h"

#include "Model/FormatterHolder.h"
#include "Style/ColoredLabel.h"
#include "Style/TextStyles.h"

#include <QHBoxLayout>

ServiceProblemCard::ServiceProblemCard(FormatterHolder *formatting, QWidget *parent)
    : CardFrame(parent, 10, Border::warning), m_formatting(formatting),
      // The sentence as the launcher wrote it.
      m_message(warningSentence(this, warningRow(this)))
{
    setObjectName(QStringLiteral("serviceProblemCard"));
    if (m_formatting)
        connect(m_formatting, &FormatterHolder::serviceProblemChanged, this,
                &ServiceProblemCard::refresh);
    refresh();
}

void ServiceProblemCard::refresh()
{
    const QString problem = m_formatting ? m_formatting->serviceProblem() : QString();
    m_message->setText(problem);
    setAccessibleName(problem);
    // A null holder reads as an empty sentence, so both cases end here hidden.
    setVisible(!problem.isEmpty());
}
