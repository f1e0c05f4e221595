#pragma once

#include <QPushButton>

// A flat button of the main window's sidebar: its symbol centred in a column of fixed width and
// its text after it, as the sidebar's rows draw theirs (so every label starts at one edge), in
// the window's text colour of the current appearance, and a focus ring for the keyboard. Drawn
// by itself rather than by a style sheet, whose colours would stay those of the moment it was
// polished.
class SidebarLink : public QPushButton
{
    Q_OBJECT

public:
    static constexpr int padding = 12;
    static constexpr int symbolColumn = 24; // the symbol's column, after the padding
    static constexpr int symbolGap = 8; // between the column and the text
    static constexpr int rowHeight = 32;

    explicit SidebarLink(QWidget *parent = nullptr);

    void setSymbol(const QString &glyph);
    const QString &symbol() const { return m_symbol; }

    // Draws a sidebar row's symbol and text in `area`, the layout every row shares.
    static void drawRow(QPainter &painter, const QRect &area, const QString &glyph,
                        const QString &text);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
};
