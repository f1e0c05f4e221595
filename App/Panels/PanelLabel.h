#pragma once

// A text of the floating cards: always plain text (outside text is never read as markup), in
// one of the fixed panel colours, wrapped to the width offered. With a line limit the text is
// cut after that many lines and its last line ends in "…"; without one it takes its full height.

#include <QColor>
#include <QLabel>

class PanelLabel : public QLabel
{
    Q_OBJECT

public:
    PanelLabel(const QString &text, const QFont &font, const QColor &colour,
               QWidget *parent = nullptr);

    // Replaces the whole text (QLabel::setText sets only what is shown).
    void setFullText(const QString &text);
    void setMaximumLines(int lines); // 0: no limit
    int maximumLines() const { return m_maxLines; }
    void setSelectable(bool selectable);
    // The whole text, before any cut.
    const QString &fullText() const { return m_full; }
    // The text as shown at a width.
    QString shownText(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void refit();

    QString m_full;
    int m_maxLines = 0;
};
