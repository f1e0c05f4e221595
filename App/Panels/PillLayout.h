#pragma once

#include <QObject>

// How far the bar's centre lies right of its panel's centre (negative: left), in pixels. The
// controller sets it when it moves the panel; the view shifts the bar by it, kept inside the
// panel.
class PillLayout : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    double offset() const { return m_offset; }
    void setOffset(double offset)
    {
        if (offset == m_offset)
            return;
        m_offset = offset;
        emit offsetChanged(offset);
    }

signals:
    void offsetChanged(double offset);

private:
    double m_offset = 0;
};
