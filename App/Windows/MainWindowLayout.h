#pragma once

#include "Style/AppColors.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QScrollArea>

class ColoredLabel;
class QLabel;
class QVBoxLayout;

// What the pages of the main window share: the scrolling column with its title, the card
// frame and plain-text labels.
namespace MainWindowLayout {

// A plain-text label (stored and outside text is never read as markup).
QLabel *label(const QString &text, const QFont &font, QWidget *parent);

} // namespace MainWindowLayout

// A rounded card: the control background inside a 1-point border in the separator colour, an
// AppColors member at half opacity, or the accent colour at a given width.
class CardFrame : public QFrame
{
    Q_OBJECT

public:
    enum class Border { separator, warning, error, accent };

    explicit CardFrame(QWidget *parent = nullptr, qreal radius = 10,
                       Border border = Border::separator);

    Border border() const { return m_border; }
    void setBorder(Border border, qreal width = 1);
    // A capsule: the radius follows the height, up to the card's radius (a card of more than
    // one line keeps that radius at its corners).
    void setCapsule(bool capsule);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal m_radius;
    Border m_border;
    qreal m_width = 1;
    bool m_capsule = false;
};

// A warning card's row: the warning sign at its top left, then what the card adds.
QHBoxLayout *warningRow(CardFrame *card);
// A warning card's sentence, as it was written (it may name files, never markup): wrapped, in
// the body font, selectable, added to `row`.
ColoredLabel *warningSentence(CardFrame *card, QHBoxLayout *row);

// A page of the main window: a vertical scroll view holding one leading-aligned column at most
// 760 points wide, padded by 28 points, its title first in the system font at 28 points bold.
class MainWindowPage : public QScrollArea
{
    Q_OBJECT

public:
    MainWindowPage(const QString &title, int spacing, QWidget *parent = nullptr);

    // Items span the column's width unless added with a leading alignment; the page adds a
    // stretch after its last item.
    QVBoxLayout *column() const { return m_column; }
    QWidget *content() const { return m_content; }
    QLabel *title() const { return m_title; }

    static constexpr int maximumColumnWidth = 760;
    static constexpr int padding = 28;

private:
    QWidget *m_content;
    QVBoxLayout *m_column;
    QLabel *m_title;
};
