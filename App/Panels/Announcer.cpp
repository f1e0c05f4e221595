/*
 * Speaks a text by attaching a small invisible object to one of the application's windows and
 * reporting it to the accessibility layer as renamed and shown. Each window carries at most one
 * such object, which say finds again by its name and reuses.
 */
#include "Panels/Announcer.h"

#include "Platform/AtSpi/AtSpiStatus.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QApplication>
#include <QWidget>

namespace {

constexpr int busTimeoutMs = 500;
// Serves as the lookup key in say, where a match is cast to Announcement unchecked; another direct
// child of a window with this name would break that cast.
const QString announcementName = QStringLiteral("parlo-announcement");

// Holds the latest announcement on its window; the window owns it.
class Announcement : public QObject
{
public:
    explicit Announcement(QWidget *window) : QObject(window) { setObjectName(announcementName); }
    QString text;
};

class AccessibleAnnouncement : public QAccessibleObject
{
public:
    explicit AccessibleAnnouncement(Announcement *announcement)
        : QAccessibleObject(announcement) { }

    Announcement *announcement() const { return static_cast<Announcement *>(object()); }

    QAccessibleInterface *parent() const override
    {
        // The owning window is the parent, which places the notification in that window's
        // accessible tree.
        return QAccessible::queryAccessibleInterface(announcement()->parent());
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QString text(QAccessible::Text t) const override
    {
        // Only the name carries the announcement; every other kind of text is empty.
        return t == QAccessible::Name ? announcement()->text : QString();
    }
    QAccessible::Role role() const override { return QAccessible::Notification; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.readOnly = true;
        return state;
    }
    QWindow *window() const override
    {
        auto *widget = qobject_cast<QWidget *>(announcement()->parent());
        return widget ? widget->windowHandle() : nullptr;
    }
};

} // namespace

namespace Announcer {

bool screenReaderRunning()
{
    return AtSpiStatus::screenReaderEnabled(busTimeoutMs);
}

QWidget *window()
{
    if (QWidget *active = QApplication::activeWindow())
        return active;
    const QWidgetList windows = QApplication::topLevelWidgets();
    // Visible windows come first; a hidden one is taken only when nothing is shown.
    for (QWidget *candidate : windows)
        if (candidate->isWindow() && candidate->isVisible())
            return candidate;
    for (QWidget *candidate : windows)
        if (candidate->isWindow())
            return candidate;
    return nullptr;
}

void say(const QString &text)
{
    // The order matters for cost: the bus question may block for up to busTimeoutMs, so it is
    // asked only once a window exists and accessibility is active.
    QWidget *target = window();
    if (!target || !QAccessible::isActive() || !screenReaderRunning())
        return;
    // Only this file names a child so.
    auto *announcement = static_cast<Announcement *>(
        target->findChild<QObject *>(announcementName, Qt::FindDirectChildrenOnly));
    if (!announcement)
        announcement = new Announcement(target);
    // Stored before the events go out, because the name is read from here in answer to them.
    announcement->text = text;

    // The interface belongs to Qt's accessibility cache, which drops it with its object.
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(announcement);
    if (!iface) {
        iface = new AccessibleAnnouncement(announcement);
        QAccessible::registerAccessibleInterface(iface);
    }
    QAccessibleEvent named(iface, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&named);
    // Sent on each call, so the object is reported as shown again even when it is reused with an
    // unchanged text.
    QAccessibleEvent shown(iface, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}

} // namespace Announcer
