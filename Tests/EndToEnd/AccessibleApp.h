#pragma once

// Steering another process's window tree through AT-SPI, for the end-to-end tests. Every call
// runs on the product's AT-SPI thread, which the tests' readings use too: libatspi is not
// thread-safe, and the test's own event loop would dispatch its connections.

#include "Support/AccessibleReading.h"

#include <QString>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <atspi/atspi.h>

// An element found in the tree, released when it goes.
struct AccessibleUnref
{
    void operator()(AtspiAccessible *node) const
    {
        if (node)
            AccessibleReading::onAtSpiThread([node] { g_object_unref(node); });
    }
};
using Node = std::unique_ptr<AtspiAccessible, AccessibleUnref>;

// The parts of another process's window tree that the test steers, through AT-SPI.
class AccessibleApp
{
public:
    explicit AccessibleApp(qint64 pid) : m_pid(pid) { }
    ~AccessibleApp()
    {
        if (m_app)
            AccessibleReading::onAtSpiThread([app = m_app] { g_object_unref(app); });
    }

    // The first showing node with this role whose name is `name` (or, with `prefix`, starts
    // with it); a new reference, or null.
    AtspiAccessible *find(AtspiRole role, const QString &name, bool prefix = false)
    {
        return on([&]() -> AtspiAccessible * { return findHere(role, name, prefix); });
    }
    // The showing node with the keyboard focus that has text; a new reference, or null.
    AtspiAccessible *focusedText()
    {
        return on([&]() -> AtspiAccessible * { return focusedTextHere(); });
    }
    // The middle of the character at `offset` of a text node, in screen coordinates.
    static std::optional<std::pair<int, int>> characterMiddle(AtspiAccessible *node, int offset)
    {
        return on([&] { return characterMiddleHere(node, offset); });
    }
    static QString nameOf(AtspiAccessible *node)
    {
        return on([&] { return nameOfHere(node); });
    }
    // Runs the node's first action (a button's press).
    static bool press(AtspiAccessible *node)
    {
        return on([&] { return pressHere(node); });
    }
    // The node's text (a text field's content).
    static QString textOf(AtspiAccessible *node)
    {
        return on([&] { return textOfHere(node); });
    }
    static bool focus(AtspiAccessible *node)
    {
        return on([&] { return focusHere(node); });
    }
    static bool hasState(AtspiAccessible *node, AtspiStateType state)
    {
        return on([&] {
            AtspiStateSet *states = atspi_accessible_get_state_set(node);
            const bool yes = states && atspi_state_set_contains(states, state);
            if (states)
                g_object_unref(states);
            return yes;
        });
    }

    // Runs `work` on the AT-SPI thread of the product (see AccessibleReading::onAtSpiThread)
    // and gives its result.
    template<typename Work> static std::invoke_result_t<Work> on(Work work)
    {
        std::optional<std::invoke_result_t<Work>> result;
        AccessibleReading::onAtSpiThread([&] { result.emplace(work()); });
        return std::move(*result);
    }

private:
    AtspiAccessible *findHere(AtspiRole role, const QString &name, bool prefix)
    {
        if (!app())
            return nullptr;
        return search(m_app, 0, [&](AtspiAccessible *node) {
            // ATSPI_ROLE_INVALID stands for any role (Qt names a line edit's role by its version).
            if (role != ATSPI_ROLE_INVALID && atspi_accessible_get_role(node, nullptr) != role)
                return false;
            const QString own = nameOfHere(node);
            return prefix ? own.startsWith(name) : own == name;
        });
    }
    AtspiAccessible *focusedTextHere()
    {
        if (!app())
            return nullptr;
        return search(m_app, 0, [](AtspiAccessible *node) {
            AtspiStateSet *states = atspi_accessible_get_state_set(node);
            const bool focused = states && atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
            if (states)
                g_object_unref(states);
            AtspiText *text = focused ? atspi_accessible_get_text_iface(node) : nullptr;
            if (text)
                g_object_unref(text);
            return text != nullptr;
        });
    }
    static std::optional<std::pair<int, int>> characterMiddleHere(AtspiAccessible *node, int offset)
    {
        AtspiText *text = atspi_accessible_get_text_iface(node);
        if (!text)
            return std::nullopt;
        AtspiRect *box
            = atspi_text_get_character_extents(text, offset, ATSPI_COORD_TYPE_SCREEN, nullptr);
        g_object_unref(text);
        if (!box)
            return std::nullopt;
        std::optional<std::pair<int, int>> middle;
        if (box->width > 0 && box->height > 0)
            middle = std::pair(box->x + box->width / 2, box->y + box->height / 2);
        g_free(box);
        return middle;
    }
    static QString nameOfHere(AtspiAccessible *node)
    {
        gchar *text = atspi_accessible_get_name(node, nullptr);
        const QString name = QString::fromUtf8(text ? text : "");
        g_free(text);
        return name;
    }
    static bool pressHere(AtspiAccessible *node)
    {
        AtspiAction *action = atspi_accessible_get_action_iface(node);
        if (!action)
            return false;
        const bool done = atspi_action_do_action(action, 0, nullptr);
        g_object_unref(action);
        return done;
    }
    static QString textOfHere(AtspiAccessible *node)
    {
        AtspiText *text = atspi_accessible_get_text_iface(node);
        if (!text)
            return {};
        gchar *chars = atspi_text_get_text(text, 0, -1, nullptr);
        const QString value = QString::fromUtf8(chars ? chars : "");
        g_free(chars);
        g_object_unref(text);
        return value;
    }
    static bool focusHere(AtspiAccessible *node)
    {
        AtspiComponent *component = atspi_accessible_get_component_iface(node);
        if (!component)
            return false;
        const bool done = atspi_component_grab_focus(component, nullptr);
        g_object_unref(component);
        return done;
    }

    AtspiAccessible *app()
    {
        if (m_app)
            return m_app;
        AtspiAccessible *desktop = atspi_get_desktop(0);
        const int count = atspi_accessible_get_child_count(desktop, nullptr);
        for (int i = 0; i < count && !m_app; ++i) {
            AtspiAccessible *child = atspi_accessible_get_child_at_index(desktop, i, nullptr);
            if (!child)
                continue;
            if (qint64(atspi_accessible_get_process_id(child, nullptr)) == m_pid)
                m_app = child;
            else
                g_object_unref(child);
        }
        g_object_unref(desktop);
        return m_app;
    }

    template<typename Wanted>
    static AtspiAccessible *search(AtspiAccessible *node, int depth, const Wanted &wanted)
    {
        if (depth > 40)
            return nullptr;
        AtspiStateSet *states = atspi_accessible_get_state_set(node);
        const bool showing = states && atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
        if (states)
            g_object_unref(states);
        if (depth > 1 && !showing)
            return nullptr;
        if (wanted(node))
            return static_cast<AtspiAccessible *>(g_object_ref(node));
        const int count = atspi_accessible_get_child_count(node, nullptr);
        for (int i = 0; i < count; ++i) {
            AtspiAccessible *child = atspi_accessible_get_child_at_index(node, i, nullptr);
            if (!child)
                continue;
            AtspiAccessible *found = search(child, depth + 1, wanted);
            g_object_unref(child);
            if (found)
                return found;
        }
        return nullptr;
    }

    qint64 m_pid;
    AtspiAccessible *m_app = nullptr;
};
