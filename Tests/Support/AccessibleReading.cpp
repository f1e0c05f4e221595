/*
 * Reads other applications through libatspi, with the library's calls handed to the one AT-SPI
 * thread. `focusedText` is a single question and answer. `Announcements` instead switches the
 * screen reader flag on and leaves a listener running, whose callback fills a shared list that
 * `heard` copies under a mutex. Its destructor removes the listener before it switches the flag
 * off.
 */
#include "AccessibleReading.h"

#include "Platform/AtSpi/AtSpiThread.h"
#include "Platform/AtSpiFieldReader.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusVariant>
#include <mutex>

// GLib names a member "signals", which Qt defines as a keyword.
#undef signals
#include <atspi/atspi.h>

namespace AccessibleReading {

void onAtSpiThread(const std::function<void()> &work)
{
    AtSpiThread::instance().call(work);
}

std::optional<QString> focusedText(qint64 pid)
{
    // No focus, an element without text and a failed read all end as nullopt; a field read
    // successfully but empty gives an empty string.
    return AtSpiThread::instance().call([pid]() -> std::optional<QString> {
        AtSpiThread &atspi = AtSpiThread::instance();
        atspi.setTimeout(2.0);
        const auto focus = atspi.focusedElement(pid);
        if (!focus || !focus->hasText())
            return std::nullopt;
        const EditFieldReader::FieldText whole = AtSpiFieldReader::wholeText(*focus);
        if (whole.outcome != EditFieldReader::FieldText::Outcome::read)
            return std::nullopt;
        return whole.text;
    });
}

// The AT-SPI thread appends to `names` while a test reads it from its own thread, so both sides
// take the mutex.
struct Announcements::State
{
    mutable std::mutex mutex;
    QStringList names;
    AtspiEventListener *listener = nullptr; // AT-SPI thread only
};

namespace {

bool setScreenReader(bool on)
{
    QDBusInterface bus(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                       QStringLiteral("org.freedesktop.DBus.Properties"),
                       QDBusConnection::sessionBus());
    bus.setTimeout(2000);
    // The property interface's Set takes a variant, hence the QDBusVariant; a bare bool would go
    // out with a different signature. Only a proper reply counts as success.
    return bus.isValid()
        && bus.call(QStringLiteral("Set"), QStringLiteral("org.a11y.Status"),
                    QStringLiteral("ScreenReaderEnabled"), QVariant::fromValue(QDBusVariant(on)))
               .type()
        == QDBusMessage::ReplyMessage;
}

// On the AT-SPI thread: a notification shown, or renamed, is one announcement.
void received(AtspiEvent *event, void *data)
{
    auto *state = static_cast<Announcements::State *>(data);
    if (!event->source
        || atspi_accessible_get_role(event->source, nullptr) != ATSPI_ROLE_NOTIFICATION)
        return;
    // The name is fetched before the lock is taken, so a slow application does not block `heard`.
    // The string belongs to the caller and is freed here.
    gchar *name = atspi_accessible_get_name(event->source, nullptr);
    if (!name)
        return;
    const std::lock_guard lock(state->mutex);
    state->names.append(QString::fromUtf8(name));
    g_free(name);
}

} // namespace

Announcements::Announcements() : m(std::make_shared<State>())
{
    setScreenReader(true);
    State *state = m.get();
    // The listener gets a bare pointer to the state. That holds because the destructor waits for
    // the deregistration before it lets the state go.
    AtSpiThread::instance().call([state] {
        state->listener = atspi_event_listener_new(received, state, nullptr);
        for (const char *kind :
             {"object:state-changed:showing", "object:property-change:accessible-name"})
            atspi_event_listener_register(state->listener, kind, nullptr);
    });
}

Announcements::~Announcements()
{
    State *state = m.get();
    AtSpiThread::instance().call([state] {
        if (!state->listener)
            return;
        // These kinds must match the ones registered in the constructor; a kind added there has to
        // be added here.
        for (const char *kind :
             {"object:state-changed:showing", "object:property-change:accessible-name"})
            atspi_event_listener_deregister(state->listener, kind, nullptr);
        g_object_unref(state->listener);
        state->listener = nullptr;
    });
    setScreenReader(false);
}

bool Announcements::listening() const
{
    return m->listener != nullptr;
}

QStringList Announcements::heard() const
{
    const std::lock_guard lock(m->mutex);
    return m->names;
}

} // namespace AccessibleReading
