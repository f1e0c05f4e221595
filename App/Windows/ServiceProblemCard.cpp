#include "Windows/ServiceProblemCard.h"

#include "Model/FormatterHolder.h"
#include "Style/ColoredLabel.h"
#include "Style/TextStyles.h"

#include <QHBoxLayout>

ServiceProblemCard::ServiceProblemCard(FormatterHolder *formatting, QWidget *parent)
    : CardFrame(parent, 10, Border::warning), m_formatting(formatting),
      m_message(new ColoredLabel(AppColors::secondaryText(), {}, this))
{
    setObjectName(QStringLiteral("serviceProblemCard"));
    QHBoxLayout *row = warningRow(this);
    // The sentence as the launcher wrote it: it names files, never markup.
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setFont(TextStyles::font(TextStyle::body));
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(m_message, 1, Qt::AlignVCenter);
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
    setVisible(!problem.isEmpty());
}
