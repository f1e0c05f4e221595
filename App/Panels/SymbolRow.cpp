/*
 * Lays out a symbol and a wrapping label side by side. The constructor picks the icon, either a
 * small widget that paints a microphone or a label holding a glyph, and both are sized from the
 * row's font so they match the text. The label takes all the width left over.
 */
#include "Panels/SymbolRow.h"

#include "Panels/PanelLabel.h"
#include "Style/Symbols.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace {

// A microphone: a filled capsule in a cradle on a short stand, one line of text high.
class MicrophoneSymbol : public QWidget
{
public:
    MicrophoneSymbol(const QFont &font, const QColor &colour, QWidget *parent)
        : QWidget(parent), m_colour(colour)
    {
        // The line height sets the size: a font 20 high gives a widget of 15 by 20.
        const int side = QFontMetrics(font).height();
        setFixedSize(side * 3 / 4, side);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const double w = width(), h = height();
        const QRectF head(w * 0.3, h * 0.12, w * 0.4, h * 0.5);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_colour);
        // A radius of half the width rounds both ends fully, which makes the capsule.
        painter.drawRoundedRect(head, head.width() / 2, head.width() / 2);
        QPen pen(m_colour, std::max(1.2, w * 0.09), Qt::SolidLine, Qt::RoundCap);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        const QRectF cradle(w * 0.18, h * 0.22, w * 0.64, h * 0.52);
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock, so
        // this draws the lower half of the ellipse.
        painter.drawArc(cradle, 180 * 16, 180 * 16);
        // Starts where the cradle ends: 0.22 + 0.52 = 0.74 of the height.
        painter.drawLine(QPointF(w / 2, h * 0.74), QPointF(w / 2, h * 0.88));
        painter.drawLine(QPointF(w * 0.34, h * 0.88), QPointF(w * 0.66, h * 0.88));
    }

private:
    QColor m_colour;
};

} // namespace

SymbolRow::SymbolRow(const QString &symbol, const QString &text, const QFont &font,
                     const QColor &textColour, const QColor &symbolColour, QWidget *parent,
                     int spacing)
    : QWidget(parent), m_symbol(symbol), m_label(new PanelLabel(text, font, textColour, this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    QWidget *icon;
    if (symbol == u"mic.fill") {
        icon = new MicrophoneSymbol(font, symbolColour, this);
    } else {
        auto *glyph = new PanelLabel(Symbols::glyph(symbol), font, symbolColour, this);
        glyph->setWordWrap(false);
        glyph->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // Names QLabel's sizeHint() explicitly, so that an override in PanelLabel would not decide
        // the glyph's size.
        glyph->setFixedSize(glyph->QLabel::sizeHint());
        icon = glyph;
    }
    icon->setAccessibleName(QString());
    layout->addWidget(icon, 0, Qt::AlignTop);
    layout->addWidget(m_label, 1);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}
