/*
 * Serves a hand-built tree of elements through the AccessibleNode interface. A test grows the tree
 * with add and wraps an element in a FakeNode; each step to a parent or child makes a new view of
 * the same element, so a later change to an element shows in views already handed out. Views hold
 * only references, so the tree must outlive them.
 */
#pragma once

// An accessibility tree held by a test, for the readers that walk other applications' trees.

#include "Platform/AtSpi/AccessibleNode.h"

#include <QHash>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

// One element of a tree held by the test; nodes handed out are views of it.
struct FakeElement
{
    AccessibleRole role = AccessibleRole::other;
    QHash<QString, QString> attributes;
    QHash<QString, QString> document;
    bool editable = false;
    bool text = false;
    std::optional<QString> value; // the whole text
    bool rangesWork = true; // whether a range of the text can be read
    std::optional<int> count; // reported character count (defaults to the value's)
    bool countWorks = true; // false: the count cannot be read
    bool hidden = false; // answers that it is off screen
    std::optional<int> caret;
    std::optional<std::pair<int, int>> selection;
    FakeElement *parent = nullptr;
    // Held by pointer, so the references add returns and the children's parent links stay valid
    // when the vector grows.
    std::vector<std::unique_ptr<FakeElement>> children;

    FakeElement &add(AccessibleRole childRole = AccessibleRole::other)
    {
        children.push_back(std::make_unique<FakeElement>());
        children.back()->role = childRole;
        children.back()->parent = this;
        return *children.back();
    }
};

class FakeNode final : public AccessibleNode
{
public:
    explicit FakeNode(const FakeElement &element) : e(element) { }
    AccessibleRole role() const override { return e.role; }
    std::unique_ptr<AccessibleNode> parent() const override
    {
        return e.parent ? std::make_unique<FakeNode>(*e.parent) : nullptr;
    }
    std::vector<std::unique_ptr<AccessibleNode>> children(int limit) const override
    {
        std::vector<std::unique_ptr<AccessibleNode>> result;
        for (const auto &child : e.children) {
            // Checked before adding, so a limit of zero or less gives no children.
            if (int(result.size()) >= limit)
                break;
            result.push_back(std::make_unique<FakeNode>(*child));
        }
        return result;
    }
    std::optional<QString> objectAttribute(const QString &name) const override
    {
        // An attribute set to an empty string is still answered; only an absent one gives none.
        return e.attributes.contains(name) ? std::optional(e.attributes.value(name)) : std::nullopt;
    }
    std::optional<QString> documentAttribute(const QString &name) const override
    {
        return e.document.contains(name) ? std::optional(e.document.value(name)) : std::nullopt;
    }
    bool isEditable() const override { return e.editable; }
    bool hasText() const override { return e.text; }
    bool isHidden() const override { return e.hidden; }
    std::optional<int> characterCount() const override
    {
        // Comes first, so an unreadable count wins over a number set in count.
        if (!e.countWorks)
            return std::nullopt;
        if (e.count)
            return e.count;
        // Counted in code points, not UTF-16 units: one character outside the basic plane counts
        // 1, where QString::size gives 2.
        return e.value ? std::optional(int(e.value->toUcs4().size())) : std::nullopt;
    }
    std::optional<int> caretOffset() const override { return e.caret; }
    std::optional<std::pair<int, int>> selection() const override { return e.selection; }
    std::optional<QString> text(int start, int end) const override
    {
        if (!e.value)
            return std::nullopt;
        // Only 0 to -1 asks for the whole text; 0 to 5 of a five-character value is still a range
        // and fails when rangesWork is off.
        const bool whole = start == 0 && end == -1;
        if (!whole && !e.rangesWork)
            return std::nullopt;
        const QList<uint> points = e.value->toUcs4();
        // A negative end means the end of the text, and one past it is cut: for "hello", 1 to 99
        // gives last = 5 and returns the four characters "ello". Offsets are code points, and
        // start must lie between 0 and last.
        const int last = end < 0 ? int(points.size()) : std::min(end, int(points.size()));
        return QString::fromUcs4(reinterpret_cast<const char32_t *>(points.constData()) + start,
                                 last - start);
    }

private:
    const FakeElement &e;
};
