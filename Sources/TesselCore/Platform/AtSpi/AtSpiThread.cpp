#include "AtSpiThread.h"

#include "AtSpiConnections.h"
#include "AtSpiMainContext.h"
#include "AtSpiNode.h"
#include "AtSpiStatus.h"
#include "Support/Logging.h"

#include <QCoreApplication>
#include <QHash>
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <pthread.h>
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

// The element's application bus name and object path: the same for the same element.
QString identityOf(AtspiAccessible *object)
{
    const auto *base = reinterpret_cast<AtspiObject *>(object);
    return busNameOf(object) + QLatin1Char(' ')
        + (base->path ? QString::fromUtf8(base->path) : QString());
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

    // The top-level window the last focus lies in, climbed to once per focus: every call of
    // the climb may time out on a busy bus.
    std::shared_ptr<AtSpiNode> lastFocusTopLevel;

    void setLastFocus(AtspiAccessible *object)
    {
        lastFocusTopLevel.reset();
        if (lastFocus)
            g_object_unref(lastFocus);
        lastFocus = object ? static_cast<AtspiAccessible *>(g_object_ref(object)) : nullptr;
    }

    std::shared_ptr<AtSpiNode> lastFocusWindow();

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

    std::function<void(int)> searchProbe;

    // Elements whose text changes are followed, by watch; the listener is registered only
    // while there are any, since every application then reports every change of its text.
    struct TextWatch
    {
        QString element; // identityOf
        // Told of each change: whether it was an insertion, and the text inserted.
        std::function<void(bool inserted, const QString &text)> changed;
    };
    std::map<int, TextWatch> textWatches;
    int lastTextWatch = 0;
    AtspiEventListener *textListener = nullptr;

    // Insertions, deletions and the rest, by their detail.
    static constexpr const char *textEvent = "object:text-changed";

    static void onTextEvent(AtspiEvent *event, void *data)
    {
        auto *state = static_cast<State *>(data);
        if (event->source && event->type) {
            const QString source = identityOf(event->source);
            const bool inserted = std::strstr(event->type, ":insert") != nullptr;
            const QString text = inserted && G_VALUE_HOLDS_STRING(&event->any_data)
                ? QString::fromUtf8(g_value_get_string(&event->any_data))
                : QString();
            for (const auto &[id, watch] : state->textWatches)
                if (watch.element == source)
                    watch.changed(inserted, text);
        }
        g_boxed_free(ATSPI_TYPE_EVENT, event);
    }

    void stopTextListener()
    {
        if (!textListener)
            return;
        atspi_event_listener_deregister(textListener, textEvent, nullptr);
        g_object_unref(textListener);
        textListener = nullptr;
    }

    // Made on the thread, which runs the context's loop; on the thread only.
    std::optional<AtSpiConnections> connections;
    AtspiAccessible *desktop = nullptr; // once known

    static void onFocusEvent(AtspiEvent *event, void *data)
    {
        auto *state = static_cast<State *>(data);
        if (event->source) {
            state->connections->note(event->source);
            if (event->detail1 == 1)
                state->setLastFocus(event->source);
        }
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
        // Its own name: a thread takes the name of the one that started it (whichever first
        // asked the accessibility bus), and what it costs is then counted to that one.
        ::pthread_setname_np(::pthread_self(), "AT-SPI");
        g_main_context_push_thread_default(m->context);
        // libatspi sets its connections up on the default context: from here on, they go to
        // ours as they are set up, so that nothing of them is ever dispatched on another thread.
        AtSpiMainContext::claimForThisThread(m->context);
        const int status = atspi_init();
        m->connected = (status == 0 || status == 1) && atspi_get_a11y_bus() != nullptr;
        atspi_set_main_context(m->context);
        m->connections.emplace(m->context);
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
        m->stopTextListener();
        m->connections->release();
        m->connections.reset();
        if (m->desktop)
            g_object_unref(m->desktop);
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
    // A connection opened earlier in this turn is moved before the work calls through it.
    auto keptHere = [state = m.get(), work = std::move(work)] {
        if (state->connections)
            state->connections->keepHere();
        work();
    };
    g_main_context_invoke_full(m->context, G_PRIORITY_DEFAULT, runPosted,
                               new std::function<void()>(std::move(keptHere)), deletePosted);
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
    if (!m->desktop) {
        m->desktop = atspi_get_desktop(0);
        m->connections->setDesktop(m->desktop);
    }
    AtspiAccessible *desktop = m->desktop;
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
        m->connections->note(app);
        if (m->processOfObject(app) == pid)
            found = std::make_unique<AtSpiNode>(app);
        g_object_unref(app);
    }
    // The connections of applications met just now are moved before any call goes through
    // them.
    m->connections->keepHere();
    return found;
}

namespace {

// A browser marks a page's document as focused while the field the keys go to lies within it:
// the first focused element inside that is no document itself, breadth first through the
// showing part, `budget` elements at most.
std::unique_ptr<AccessibleNode> focusInside(const AtSpiNode &document, int budget)
{
    std::deque<std::unique_ptr<AccessibleNode>> queue;
    for (auto &child : document.children(focusSearchChildren))
        queue.push_back(std::move(child));
    while (!queue.empty() && budget-- > 0) {
        std::unique_ptr<AccessibleNode> node = std::move(queue.front());
        queue.pop_front();
        const auto &real = static_cast<const AtSpiNode &>(*node);
        if (!real.isShowing())
            continue;
        if (real.isFocused() && real.role() != AccessibleRole::documentWeb)
            return node;
        for (auto &child : node->children(focusSearchChildren))
            queue.push_back(std::move(child));
    }
    return nullptr;
}

// How much two places on the screen share: their overlap's area over their union's.
double overlap(const QRect &a, const QRect &b)
{
    const QRect shared = a & b;
    if (shared.isEmpty())
        return 0;
    const double both = double(shared.width()) * shared.height();
    return both / (double(a.width()) * a.height() + double(b.width()) * b.height() - both);
}

// How much a top-level window and the X server's window must share to be the same window: a
// toolkit counts its window manager's frame in or not, so they need only cover mostly the same
// place.
constexpr double sameWindow = 0.6;

// Whether the application's top-level window is the one at `window` on the screen.
bool isWindow(const AtSpiNode *topLevel, const QRect &window)
{
    if (!topLevel)
        return false;
    const std::optional<QRect> extents = topLevel->extents();
    return extents && overlap(*extents, window) >= sameWindow;
}

// The top-level window an element lies in (the child of its application), a bounded
// climb; none when the climb fails.
std::unique_ptr<AtSpiNode> topLevelOf(AtspiAccessible *element)
{
    constexpr int deepest = 64;
    AtspiAccessible *node = static_cast<AtspiAccessible *>(g_object_ref(element));
    for (int depth = 0; node && depth < deepest; ++depth) {
        GError *error = nullptr;
        AtspiAccessible *parent = atspi_accessible_get_parent(node, &error);
        if (error)
            g_error_free(error);
        if (!parent)
            break;
        if (atspi_accessible_get_role(parent, nullptr) == ATSPI_ROLE_APPLICATION) {
            g_object_unref(parent);
            auto top = std::make_unique<AtSpiNode>(node);
            g_object_unref(node);
            return top;
        }
        g_object_unref(node);
        node = parent;
    }
    if (node)
        g_object_unref(node);
    return nullptr;
}

} // namespace

std::shared_ptr<AtSpiNode> AtSpiThread::State::lastFocusWindow()
{
    if (!lastFocusTopLevel && lastFocus)
        lastFocusTopLevel = topLevelOf(lastFocus);
    return lastFocusTopLevel;
}

std::unique_ptr<AccessibleNode> AtSpiThread::focusedElement(qint64 pid, const QRect &window)
{
    Q_ASSERT(isCurrent());
    // A focused document stands for its page only while nothing inside it has the focus.
    const auto fieldFor = [this](std::unique_ptr<AccessibleNode> node) {
        const auto &real = static_cast<const AtSpiNode &>(*node);
        if (real.role() != AccessibleRole::documentWeb)
            return node;
        std::unique_ptr<AccessibleNode> inside = focusInside(real, focusSearchBudget);
        if (!inside)
            return node;
        m->setLastFocus(static_cast<const AtSpiNode &>(*inside).object());
        return inside;
    };
    // A browser's other windows keep their documents focused: a remembered document proves
    // nothing, so it is looked for again, and so is an element of another window than the
    // one the X server gives the keys to.
    if (m->lastFocus && m->processOfObject(m->lastFocus) == pid) {
        auto node = std::make_unique<AtSpiNode>(m->lastFocus);
        if (node->isFocused() && node->role() != AccessibleRole::documentWeb
            && (window.isEmpty() || isWindow(m->lastFocusWindow().get(), window)))
            return node;
    }
    const std::unique_ptr<AccessibleNode> app = application(pid);
    if (!app)
        return nullptr;
    // Breadth first through the window that has the keys. The X server's word on it counts
    // over the application's own active state, which a browser may leave on a window it opened
    // after the user went back to another: only that window is searched. Without its word,
    // the active window first, then the others on screen, where a focused document is not
    // where the keys go.
    std::deque<std::unique_ptr<AccessibleNode>> active;
    std::deque<std::unique_ptr<AccessibleNode>> others;
    std::vector<std::unique_ptr<AccessibleNode>> windows = app->children(focusSearchChildren);
    auto keys = windows.end();
    double best = 0;
    for (auto each = windows.begin(); !window.isEmpty() && each != windows.end(); ++each) {
        const std::optional<QRect> extents = static_cast<const AtSpiNode &>(**each).extents();
        const double shared = extents ? overlap(*extents, window) : 0;
        if (shared >= sameWindow && shared > best) {
            best = shared;
            keys = each;
        }
    }
    const bool known = keys != windows.end();
    if (known) {
        active.push_back(std::move(*keys));
    } else {
        for (auto &each : windows)
            (static_cast<const AtSpiNode &>(*each).isActive() ? active : others)
                .push_back(std::move(each));
    }
    const bool anyActive = !active.empty();
    int budget = focusSearchBudget;
    int visited = 0;
    for (auto *queue : {&active, &others}) {
        const bool inActive = queue == &active;
        while (!queue->empty() && budget-- > 0) {
            if (m->searchProbe)
                m->searchProbe(visited++);
            std::unique_ptr<AccessibleNode> node = std::move(queue->front());
            queue->pop_front();
            const auto &real = static_cast<const AtSpiNode &>(*node);
            if (real.isFocused()
                && (inActive || !anyActive || real.role() != AccessibleRole::documentWeb)) {
                m->setLastFocus(real.object());
                return fieldFor(std::move(node));
            }
            if (!real.isShowing())
                continue;
            for (auto &child : node->children(focusSearchChildren))
                queue->push_back(std::move(child));
        }
    }
    qCDebug(lcAtSpi) << "No focused element found; the keys' window known:" << known;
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
    return identityOf(m->lastFocus);
}

int AtSpiThread::watchText(const AccessibleNode &element,
                           std::function<void(bool inserted, const QString &text)> changed)
{
    Q_ASSERT(isCurrent());
    const int watch = ++m->lastTextWatch;
    if (!m->connected)
        return watch;
    m->textWatches[watch] = State::TextWatch {
        identityOf(static_cast<const AtSpiNode &>(element).object()), std::move(changed)};
    if (!m->textListener) {
        m->textListener = atspi_event_listener_new(State::onTextEvent, m.get(), nullptr);
        GError *error = nullptr;
        atspi_event_listener_register(m->textListener, State::textEvent, &error);
        if (error) {
            qCDebug(lcAtSpi) << "Text changes cannot be followed:" << error->message;
            g_error_free(error);
        }
    }
    return watch;
}

int AtSpiThread::watchInsertions(const AccessibleNode &element,
                                 std::function<void(const QString &)> inserted)
{
    return watchText(element,
                     [inserted = std::move(inserted)](bool isInsertion, const QString &text) {
                         if (isInsertion)
                             inserted(text);
                     });
}

int AtSpiThread::watchTextChanges(const AccessibleNode &element, std::function<void()> changed)
{
    return watchText(element, [changed = std::move(changed)](bool, const QString &) { changed(); });
}

void AtSpiThread::stopWatchingText(int watch)
{
    Q_ASSERT(isCurrent());
    m->textWatches.erase(watch);
    if (m->textWatches.empty())
        m->stopTextListener();
}

std::optional<int> AtSpiThread::connectionSocketOf(qint64 pid)
{
    Q_ASSERT(isCurrent());
    const std::unique_ptr<AccessibleNode> app = application(pid);
    if (!app)
        return std::nullopt;
    const auto *base = reinterpret_cast<AtspiObject *>(static_cast<AtSpiNode &>(*app).object());
    int socket = -1;
    if (!base->app || !base->app->bus || !dbus_connection_get_socket(base->app->bus, &socket))
        return std::nullopt;
    return socket;
}

void AtSpiThread::setSearchProbe(std::function<void(int)> probe)
{
    Q_ASSERT(isCurrent());
    m->searchProbe = std::move(probe);
}

void AtSpiThread::requestAccessibility()
{
    AtSpiStatus::requestEnabled();
}
