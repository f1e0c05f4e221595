#pragma once

// A virtual clock for Qt's animations: while one exists, every QPropertyAnimation and
// QVariantAnimation of the process moves only when `advance` is called.

#include <QAnimationDriver>
#include <QCoreApplication>
#include <QVariantAnimation>
#include <algorithm>

class AnimationClock : public QAnimationDriver
{
public:
    AnimationClock()
    {
        install();
        // Qt stops its animation timer whenever no animation runs (or only pauses do) and then
        // mixes in wall-clock time when the next one starts; an endless animation keeps it on
        // the virtual time.
        m_keepAlive.setStartValue(0);
        m_keepAlive.setEndValue(1);
        m_keepAlive.setDuration(1000);
        m_keepAlive.setLoopCount(-1);
        m_keepAlive.start();
        QCoreApplication::sendPostedEvents();
    }
    ~AnimationClock() override
    {
        m_keepAlive.stop();
        uninstall();
    }

    qint64 elapsed() const override { return m_ms; }

    // Moves time on in frames of at most 10 ms. Queued starts of new animations run first.
    void advance(int ms)
    {
        QCoreApplication::sendPostedEvents();
        while (ms > 0) {
            const int step = std::min(ms, 10);
            m_ms += step;
            ms -= step;
            QAnimationDriver::advance();
            QCoreApplication::sendPostedEvents();
        }
    }

private:
    qint64 m_ms = 0;
    QVariantAnimation m_keepAlive;
};
