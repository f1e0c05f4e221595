/*
 * Shows one of two icon and text pairs, both built once in the constructor. setDone() and
 * setTexts() store the new values and end in refresh(), which shows one pair, hides the other and
 * renames the line for screen readers.
 */
#include "Windows/StatusLine.h"

#include "Style/ColoredLabel.h"
#include "Style/TextStyles.h"

#include <QHBoxLayout>

namespace {

const QString doneGlyph = QStringLiteral("\u2714"); // ✔ stands in for the filled check
const QString waitingGlyph = QStringLiteral("\u25CC"); // ◌

} // namespace

// The parameters are moved into the members, so the labels read m_doneText and m_waitingText
// instead. This relies on the class declaring both strings before the labels, since members are
// initialised in that order.
StatusLine::StatusLine(bool done, QString doneText, QString waitingText, QWidget *parent)
    : QWidget(parent), m_done(done), m_doneText(std::move(doneText)),
      m_waitingText(std::move(waitingText)),
      m_doneIcon(new ColoredLabel(AppColors::successText(), doneGlyph, this)),
      m_doneLabel(new ColoredLabel(AppColors::successText(), m_doneText, this)),
      m_waitingIcon(new ColoredLabel(AppColors::secondaryText(), waitingGlyph, this)),
      m_waitingLabel(new ColoredLabel(AppColors::secondaryText(), m_waitingText, this))
{
    // The colour is fixed per label, so the two states are two pairs of labels and a change
    // swaps them in one step.
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    QFont iconFont = font();
    iconFont.setPixelSize(18);
    for (ColoredLabel *icon : {m_doneIcon, m_waitingIcon}) {
        icon->setFont(iconFont);
        row->addWidget(icon, 0, Qt::AlignVCenter);
    }
    for (ColoredLabel *label : {m_doneLabel, m_waitingLabel}) {
        label->setFont(TextStyles::font(TextStyle::headline, QFont::DemiBold));
        label->setWordWrap(true);
        // The text takes the spare width while the icons, with a stretch of 0, keep theirs. Hidden
        // widgets take no room in the layout, so either pair starts at the left edge.
        row->addWidget(label, 1, Qt::AlignVCenter);
    }
    refresh();
}

void StatusLine::setDone(bool done)
{
    if (done == m_done)
        return;
    m_done = done;
    refresh();
}

void StatusLine::setTexts(const QString &doneText, const QString &waitingText)
{
    m_doneText = doneText;
    m_waitingText = waitingText;
    // The hidden label gets its text too, so a later setDone() has nothing to do but swap the
    // pairs.
    m_doneLabel->setText(doneText);
    m_waitingLabel->setText(waitingText);
    refresh();
}

QString StatusLine::text() const
{
    return m_done ? m_doneText : m_waitingText;
}

QString StatusLine::symbol() const
{
    return m_done ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle.dotted");
}

void StatusLine::refresh()
{
    m_doneIcon->setVisible(m_done);
    m_doneLabel->setVisible(m_done);
    m_waitingIcon->setVisible(!m_done);
    m_waitingLabel->setVisible(!m_done);
    // Runs after m_done and the texts are stored, because text() chooses by them.
    setAccessibleName(text());
}
