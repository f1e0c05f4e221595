#pragma once

#include <QWidget>

class MicrophoneLevel;

// The live microphone level as a row of bars that light up from the left, louder to the right.
class VoiceLabLevelMeter : public QWidget
{
    Q_OBJECT

public:
    static constexpr int barCount = 28;

    explicit VoiceLabLevelMeter(MicrophoneLevel *level, QWidget *parent = nullptr);

    // Bars lit for a level in 0…1: at least one for any sound.
    static int litBars(float level);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    MicrophoneLevel *m_level;
};
