#pragma once

// Pointer movement anywhere on the X display, which Qt reports only over our own windows: XInput 2
// raw motion on the root window, selected only while watching, read on the main thread from our
// own display connection. Also tells when the current workspace changes (_NET_CURRENT_DESKTOP on
// the root window). Main thread only.

#include <QObject>
#include <memory>

class X11PointerWatch : public QObject
{
    Q_OBJECT

public:
    // Nothing without an X11 display with XInput 2.
    static std::unique_ptr<X11PointerWatch> open();
    ~X11PointerWatch() override;

    // Raw motion is read only while watching; the workspace is watched always.
    void setWatching(bool watching);

signals:
    // The pointer moved; once per batch of motion events read together.
    void moved();
    void desktopChanged();

private:
    X11PointerWatch();
    void readPending();

    struct Connection;
    std::unique_ptr<Connection> m;
    bool m_watching = false;
};
