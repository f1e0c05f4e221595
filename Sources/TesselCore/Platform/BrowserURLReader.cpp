/*
 * Answers questions about another application's window and focused element by reading its
 * accessibility tree. The pid-taking functions at the end send a job to the AT-SPI thread, which
 * sets a time-out, finds the window or the focus and passes it as a raw pointer to the matching
 * function in Rules. The element is owned by that job and goes when the job ends, so the rules
 * hand back values and keep no pointer. Each rule accepts a null element, which is what it gets
 * when nothing was found.
 */
#include "BrowserURLReader.h"

#include "Platform/AtSpi/AtSpiThread.h"
#include "Support/Text.h"

#include <deque>

namespace BrowserURLReader {

namespace {

// Serves twice in pageAddress: as the number of elements visited, the window included, and as the
// limit passed to children() for a single element.
constexpr int addressSearchBudget = 600;
constexpr int mathQuillDepth = 6; // the focus and five ancestors
constexpr int longestSelection = 4000; // characters, after trimming
constexpr int longestWholeValue = 200000; // characters read for the text before the caret
constexpr int editableAncestorDepth = 32;

// The last `limit` UTF-16 code units of `text`, never starting inside a surrogate pair.
QString lastUnits(const QString &text, int limit)
{
    if (text.size() <= limit)
        return text;
    // With five units and a limit of 3, `from` is 2; if unit 2 is the second half of a pair it
    // moves to 3 and two units come back. The limit must be at least 1, or `from` could equal the
    // size and the read below would be out of range; textBeforeCursor returns early for smaller
    // limits.
    qsizetype from = text.size() - limit;
    if (text.at(from).isLowSurrogate())
        ++from;
    return text.mid(from);
}

// The UTF-16 index of the character (code point) offset `offset`; none past the end.
std::optional<qsizetype> unitIndex(const QString &text, int offset)
{
    qsizetype index = 0;
    // For a letter, an emoji stored as a pair and another letter, offsets 0, 1, 2 and 3 give 0, 1,
    // 3 and 4. Offset 3 is the end of the text and still valid; offset 4 gives none. Half a pair
    // standing alone counts as one character.
    for (int i = 0; i < offset; ++i) {
        if (index >= text.size())
            return std::nullopt;
        index += (text.at(index).isHighSurrogate() && index + 1 < text.size()
                  && text.at(index + 1).isLowSurrogate())
            ? 2
            : 1;
    }
    return index;
}

template<typename F> auto onFocus(qint32 pid, F rule)
{
    return AtSpiThread::instance().call([pid, rule] {
        auto &atspi = AtSpiThread::instance();
        // Set again for every job, because the AT-SPI thread's instance is shared with readers
        // that set other time-outs.
        atspi.setTimeout(readTimeout);
        const std::unique_ptr<AccessibleNode> focus = atspi.focusedElement(pid);
        // `rule` must finish with the element here: `focus` is destroyed on return, while still on
        // the AT-SPI thread.
        return rule(focus.get());
    });
}

} // namespace

// Ids are compared whole and with case, so a browser packaged under several ids needs an entry for
// each. In focusTakesText an id from this set turns a guess from the element's role into "cannot
// tell".
const QSet<QString> &browsers()
{
    static const QSet<QString> ids {
        QStringLiteral("firefox"),
        QStringLiteral("org.mozilla.firefox"),
        QStringLiteral("firefox-esr"),
        QStringLiteral("google-chrome"),
        QStringLiteral("google-chrome-beta"),
        QStringLiteral("chromium"),
        QStringLiteral("org.chromium.Chromium"),
        QStringLiteral("brave-browser"),
        QStringLiteral("com.brave.Browser"),
        QStringLiteral("microsoft-edge"),
        QStringLiteral("opera"),
        QStringLiteral("vivaldi-stable"),
        QStringLiteral("com.vivaldi.Vivaldi"),
    };
    return ids;
}

// For these ids focusTakesText answers false where no element is focused, or where the focus shows
// no sign of taking text.
const QSet<QString> &fileManagers()
{
    static const QSet<QString> ids {QStringLiteral("org.gnome.Nautilus"),
                                    QStringLiteral("org.kde.dolphin"), QStringLiteral("nemo"),
                                    QStringLiteral("thunar")};
    return ids;
}

namespace Rules {

std::optional<QUrl> pageAddress(const AccessibleNode *window)
{
    if (!window)
        return std::nullopt;
    std::deque<std::unique_ptr<AccessibleNode>> queue;
    int budget = addressSearchBudget;
    auto visit = [&](const AccessibleNode &node) -> std::optional<QUrl> {
        if (node.role() == AccessibleRole::documentWeb) {
            // "DocURL" is tried before "URI". A document whose attributes give no valid address is
            // not the end of the search: its children are queued like any others, so a document
            // nested in it can still be found.
            for (const char *name : {"DocURL", "URI"}) {
                if (const auto text = node.documentAttribute(QLatin1String(name))) {
                    const QUrl address(*text, QUrl::StrictMode);
                    if (address.isValid() && !address.isEmpty())
                        return address;
                }
            }
        }
        for (auto &child : node.children(addressSearchBudget))
            queue.push_back(std::move(child));
        --budget;
        return std::nullopt;
    };
    // The window is visited apart from the loop because the caller owns it, whereas the queue owns
    // the elements it holds.
    if (auto found = visit(*window))
        return found;
    while (!queue.empty() && budget > 0) {
        // Taken out of the queue before the visit, which appends children to that same queue.
        // Taking from the front and adding at the back is what makes shallower elements come
        // first.
        const std::unique_ptr<AccessibleNode> node = std::move(queue.front());
        queue.pop_front();
        if (auto found = visit(*node))
            return found;
    }
    return std::nullopt;
}

bool isInMathQuill(const AccessibleNode *focus)
{
    std::unique_ptr<AccessibleNode> ancestor;
    const AccessibleNode *node = focus;
    for (int i = 0; i < mathQuillDepth && node; ++i) {
        if (const auto classes = node->objectAttribute(QStringLiteral("class"))) {
            // Class names are compared one by one, so "wide mq-editable-field" matches through its
            // second name, and a prefixed name such as "x-mq-editable-field" matches by its
            // ending. "mq-editable-field-x" does not match.
            for (const QString &name : classes->split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                if (name == QLatin1String("mq-editable-field")
                    || name.endsWith(QLatin1String("-mq-editable-field"))
                    || name == QLatin1String("mq-textarea"))
                    return true;
            }
        }
        // Stops at the sixth element before asking for a parent that would not be examined, which
        // saves a call to the application.
        if (i + 1 == mathQuillDepth)
            break;
        // parent() is called on the old element before the assignment destroys it; `node` must
        // then be pointed at the new one at once.
        ancestor = node->parent();
        node = ancestor.get();
    }
    return false;
}

std::optional<QString> selectedText(const AccessibleNode *focus)
{
    if (!focus)
        return std::nullopt;
    const auto range = focus->selection();
    // Far longer than any selection worth reading: not fetched at all.
    if (!range || range->second - range->first > longestWholeValue)
        return std::nullopt;
    const auto text = focus->text(range->first, range->second);
    if (!text)
        return std::nullopt;
    // Trimming serves the checks alone: a blank selection counts as none, and 4000 graphemes pass
    // where 4001 do not. The text is returned with its outer spaces, as it was selected.
    const QString trimmed = Text::trimmed(*text);
    if (trimmed.isEmpty() || Text::graphemeCount(trimmed) > longestSelection)
        return std::nullopt;
    return text;
}

std::optional<QString> textBeforeCursor(const AccessibleNode *focus, int limit, bool atCaret)
{
    if (!focus)
        return std::nullopt;
    // A result replaces the selection: what stands before it is what the result follows, and
    // the caret of a selection made forwards sits at its end, after the words replaced. A
    // terminal replaces nothing: it pastes at its cursor, wherever the mouse selected.
    const auto range = atCaret ? std::nullopt : focus->selection();
    const auto caret = range ? std::optional<int>(range->first) : focus->caretOffset();
    if (!caret || *caret < 0)
        return std::nullopt;
    // An empty string says that nothing stands before the caret; a missing value says that this
    // could not be read.
    if (*caret == 0 || limit <= 0)
        return QString();
    const bool utf16 = focus->countsUtf16();
    // Each character is one or two UTF-16 units, so `limit` characters hold `limit` units. In
    // UTF-16 offsets one unit more keeps a pair cut at the start whole (a lone half would come
    // back as a replacement).
    const int start = std::max(0, *caret - limit - (utf16 ? 1 : 0));
    // With the caret at 10 and a limit of 4, the range is 6 to 10 in code points and 5 to 10 in
    // UTF-16. Either can hold more than four units, so the result is cut to the limit here.
    if (const auto text = focus->text(start, *caret))
        return lastUnits(*text, limit);
    // The range could not be read, so the whole text is fetched and cut at the caret instead. A
    // count above the limit rules that out; an unknown count does not.
    const auto count = focus->characterCount();
    if (count && *count > longestWholeValue)
        return std::nullopt;
    const auto whole = focus->text(0, -1);
    if (!whole)
        return std::nullopt;
    // Converts the caret to an index into the QString. A caret past the end of the text gives
    // none, since the two readings then disagree.
    const auto caretIndex = utf16
        ? (*caret <= whole->size() ? std::optional<qsizetype>(*caret) : std::nullopt)
        : unitIndex(*whole, *caret);
    if (!caretIndex)
        return std::nullopt;
    return lastUnits(whole->left(*caretIndex), limit);
}

// Gives true, false or, when it cannot tell, a missing value. The order of the checks matters:
// what the element says of itself comes first, then the application, and the list of roles that
// take no text comes last.
std::optional<bool> focusTakesText(const AccessibleNode *focus,
                                   const std::optional<QString> &bundleIdentifier)
{
    if (!focus) {
        if (bundleIdentifier && fileManagers().contains(*bundleIdentifier))
            return false;
        return std::nullopt;
    }
    const AccessibleRole role = focus->role();
    switch (role) {
    case AccessibleRole::entry:
    case AccessibleRole::text:
    case AccessibleRole::terminal:
    case AccessibleRole::passwordText:
    case AccessibleRole::comboBox:
        return true;
    default:
        break;
    }
    if (focus->isEditable())
        return true;
    if (role == AccessibleRole::documentWeb) {
        // A web document counts as a place to type only inside something editable. Without this
        // check, a plain page that exposes its text would be answered with true by hasText()
        // below. An editable ancestor does not settle the answer; it lets the later checks go on.
        bool editableAncestor = false;
        std::unique_ptr<AccessibleNode> node = focus->parent();
        for (int i = 0; node && i < editableAncestorDepth && !editableAncestor; ++i) {
            editableAncestor = node->isEditable();
            node = node->parent();
        }
        if (!editableAncestor)
            return false;
    }
    if (focus->hasText())
        return true;
    if (bundleIdentifier) {
        // Leaves before the role list, so a focused button in a browser gives a missing value,
        // while the same role in an application of neither set gives false.
        if (browsers().contains(*bundleIdentifier))
            return std::nullopt;
        if (fileManagers().contains(*bundleIdentifier))
            return false;
    }
    switch (role) {
    case AccessibleRole::list:
    case AccessibleRole::tree:
    case AccessibleRole::table:
    case AccessibleRole::pushButton:
    case AccessibleRole::menuButton:
    case AccessibleRole::image:
    case AccessibleRole::radioButton:
    case AccessibleRole::checkBox:
    case AccessibleRole::slider:
    case AccessibleRole::pageTabList:
        return false;
    default:
        return std::nullopt;
    }
}

bool selectionReadable(const AccessibleNode *focus, const std::optional<QString> &selected)
{
    // No element, or one that shows no text: nothing tells what is selected there.
    if (!focus || !focus->hasText())
        return false;
    // A selection whose text could not be read whole is not known either.
    return selected || !focus->selection();
}

} // namespace Rules

std::optional<QUrl> url(qint32 pid, const QString &bundleIdentifier)
{
    Q_UNUSED(bundleIdentifier);
    AtSpiThread::requestAccessibility();
    return AtSpiThread::instance().call([pid] {
        auto &atspi = AtSpiThread::instance();
        atspi.setTimeout(addressTimeout);
        const std::unique_ptr<AccessibleNode> window = atspi.activeWindow(pid);
        return Rules::pageAddress(window.get());
    });
}

bool focusIsInMathQuill(qint32 pid)
{
    return onFocus(pid, [](const AccessibleNode *focus) { return Rules::isInMathQuill(focus); });
}

std::optional<QString> selectedText(qint32 pid)
{
    return onFocus(pid, [](const AccessibleNode *focus) { return Rules::selectedText(focus); });
}

std::optional<QString> textBeforeCursor(qint32 pid, int limit)
{
    // `atCaret` keeps its default here, so with a selection the text before its start is read.
    return onFocus(pid, [limit](const AccessibleNode *focus) {
        return Rules::textBeforeCursor(focus, limit);
    });
}

std::optional<bool> focusTakesText(qint32 pid, const std::optional<QString> &bundleIdentifier)
{
    return onFocus(pid, [bundleIdentifier](const AccessibleNode *focus) {
        return Rules::focusTakesText(focus, bundleIdentifier);
    });
}

} // namespace BrowserURLReader
