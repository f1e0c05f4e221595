/*
 * Keeps a warning card in step with the presenter's notice. refresh is the one place that sets the
 * text and the visibility, and it rereads the presenter instead of taking the notice from the
 * signal; Dismiss calls the presenter and leaves the card itself untouched.
 */
#include "Windows/CrashNoticeCard.h"

#include "Model/Presenter.h"
#include "Style/ColoredLabel.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

CrashNoticeCard::CrashNoticeCard(Presenter &presenter, QWidget *parent)
    : CardFrame(parent, 10, Border::warning), m_presenter(presenter),
      m_history(new QPushButton(QStringLiteral("Show History"), this)),
      m_dismiss(new QPushButton(QStringLiteral("Dismiss"), this))
{
    setObjectName(QStringLiteral("crashNoticeCard"));
    QHBoxLayout *row = warningRow(this);
    m_message = warningSentence(this, row);
    auto *buttons = new QVBoxLayout;
    buttons->setSpacing(6);
    buttons->addWidget(m_history);
    buttons->addWidget(m_dismiss);
    row->addLayout(buttons);
    connect(m_history, &QPushButton::clicked, this, &CrashNoticeCard::historyAsked);
    connect(m_dismiss, &QPushButton::clicked, &m_presenter, &Presenter::dismissNotice);
    connect(&m_presenter, &Presenter::noticeChanged, this, &CrashNoticeCard::refresh);
    // The signal reports later changes only, so a notice that already exists is picked up here.
    refresh();
}

void CrashNoticeCard::refresh()
{
    const QString notice = m_presenter.notice().value_or(QString());
    m_message->setText(notice);
    setAccessibleName(notice);
    setVisible(!notice.isEmpty());
}
