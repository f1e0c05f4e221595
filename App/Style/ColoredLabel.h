#pragma once

#include "Style/AppColors.h"

#include <QLabel>

// A plain-text label whose text colour is an AppColors member, resolved each time it is drawn.
class ColoredLabel : public QLabel
{
    Q_OBJECT

public:
    ColoredLabel(const DynamicColor &color, const QString &text = {}, QWidget *parent = nullptr);

    const DynamicColor &color() const { return *m_color; }
    void setColor(const DynamicColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    const DynamicColor *m_color;
};
