/*
 * Supplies the pieces that pages are assembled from: plain labels, a painted card, a scrolling
 * page and the two parts of a warning card. The card looks up its colours at each paint, so it
 * follows a change of palette. The page nests its column in an outer widget inside the scroll
 * area. For a warning, warningRow comes first, because warningSentence adds to the row it returns.
 */
#include "Windows/MainWindowLayout.h"

#include "Style/ColoredLabel.h"
#include "Style/ParloStyle.h"
#include "Style/Symbols.h"
#include "Style/TextStyles.h"

#include "Windows/WheelGuard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>

namespace MainWindowLayout {

QLabel *label(const QString &text, const QFont &font, QWidget *parent)
{
    auto *label = new QLabel(parent);
    // Set before the text, so that Qt's automatic detection of rich text never applies to it.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    return label;
}

} // namespace MainWindowLayout

CardFrame::CardFrame(QWidget *parent, qreal radius, Border border)
    : QFrame(parent), m_radius(radius), m_border(border)
{
    setAttribute(Qt::WA_StyledBackground, false);
}

// A call without a width goes back to 1 point, so leaving a thicker accent edge needs only the new
// border kind.
void CardFrame::setBorder(Border border, qreal width)
{
    if (m_border == border && m_width == width)
        return;
    m_border = border;
    m_width = width;
    update();
}

void CardFrame::setCapsule(bool capsule)
{
    m_capsule = capsule;
    update();
}

void CardFrame::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor line;
    switch (m_border) {
    case Border::separator:
        line = palette().color(QPalette::Mid);
        break;
    case Border::warning:
        line = AppColors::warningText().resolved(this);
        line.setAlphaF(0.5);
        break;
    case Border::error:
        line = AppColors::errorText().resolved(this);
        line.setAlphaF(0.5);
        break;
    case Border::accent:
        // The focus edge: as a focus ring, 3:1 against the field inside and the window outside.
        line = ParloStyle::focusRingAmong(
            palette(), {palette().color(QPalette::Base), palette().color(QPalette::Window)});
        break;
    }
    // The border lies inside the shape.
    const qreal inset = m_width / 2;
    // The pen is centred on the path, so half its width is taken off each side: a 2-point line on
    // a path inset by 1 covers the outer 2 points.
    const QRectF shape = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    // The radius shrinks by the same inset to keep the outer corner at m_radius. With radius 20
    // and a 1-point line, a capsule 30 high gets 14.5, fully round ends; one 80 high stops at
    // 19.5.
    const qreal radius
        = m_capsule ? std::min(shape.height() / 2, m_radius - inset) : m_radius - inset;
    QPainterPath path;
    path.addRoundedRect(shape, radius, radius);
    painter.fillPath(path, palette().color(QPalette::Base));
    painter.setPen(QPen(line, m_width));
    painter.drawPath(path);
}

MainWindowPage::MainWindowPage(const QString &title, int spacing, QWidget *parent)
    : QScrollArea(parent), m_content(new QWidget(this)), m_column(nullptr), m_title(nullptr)
{
    setFrameShape(QFrame::NoFrame);
    // The outer widget follows the viewport's width, which lets the column reflow.
    setWidgetResizable(true);
    // The column reflows down to its least width; a window narrower still scrolls sideways.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Pages of text are read by scrolling from the keyboard: the area keeps its Tab stop, named
    // after the page.
    setAccessibleName(title);

    // The column keeps to the leading edge; the space right of it stays empty.
    auto *outer = new QWidget(this);
    auto *row = new QHBoxLayout(outer);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_content->setMaximumWidth(maximumColumnWidth);
    // The column takes the width first, and the stretch gets only what is left beyond the maximum:
    // of 1000 points, 760 go to the column and 240 stay empty.
    row->addWidget(m_content, 1, Qt::AlignTop);
    row->addStretch(0);
    m_column = new QVBoxLayout(m_content);
    m_column->setContentsMargins(padding, padding, padding, padding);
    m_column->setSpacing(spacing);
    m_title = MainWindowLayout::label(title, TextStyles::font(TextStyle::pageTitle, QFont::Bold),
                                      m_content);
    m_column->addWidget(m_title);
    setWidget(outer);
    guardWheel(this);
}

// The row becomes the card's own layout, so the card must not have one yet.
QHBoxLayout *warningRow(CardFrame *card)
{
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(12);
    auto *symbol
        = new ColoredLabel(AppColors::warningText(),
                           Symbols::glyph(QStringLiteral("exclamationmark.triangle.fill")), card);
    symbol->setFont(TextStyles::font(TextStyle::title3));
    symbol->setAccessibleName({});
    row->addWidget(symbol, 0, Qt::AlignTop);
    return row;
}

ColoredLabel *warningSentence(CardFrame *card, QHBoxLayout *row)
{
    // Starts empty; the caller sets the words through the returned label.
    auto *sentence = new ColoredLabel(AppColors::secondaryText(), {}, card);
    sentence->setTextFormat(Qt::PlainText);
    sentence->setWordWrap(true);
    sentence->setFont(TextStyles::font(TextStyle::body));
    sentence->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The stretch gives the sentence all the width the sign leaves, and it wraps within that.
    row->addWidget(sentence, 1, Qt::AlignVCenter);
    return sentence;
}
