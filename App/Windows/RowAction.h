#pragma once

#include <QAbstractButton>

// A borderless row button worn as a symbol in the accent colour and a title, faded while
// disabled.
class RowAction : public QAbstractButton
{
    Q_OBJECT

public:
    RowAction(const QString &title, const QString &symbol, QWidget *parent = nullptr);

    QString title() const { return text(); }
    const QString &symbol() const { return m_symbol; }
    void setLabel(const QString &title, const QString &symbol);

    QSize sizeHint() const override;

    static constexpr double disabledOpacity = 0.45;

protected:
    void paintEvent(QPaintEvent *event) override;
    // Return and Enter press it as Space does, like any button a keyboard user reaches.
    void keyPressEvent(QKeyEvent *event) override;

private:
    QString m_symbol;
};
