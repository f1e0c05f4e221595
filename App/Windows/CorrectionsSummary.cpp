#include "Windows/CorrectionsSummary.h"

#include "AppModel.h"
#include "Store/CorrectionStore.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

CorrectionsSummary::CorrectionsSummary(AppModel &model, QWidget *parent)
    : QWidget(parent), m_model(model), m_text(new QLabel(this)),
      m_forget(new QPushButton(tr("Forget all fixes"), this))
{
    setObjectName(QStringLiteral("correctionsSummary"));
    m_forget->setObjectName(QStringLiteral("forgetFixes"));
    m_forget->setAutoDefault(false);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_text, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(m_forget, 0, Qt::AlignVCenter);
    connect(m_forget, &QPushButton::clicked, this, &CorrectionsSummary::forget);
    setCount(0);
}

QString CorrectionsSummary::describe(int count)
{
    return count == 1 ? tr("1 fix saved") : QString::number(count) + tr(" fixes saved");
}

void CorrectionsSummary::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    const std::shared_ptr<CorrectionStore> &store = m_model.corrections();
    setCount(store ? int(store->load().size()) : 0);
}

void CorrectionsSummary::setCount(int count)
{
    m_count = count;
    m_text->setText(describe(count));
    m_forget->setEnabled(count != 0);
}

void CorrectionsSummary::forget()
{
    if (const std::shared_ptr<CorrectionStore> &store = m_model.corrections())
        store->removeAll();
    // A failed write is not reported: the row shows 0 all the same.
    setCount(0);
}
