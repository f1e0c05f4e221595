#pragma once

// A small indeterminate progress ring in the accent colour: a quarter arc turning once a second.

#include <QWidget>

class QVariantAnimation;

class ProgressRing : public QWidget
{
    Q_OBJECT

public:
    ProgressRing(int side, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QVariantAnimation *m_turn;
    double m_angle = 0;
};
