#pragma once

// A symbol followed by a text on the floating cards: the symbol sits on the text's first line
// and the text wraps beside it to its full height. "mic.fill" is drawn; other symbols are the
// glyphs of Symbols. Only the text is read by screen readers.

#include <QColor>
#include <QFont>
#include <QWidget>

class PanelLabel;

class SymbolRow : public QWidget
{
    Q_OBJECT

public:
    SymbolRow(const QString &symbol, const QString &text, const QFont &font,
              const QColor &textColour, const QColor &symbolColour, QWidget *parent = nullptr,
              int spacing = 6);

    const QString &symbol() const { return m_symbol; }
    PanelLabel *label() const { return m_label; }

private:
    QString m_symbol;
    PanelLabel *m_label;
};
