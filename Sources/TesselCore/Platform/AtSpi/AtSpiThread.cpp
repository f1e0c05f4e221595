#include "AtSpiThread.h"

#include "AtSpiNode.h"
#include "AtSpiStatus.h"

#include <QCoreApplication>
#include <QHash>
#include <QRect>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#pragma push_macro("signals")
#undef signals
#include <atspi/atspi.h>
#pragma pop_macro("signals")

namespace {

// The focus search visits at most this many elements of an application.
constexpr int focusSearchBudget = 400;
// Children read from one element during the focus search.
constexpr int focusSearchChildren = 200;

QString busNameOf(AtspiAccessible *object)
{
    const auto *base = reinterpret_cast<AtspiObject *>(object);
    return base->app && base->app->bus_name ? QString::fromUtf8(base->app->bus_name) : QString();
}

std::optional<qint64> pidOf(AtspiAccessible *object)
{
    GError *error = nullptr;
    const guint pid = atspi_accessible_get_process_id(object, &error);
    if (error) {
        g_error_free(error);
        return std::nullopt;
    }
    return qint64(pid);
}

} // namespace

struct AtSpiThread::State
{
    GMainContext *context = g_main_context_new();
    GMainLoop *loop = g_main_loop_new(context, FALSE);
    std::thread thread;
    std::thread::id threadId;
    bool connected = false;

    // Thread-only from here on.
    AtspiEventListener *focusListener = nullptr;
    AtspiAccessible *lastFocus = nullptr;
    QHash<QString, qint64> pidOfBus; // bus name of an application → its process

    void setLastFocus(AtspiAccessible *object)
    {
        if (lastFocus)
            g_object_unref(lastFocus);
        lastFocus = object ? static_cast<AtspiAccessible *>(g_object_ref(object)) : nullptr;
    }

    std::optional<qint64> processOfObject(AtspiAccessible *object)
    {
        const QString bus = busNameOf(object);
        if (!bus.isEmpty()) {
            const auto known = pidOfBus.constFind(bus);
            if (known != pidOfBus.constEnd())
                return *known;
        }
        const std::optional<qint64> pid = pidOf(object);
        if (pid && !bus.isEmpty())
            pidOfBus.insert(bus, *pid);
        return pid;
    }

    static void onFocusEvent(AtspiEvent *event, void *data)
    {
        auto *state = static_cast<State *>(data);
        if (event->source && event->detail1 == 1)
            state->setLastFocus(event->source);
        g_boxed_free(ATSPI_TYPE_EVENT, event);
    }
};

namespace {

gboolean runPosted(gpointer data)
{
    (*static_cast<std::function<void()> *>(data))();
    return G_SOURCE_REMOVE;
}

void deletePosted(gpointer data)
{
    delete static_cast<std::function<void()> *>(data);
}

} // namespace

AtSpiThread &AtSpiThread::instance()
{
    static AtSpiThread thread;
    return thread;
}

AtSpiThread::AtSpiThread() : m(std::make_unique<State>())
{
    std::mutex mutex;
    std::condition_variable started;
    bool ready = false;
    m->thread = std::thread([this, &mutex, &started, &ready] {
        g_main_context_push_thread_default(m->context);
        // libatspi sets its bus up on the default context; move it to ours at once so that
        // nothing of it is ever dispatched on another thread.
        const int status = atspi_init();
        m->connected = (status == 0 || status == 1) && atspi_get_a11y_bus() != nullptr;
        atspi_set_main_context(m->context);
        if (m->connected) {
            m->focusListener = atspi_event_listener_new(State::onFocusEvent, m.get(), nullptr);
            GError *error = nullptr;
            atspi_event_listener_register(m->focusListener, "object:state-changed:focused", &error);
            if (error)
                g_error_free(error);
        }
        {
            std::lock_guard lock(mutex);
            m->threadId = std::this_thread::get_id();
            ready = true;
        }
        started.notify_all();
        g_main_loop_run(m->loop);
        m->setLastFocus(nullptr);
        if (m->focusListener) {
            atspi_event_listener_deregister(m->focusListener, "object:state-changed:focused",
                                            nullptr);
            g_object_unref(m->focusListener);
        }
        g_main_context_pop_thread_default(m->context);
    });
    std::unique_lock lock(mutex);
    started.wait(lock, [&ready] { return ready; });
    requestAccessibility();
}

AtSpiThread::~AtSpiThread()
{
    post([this] { g_main_loop_quit(m->loop); });
    m->thread.join();
    g_main_loop_unref(m->loop);
    g_main_context_unref(m->context);
}

void AtSpiThread::post(std::function<void()> work)
{
    g_main_context_invoke_full(m->context, G_PRIORITY_DEFAULT, runPosted,
                               new std::function<void()>(std::move(work)), deletePosted);
}

bool AtSpiThread::isCurrent() const
{
    return std::this_thread::get_id() == m->threadId;
}

bool AtSpiThread::connected() const
{
    return m->connected;
}

void AtSpiThread::setTimeout(double seconds)
{
    Q_ASSERT(isCurrent());
    const int milliseconds = std::isfinite(seconds) ? int(std::lround(seconds * 1000)) : 150;
    atspi_set_timeout(std::max(1, milliseconds), -1);
}

std::unique_ptr<AccessibleNode> AtSpiThread::application(qint64 pid)
{
    Q_ASSERT(isCurrent());
    if (!m->connected || pid <= 0)
        return nullptr;
    AtspiAccessible *desktop = atspi_get_desktop(0);
    if (!desktop)
        return nullptr;
    std::unique_ptr<AccessibleNode> found;
    GError *error = nullptr;
    const gint count = atspi_accessible_get_child_count(desktop, &error);
    if (error)
        g_error_free(error);
    for (gint i = 0; i < count && !found; ++i) {
        GError *childError = nullptr;
        AtspiAccessible *app = atspi_accessible_get_child_at_index(desktop, i, &childError);
        if (childError)
            g_error_free(childError);
        if (!app)
            continue;
        if (m->processOfObject(app) == pid)
            found = std::make_unique<AtSpiNode>(app);
        g_object_unref(app);
    }
    g_object_unref(desktop);
    return found;
}

namespace {

// Parents walked from an element up to its window.
constexpr int windowSearchDepth = 64;

// The place of the whole desktop, when the registry tells it.
std::optional<QRect> desktopPlace()
{
    AtspiAccessible *desktop = atspi_get_desktop(0);
    if (!desktop)
        return std::nullopt;
    std::optional<QRect> place = AtSpiNode(desktop).extents();
    g_object_unref(desktop);
    if (place && !place->isValid())
        return std::nullopt;
    return place;
}

// A window the user can be typing in: active, showing, and on the desktop. A window placed
// wholly off every screen (such as a hidden renderer's) never is.
bool isWorkingWindow(const AtSpiNode &window, const std::optional<QRect> &desktop)
{
    if (!window.isActive() || !window.isShowing())
        return false;
    const std::optional<QRect> place = window.extents();
    if (!place || !place->isValid())
        return true; // no place known: the states decide
    return place->intersects(desktop.value_or(QRect(0, 0, 1 << 24, 1 << 24)));
}

// The window (a child of its application) holding `object`; none when the walk fails.
std::unique_ptr<AtSpiNode> windowOf(AtspiAccessible *object)
{
    AtspiAccessible *node = static_cast<AtspiAccessible *>(g_object_ref(object));
    for (int depth = 0; node && depth < windowSearchDepth; ++depth) {
        GError *error = nullptr;
        AtspiAccessible *parent = atspi_accessible_get_parent(node, &error);
        if (error)
            g_error_free(error);
        if (!parent)
            break;
        GError *roleError = nullptr;
        const AtspiRole role = atspi_accessible_get_role(parent, &roleError);
        if (roleError)
            g_error_free(roleError);
        if (role == ATSPI_ROLE_APPLICATION) {
            g_object_unref(parent);
            auto window = std::make_unique<AtSpiNode>(node);
            g_object_unref(node);
            return window;
        }
        g_object_unref(node);
        node = parent;
    }
    if (node)
        g_object_unref(node);
    return nullptr;
}

// Breadth first from `root` (its showing part only) for an element with the focused state,
// `budget` elements at most. A focused web document stands for its page only while nothing
// inside it has the focus: a browser marks the document of each frame as focused, and the
// field the keys go to lies within.
std::unique_ptr<AccessibleNode> searchFocus(std::unique_ptr<AccessibleNode> root, int &budget,
                                            bool insideDocument = false)
{
    std::deque<std::unique_ptr<AccessibleNode>> queue;
    queue.push_back(std::move(root));
    while (!queue.empty() && budget-- > 0) {
        std::unique_ptr<AccessibleNode> node = std::move(queue.front());
        queue.pop_front();
        const auto &real = static_cast<const AtSpiNode &>(*node);
        const bool document = real.role() == AccessibleRole::documentWeb;
        if (real.isFocused() && !(insideDocument && document)) {
            if (!document || insideDocument)
                return node;
            std::unique_ptr<AccessibleNode> within
                = searchFocus(std::make_unique<AtSpiNode>(real.object()), budget, true);
            return within ? std::move(within) : std::move(node);
        }
        if (!real.isShowing())
            continue;
        for (auto &child : node->children(focusSearchChildren))
            queue.push_back(std::move(child));
    }
    return nullptr;
}

// The focused element of `window` in one question, where the application answers searches
// itself (the Collection interface): the last focused one in document order that is no web
// document (the field inside a focused page), else the first. Nothing found or no such interface:
// null, and the window is searched element by element.
std::unique_ptr<AccessibleNode> collectFocus(AtspiAccessible *window)
{
    AtspiCollection *collection = atspi_accessible_get_collection_iface(window);
    if (!collection)
        return nullptr;
    GArray *wanted = g_array_new(FALSE, FALSE, sizeof(AtspiStateType));
    const AtspiStateType focused = ATSPI_STATE_FOCUSED;
    g_array_append_val(wanted, focused);
    AtspiStateSet *states = atspi_state_set_new(wanted);
    g_array_free(wanted, TRUE);
    AtspiMatchRule *rule = atspi_match_rule_new(
        states, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_NONE, nullptr,
        ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE, FALSE);
    g_object_unref(states);
    GError *error = nullptr;
    GArray *matches = atspi_collection_get_matches(
        collection, rule, ATSPI_Collection_SORT_ORDER_CANONICAL, focusSearchChildren, TRUE, &error);
    g_object_unref(rule);
    g_object_unref(collection);
    if (error)
        g_error_free(error);
    if (!matches)
        return nullptr;
    std::unique_ptr<AccessibleNode> first;
    std::unique_ptr<AccessibleNode> field;
    for (guint i = 0; i < matches->len; ++i) {
        AtspiAccessible *match = g_array_index(matches, AtspiAccessible *, i);
        if (!match)
            continue;
        auto node = std::make_unique<AtSpiNode>(match);
        // Asked afresh: an answer from the application's own cache may be stale.
        if (node->isFocused()) {
            if (node->role() != AccessibleRole::documentWeb)
                field = std::move(node);
            else if (!first)
                first = std::move(node);
        }
        g_object_unref(match);
    }
    g_array_free(matches, TRUE);
    return field ? std::move(field) : std::move(first);
}

} // namespace

std::unique_ptr<AccessibleNode> AtSpiThread::focusedElement(qint64 pid)
{
    Q_ASSERT(isCurrent());
    const std::optional<QRect> desktop = desktopPlace();
    // The element a focus event named, while it keeps the focus inside the window the user
    // works in.
    if (m->lastFocus && m->processOfObject(m->lastFocus) == pid) {
        auto node = std::make_unique<AtSpiNode>(m->lastFocus);
        const std::unique_ptr<AtSpiNode> window
            = node->isFocused() ? windowOf(m->lastFocus) : nullptr;
        if (window && isWorkingWindow(*window, desktop)
            && node->role() != AccessibleRole::documentWeb)
            return node;
    }
    const std::unique_ptr<AccessibleNode> app = application(pid);
    if (!app)
        return nullptr;
    // Only the active window on screen is searched: the focused state of an element in another
    // window (an inactive one, a bar of its own, a hidden view) says nothing of where the keys
    // go.
    int budget = focusSearchBudget;
    for (auto &window : app->children(focusSearchChildren)) {
        const auto &real = static_cast<const AtSpiNode &>(*window);
        if (!isWorkingWindow(real, desktop))
            continue;
        std::unique_ptr<AccessibleNode> found = collectFocus(real.object());
        if (!found)
            found = searchFocus(std::move(window), budget);
        if (found) {
            m->setLastFocus(static_cast<const AtSpiNode &>(*found).object());
            return found;
        }
    }
    return nullptr;
}

std::unique_ptr<AccessibleNode> AtSpiThread::activeWindow(qint64 pid)
{
    Q_ASSERT(isCurrent());
    const std::unique_ptr<AccessibleNode> app = application(pid);
    if (!app)
        return nullptr;
    std::unique_ptr<AccessibleNode> showing;
    for (auto &window : app->children(focusSearchChildren)) {
        const auto &real = static_cast<const AtSpiNode &>(*window);
        if (real.isActive())
            return std::move(window);
        if (!showing && real.isShowing())
            showing = std::move(window);
    }
    return showing;
}

std::unique_ptr<AccessibleNode> AtSpiThread::lastFocusedElement()
{
    Q_ASSERT(isCurrent());
    if (!m->lastFocus)
        return nullptr;
    auto node = std::make_unique<AtSpiNode>(m->lastFocus);
    return node->isFocused() ? std::move(node) : nullptr;
}

std::unique_ptr<AccessibleNode> AtSpiThread::lastFocusedElementOf(qint64 pid)
{
    Q_ASSERT(isCurrent());
    if (!m->lastFocus || m->processOfObject(m->lastFocus) != pid)
        return nullptr;
    auto node = std::make_unique<AtSpiNode>(m->lastFocus);
    return node->isFocused() ? std::move(node) : nullptr;
}

std::optional<QString> AtSpiThread::lastFocusedIdentity()
{
    Q_ASSERT(isCurrent());
    // Our own elements are not asked: their answers come from the thread that may be waiting
    // here.
    if (!m->lastFocus || m->processOfObject(m->lastFocus) == QCoreApplication::applicationPid()
        || !AtSpiNode(m->lastFocus).isFocused())
        return std::nullopt;
    const auto *base = reinterpret_cast<AtspiObject *>(m->lastFocus);
    return busNameOf(m->lastFocus) + QLatin1Char(' ')
        + (base->path ? QString::fromUtf8(base->path) : QString());
}

void AtSpiThread::requestAccessibility()
{
    AtSpiStatus::requestEnabled();
}
