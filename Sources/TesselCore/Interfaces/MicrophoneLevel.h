#pragma once

// The live microphone level the bar, the card and the voice lab draw: 0 at rest, 1 at full
// scale. Every assignment is announced, even of the same value. Main thread only.

#include <QObject>

class MicrophoneLevel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(float value READ value WRITE setValue NOTIFY valueChanged)

public:
    explicit MicrophoneLevel(QObject *parent = nullptr) : QObject(parent) { }

    float value() const { return m_value; }
    void setValue(float value)
    {
        m_value = value;
        emit valueChanged(value);
    }

signals:
    void valueChanged(float value);

private:
    float m_value = 0;
};
