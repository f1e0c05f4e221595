#pragma once

// A screen reader's ear on the headless desktop's accessibility bus: a connection of its own that
// asks the registry for some events (AT-SPI names such as "focus:" or
// "object:state-changed:focused") and records, in order, each that any application sends.
// Applications send an event only once the registry has told them someone listens, which takes
// a moment: `heard` waits for a first one.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <functional>

class AccessibleEvents : public QObject
{
    Q_OBJECT

public:
    struct Event
    {
        QString interface; // "Focus", "Object", "Window" (org.a11y.atspi.Event.…)
        QString member; // "Focus", "StateChanged", "Activate", …
        QString detail; // "focused", "showing", …; empty for none
        int detail1 = 0; // 1 when a state is set, 0 when cleared
        QString sender; // the application's name on the bus
        QString path; // the object the event is about
    };

    explicit AccessibleEvents(const QStringList &events);
    ~AccessibleEvents() override;
    AccessibleEvents(const AccessibleEvents &) = delete;
    AccessibleEvents &operator=(const AccessibleEvents &) = delete;

    // Repeats `cause` until an event that `wanted` accepts has arrived (at most 10 s); then
    // forgets every event heard so far.
    bool heard(const std::function<void()> &cause,
               const std::function<bool(const Event &)> &wanted);
    // Waits until every event this process has sent so far has arrived: it sends one more, a
    // change of `marker`'s name, and waits for that (one sender's signals keep their order on
    // the bus), which it then forgets. Needs "object:property-change:accessible-name" among the
    // events listened to.
    void drain(QObject *marker);

    QList<Event> events;

private slots:
    void received(const QDBusMessage &message);

private:
    QDBusConnection m_bus;
};
