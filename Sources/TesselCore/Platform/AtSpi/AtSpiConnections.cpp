/*
 * Holds references to applications and their desktop, and points their D-Bus connections at one
 * GLib context. A custom source attached to that context calls keepHere() each time the loop
 * prepares a turn. note() and setDesktop() feed the set it works through. release() must come
 * before destruction, because the destructor drops only the source.
 */
#include "AtSpiConnections.h"

#pragma push_macro("signals")
#undef signals
#include <atspi/atspi.h>
#pragma pop_macro("signals")

#include <utility>

namespace {

// A source that is never ready: its preparation, before each turn, moves the connections.
struct TurnSource
{
    // Must stay first: GLib allocates the whole struct but hands back a GSource pointer, which is
    // cast to TurnSource.
    GSource base;
    AtSpiConnections *connections;
};

// A timeout of -1 puts no limit on the loop's wait, and FALSE means there is nothing to dispatch.
gboolean prepareTurn(GSource *source, gint *timeout)
{
    *timeout = -1;
    reinterpret_cast<TurnSource *>(source)->connections->keepHere();
    return FALSE;
}

gboolean neverReady(GSource *)
{
    return FALSE;
}

gboolean noDispatch(GSource *, GSourceFunc, gpointer)
{
    return G_SOURCE_CONTINUE;
}

GSourceFuncs turnFuncs {prepareTurn, neverReady, noDispatch, nullptr, nullptr, nullptr};

} // namespace

AtSpiConnections::AtSpiConnections(GMainContext *context) : m_context(context)
{
    m_turns = g_source_new(&turnFuncs, sizeof(TurnSource));
    reinterpret_cast<TurnSource *>(m_turns)->connections = this;
    g_source_attach(m_turns, m_context);
}

AtSpiConnections::~AtSpiConnections()
{
    // Destroying detaches the source, so no later turn can call into this object; the unref then
    // drops the reference from g_source_new.
    g_source_destroy(m_turns);
    g_source_unref(m_turns);
}

void AtSpiConnections::note(AtspiAccessible *object)
{
    const auto *base = reinterpret_cast<AtspiObject *>(object);
    // An application already in the set is skipped, which keeps it at exactly one reference.
    if (!base || !base->app || m_applications.contains(base->app))
        return;
    m_applications.insert(static_cast<AtspiApplication *>(g_object_ref(base->app)));
}

void AtSpiConnections::setDesktop(AtspiAccessible *desktop)
{
    // The first desktop stays until release(); later ones are ignored.
    if (m_desktop || !desktop)
        return;
    m_desktop = static_cast<AtspiAccessible *>(g_object_ref(desktop));
}

void AtSpiConnections::keepHere()
{
    // Reads the children libatspi has already cached, without a call over the bus.
    if (m_desktop && m_desktop->children) {
        for (guint i = 0; i < m_desktop->children->len; ++i)
            note(static_cast<AtspiAccessible *>(m_desktop->children->pdata[i]));
    }
    for (auto each = m_applications.begin(); each != m_applications.end();) {
        AtspiApplication *app = *each;
        // A disposed application has closed its connection.
        if (!app->bus) {
            g_object_unref(app);
            each = m_applications.erase(each);
            continue;
        }
        atspi_dbus_connection_setup_with_g_main(app->bus, m_context);
        ++each;
    }
}

void AtSpiConnections::release()
{
    for (AtspiApplication *app : std::as_const(m_applications))
        g_object_unref(app);
    m_applications.clear();
    // Clearing the pointer makes a second release() harmless and lets setDesktop() take a desktop
    // again.
    if (m_desktop)
        g_object_unref(std::exchange(m_desktop, nullptr));
}
