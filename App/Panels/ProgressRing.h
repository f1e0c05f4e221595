#pragma once

// A small indeterminate progress ring in the accent colour: a quarter arc turning once a second,
// redrawn twenty times a second while it is visible (recognition runs meanwhile, so the main
// thread draws no more than that).

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

class ProgressRing : public QWidget
{
    Q_OBJECT

public:
    ProgressRing(int side, QWidget *parent = nullptr);

    static constexpr int frameMs = 50;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QTimer m_tick;
    QElapsedTimer m_since;
};
