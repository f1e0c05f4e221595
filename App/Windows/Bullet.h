#pragma once

#include <QString>
#include <QWidget>

class QLabel;

// One line of a list: a symbol in the accent colour, then a text that wraps.
class Bullet : public QWidget
{
    Q_OBJECT

public:
    Bullet(const QString &symbol, const QString &text, QWidget *parent = nullptr);

private:
    QLabel *m_text;
};
