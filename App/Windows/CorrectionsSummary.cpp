/*
 * Shows the number of saved corrections beside a button that removes them. Every change of the
 * number goes through `setCount`, which keeps the stored count, the text and the button's enabled
 * state in agreement.
 */
#include "Windows/CorrectionsSummary.h"

#include "Store/CorrectionStore.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

CorrectionsSummary::CorrectionsSummary(std::shared_ptr<CorrectionStore> store, QWidget *parent)
    : QWidget(parent), m_store(std::move(store)), m_text(new QLabel(this)),
      m_forget(new QPushButton(tr("Forget all fixes"), this))
{
    setObjectName(QStringLiteral("correctionsSummary"));
    m_forget->setObjectName(QStringLiteral("forgetFixes"));
    // In a dialog, an auto-default button could be pressed by Return while the focus is elsewhere.
    m_forget->setAutoDefault(false);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_text, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(m_forget, 0, Qt::AlignVCenter);
    connect(m_forget, &QPushButton::clicked, this, &CorrectionsSummary::forget);
    // Starts at zero with the button disabled; the store isn't read until the row is shown.
    setCount(0);
}

QString CorrectionsSummary::describe(int count)
{
    return count == 1 ? tr("1 fix saved") : QString::number(count) + tr(" fixes saved");
}

void CorrectionsSummary::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A null store counts as empty, so the button stays disabled.
    setCount(m_store ? int(m_store->load().size()) : 0);
}

void CorrectionsSummary::setCount(int count)
{
    m_count = count;
    m_text->setText(describe(count));
    m_forget->setEnabled(count != 0);
}

void CorrectionsSummary::forget()
{
    if (m_store)
        m_store->removeAll();
    // A failed write is not reported: the row shows 0 all the same.
    setCount(0);
}
