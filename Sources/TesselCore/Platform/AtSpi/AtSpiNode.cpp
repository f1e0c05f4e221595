/*
 * Answers questions about one accessible object by calling libatspi and turning its C results into
 * Qt values, optionals and child wrappers. A query whose result can be missing returns nothing on
 * failure, while the role falls back to other and the yes-or-no queries to false. No answers are
 * kept in the wrapper, so two queries in a row may see different states of the application. The
 * text queries each fetch the object's Text interface anew and release it on return. What libatspi
 * hands over is released here, after its contents are copied or a new wrapper has taken its own
 * reference.
 */
#include "AtSpiNode.h"

#pragma push_macro("signals")
#undef signals
#include <atspi/atspi.h>
#pragma pop_macro("signals")

namespace {

// Frees a GError a failed call left, so that every failure reads as a missing value.
struct ErrorSink
{
    // GLib requires the error pointer to be null when a call starts, and the sink never resets it,
    // so each fallible call needs a sink of its own.
    GError *error = nullptr;
    ~ErrorSink()
    {
        if (error)
            g_error_free(error);
    }
    // Lets a sink be passed as `&error` wherever libatspi takes a GError pointer to fill in.
    GError **operator&() { return &error; }
    bool failed() const { return error != nullptr; }
};

// Takes over `value` and frees it on either path. An empty string is still a value here; only a
// null or a failed call gives none.
std::optional<QString> takeString(gchar *value, const ErrorSink &error)
{
    if (error.failed() || !value) {
        g_free(value);
        return std::nullopt;
    }
    QString text = QString::fromUtf8(value);
    g_free(value);
    return text;
}

// Folds roles that are handled alike into one, for example spin button into entry and dialog into
// frame. A role without a case of its own becomes other.
AccessibleRole roleOf(AtspiRole role)
{
    switch (role) {
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_SPIN_BUTTON:
        return AccessibleRole::entry;
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_PARAGRAPH:
        return AccessibleRole::text;
    case ATSPI_ROLE_TERMINAL:
        return AccessibleRole::terminal;
    case ATSPI_ROLE_PASSWORD_TEXT:
        return AccessibleRole::passwordText;
    case ATSPI_ROLE_COMBO_BOX:
        return AccessibleRole::comboBox;
    case ATSPI_ROLE_LIST:
    case ATSPI_ROLE_LIST_BOX:
        return AccessibleRole::list;
    case ATSPI_ROLE_TREE:
    case ATSPI_ROLE_TREE_TABLE:
        return AccessibleRole::tree;
    case ATSPI_ROLE_TABLE:
        return AccessibleRole::table;
    case ATSPI_ROLE_PUSH_BUTTON:
    case ATSPI_ROLE_TOGGLE_BUTTON:
        return AccessibleRole::pushButton;
    case ATSPI_ROLE_PUSH_BUTTON_MENU:
        return AccessibleRole::menuButton;
    case ATSPI_ROLE_IMAGE:
    case ATSPI_ROLE_ICON:
        return AccessibleRole::image;
    case ATSPI_ROLE_RADIO_BUTTON:
        return AccessibleRole::radioButton;
    case ATSPI_ROLE_CHECK_BOX:
        return AccessibleRole::checkBox;
    case ATSPI_ROLE_SLIDER:
        return AccessibleRole::slider;
    case ATSPI_ROLE_PAGE_TAB_LIST:
        return AccessibleRole::pageTabList;
    case ATSPI_ROLE_DOCUMENT_WEB:
        return AccessibleRole::documentWeb;
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_DIALOG:
        return AccessibleRole::frame;
    default:
        return AccessibleRole::other;
    }
}

// False means either that the state is absent or that no set was returned, so callers cannot tell
// the two apart.
bool hasState(AtspiAccessible *object, AtspiStateType state)
{
    AtspiStateSet *states = atspi_accessible_get_state_set(object);
    if (!states)
        return false;
    const bool contains = atspi_state_set_contains(states, state);
    g_object_unref(states);
    return contains;
}

// The Text interface of an object, released at the end of the scope.
class TextInterface
{
public:
    explicit TextInterface(AtspiAccessible *object)
        : m_text(atspi_accessible_get_text_iface(object))
    { }
    ~TextInterface()
    {
        if (m_text)
            g_object_unref(m_text);
    }
    // A copy would share the pointer without a reference of its own and release it a second time.
    TextInterface(const TextInterface &) = delete;
    TextInterface &operator=(const TextInterface &) = delete;
    AtspiText *get() const { return m_text; }

private:
    AtspiText *m_text;
};

// Takes over the reference to `table` and drops it on every path. The value belongs to the table,
// so it is copied into a QString before the table goes.
std::optional<QString> attributeOf(GHashTable *table, const ErrorSink &error, const QString &name)
{
    if (error.failed() || !table) {
        if (table)
            g_hash_table_unref(table);
        return std::nullopt;
    }
    const QByteArray key = name.toUtf8();
    const auto *value = static_cast<const gchar *>(g_hash_table_lookup(table, key.constData()));
    std::optional<QString> result;
    if (value)
        result = QString::fromUtf8(value);
    g_hash_table_unref(table);
    return result;
}

} // namespace

AtSpiNode::AtSpiNode(_AtspiAccessible *object)
    : m_object(static_cast<AtspiAccessible *>(g_object_ref(object)))
{ }

AtSpiNode::~AtSpiNode()
{
    g_object_unref(m_object);
}

AccessibleRole AtSpiNode::role() const
{
    ErrorSink error;
    const AtspiRole role = atspi_accessible_get_role(m_object, &error);
    return error.failed() ? AccessibleRole::other : roleOf(role);
}

std::unique_ptr<AccessibleNode> AtSpiNode::parent() const
{
    ErrorSink error;
    AtspiAccessible *parent = atspi_accessible_get_parent(m_object, &error);
    if (!parent)
        return nullptr;
    // The desktop above an application is no part of the application's tree.
    const bool desktop = atspi_accessible_get_role(parent, nullptr) == ATSPI_ROLE_DESKTOP_FRAME;
    // The wrapper takes its own reference, so the one from the parent call is dropped below
    // whether or not a wrapper was made.
    std::unique_ptr<AccessibleNode> node;
    if (!error.failed() && !desktop)
        node = std::make_unique<AtSpiNode>(parent);
    g_object_unref(parent);
    return node;
}

// `limit` bounds the children returned, not the indices tried. With five children, the one at
// index 1 unreadable and a limit of 3, the result holds those at 0, 2 and 3. A limit of zero or
// less gives an empty list.
std::vector<std::unique_ptr<AccessibleNode>> AtSpiNode::children(int limit) const
{
    std::vector<std::unique_ptr<AccessibleNode>> result;
    ErrorSink error;
    const gint count = atspi_accessible_get_child_count(m_object, &error);
    if (error.failed())
        return result;
    for (gint i = 0; i < count && int(result.size()) < limit; ++i) {
        // Made anew for each child, since an error left by one must not be passed into the next
        // call.
        ErrorSink childError;
        AtspiAccessible *child = atspi_accessible_get_child_at_index(m_object, i, &childError);
        // The child may have gone since the count was taken; it is skipped and the rest are still
        // read.
        if (!child)
            continue;
        result.push_back(std::make_unique<AtSpiNode>(child));
        g_object_unref(child);
    }
    return result;
}

// Fetches the whole attribute table to pick one entry. An attribute present with an empty value
// comes back as an empty string, unlike in documentAttribute.
std::optional<QString> AtSpiNode::objectAttribute(const QString &name) const
{
    ErrorSink error;
    GHashTable *table = atspi_accessible_get_attributes(m_object, &error);
    return attributeOf(table, error, name);
}

std::optional<QString> AtSpiNode::documentAttribute(const QString &name) const
{
    AtspiDocument *document = atspi_accessible_get_document_iface(m_object);
    if (!document)
        return std::nullopt;
    ErrorSink error;
    QByteArray key = name.toUtf8();
    gchar *value = atspi_document_get_document_attribute_value(document, key.data(), &error);
    g_object_unref(document);
    std::optional<QString> result = takeString(value, error);
    // An empty value counts as missing, so callers have one case to handle for an attribute the
    // document does not give.
    if (result && result->isEmpty())
        return std::nullopt;
    return result;
}

bool AtSpiNode::isEditable() const
{
    return hasState(m_object, ATSPI_STATE_EDITABLE);
}
bool AtSpiNode::isFocused() const
{
    return hasState(m_object, ATSPI_STATE_FOCUSED);
}
bool AtSpiNode::isShowing() const
{
    return hasState(m_object, ATSPI_STATE_SHOWING);
}
// Not the opposite of isShowing: without a state set, or with a defunct one that lacks showing,
// both return false. Only a set that is not defunct and lacks showing counts as hidden.
bool AtSpiNode::isHidden() const
{
    // A call that fails or times out comes back as a defunct set: that says nothing.
    AtspiStateSet *states = atspi_accessible_get_state_set(m_object);
    if (!states)
        return false;
    const bool hidden = !atspi_state_set_contains(states, ATSPI_STATE_DEFUNCT)
        && !atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
    g_object_unref(states);
    return hidden;
}

bool AtSpiNode::isActive() const
{
    return hasState(m_object, ATSPI_STATE_ACTIVE);
}

std::optional<QRect> AtSpiNode::extents() const
{
    AtspiComponent *component = atspi_accessible_get_component_iface(m_object);
    if (!component)
        return std::nullopt;
    ErrorSink error;
    AtspiRect *rect = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &error);
    // The rectangle is separate from the component, so the interface can go before the result is
    // looked at.
    g_object_unref(component);
    if (!rect || error.failed()) {
        if (rect)
            g_boxed_free(ATSPI_TYPE_RECT, rect);
        return std::nullopt;
    }
    const QRect extents(rect->x, rect->y, rect->width, rect->height);
    g_boxed_free(ATSPI_TYPE_RECT, rect);
    return extents;
}

// Tells how to read the offsets of the text methods. For "a", an emoji outside the basic plane and
// "b", the caret before "b" is at 3 in UTF-16 units but at 2 in characters. A failed lookup gives
// false.
bool AtSpiNode::countsUtf16() const
{
    // Qt's bridge hands its QString indices through unchanged. The toolkit is a property of
    // the application object only.
    ErrorSink appError;
    AtspiAccessible *app = atspi_accessible_get_application(m_object, &appError);
    if (!app)
        return false;
    ErrorSink error;
    gchar *toolkit = atspi_accessible_get_toolkit_name(app, &error);
    const bool qt = !error.failed() && toolkit && qstrcmp(toolkit, "Qt") == 0;
    g_free(toolkit);
    g_object_unref(app);
    return qt;
}

bool AtSpiNode::hasText() const
{
    // The temporary lives until the comparison is done, then releases the interface.
    return TextInterface(m_object).get() != nullptr;
}

std::optional<int> AtSpiNode::characterCount() const
{
    const TextInterface text(m_object);
    if (!text.get())
        return std::nullopt;
    ErrorSink error;
    const gint count = atspi_text_get_character_count(text.get(), &error);
    // Zero is a valid count, that of an empty text; only a negative one is treated as missing.
    if (error.failed() || count < 0)
        return std::nullopt;
    return count;
}

// The offset is passed on as received, even a negative one, in the unit countsUtf16 tells.
std::optional<int> AtSpiNode::caretOffset() const
{
    const TextInterface text(m_object);
    if (!text.get())
        return std::nullopt;
    ErrorSink error;
    const gint offset = atspi_text_get_caret_offset(text.get(), &error);
    if (error.failed())
        return std::nullopt;
    return offset;
}

// Reads the first selection only, as a start and an exclusive end: 2 and 5 cover three positions.
// An empty range such as 4 to 4, or one that runs backwards, counts as no selection.
std::optional<std::pair<int, int>> AtSpiNode::selection() const
{
    const TextInterface text(m_object);
    if (!text.get())
        return std::nullopt;
    ErrorSink countError;
    const gint count = atspi_text_get_n_selections(text.get(), &countError);
    if (countError.failed() || count < 1)
        return std::nullopt;
    ErrorSink error;
    AtspiRange *range = atspi_text_get_selection(text.get(), 0, &error);
    if (!range)
        return std::nullopt;
    std::optional<std::pair<int, int>> result;
    if (!error.failed() && range->start_offset >= 0 && range->end_offset > range->start_offset)
        result = std::pair<int, int>(range->start_offset, range->end_offset);
    g_free(range);
    return result;
}

// The offsets go to the application unchecked, in the same unit as caretOffset and selection. An
// empty range that is answered gives an empty string, not a missing value.
std::optional<QString> AtSpiNode::text(int start, int end) const
{
    const TextInterface text(m_object);
    if (!text.get())
        return std::nullopt;
    ErrorSink error;
    gchar *value = atspi_text_get_text(text.get(), start, end, &error);
    return takeString(value, error);
}
