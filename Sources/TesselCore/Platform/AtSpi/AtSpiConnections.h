#pragma once

// Keeps the connections libatspi opens to applications on the AT-SPI thread. libatspi opens a
// private connection to each application that offers one and hands it to the process's default
// GLib context, whatever context it was told to use; the Qt main thread runs that context, and
// would read and dispatch the connection (replies to libatspi's own background calls, which
// change its caches and its list of hung applications) while the AT-SPI thread calls through
// it. libatspi is not thread-safe: that ends in a crash in libdbus or libatspi. So every
// application's connection is moved to the AT-SPI thread's context before each turn of its
// loop, before anything else runs there. AtSpiMainContext already sends each connection set up
// on the AT-SPI thread there as it is set up; this stays as the guard for any it did not reach.
// On the AT-SPI thread only.

#include <QSet>

struct _AtspiAccessible;
struct _AtspiApplication;
struct _GMainContext;
struct _GSource;

class AtSpiConnections
{
public:
    // Moves the connections before each turn of `context`'s loop from now on.
    explicit AtSpiConnections(_GMainContext *context);
    ~AtSpiConnections();
    AtSpiConnections(const AtSpiConnections &) = delete;
    AtSpiConnections &operator=(const AtSpiConnections &) = delete;

    // The application of `object` is kept from now on.
    void note(_AtspiAccessible *object);
    // The applications on this desktop are kept too (a new reference is taken).
    void setDesktop(_AtspiAccessible *desktop);
    // Moves the connection of every application kept to the context now.
    void keepHere();
    // Lets go of the applications and the desktop; before the thread ends.
    void release();

private:
    _GMainContext *m_context;
    _GSource *m_turns = nullptr;
    _AtspiAccessible *m_desktop = nullptr;
    QSet<_AtspiApplication *> m_applications; // each holds a reference
};
