#pragma once

// An AccessibleNode over one libatspi object. Made, used and destroyed on the AT-SPI thread
// only (AtSpiThread): libatspi is not thread-safe.

#include "AccessibleNode.h"

#include <QRect>

struct _AtspiAccessible;

class AtSpiNode final : public AccessibleNode
{
public:
    // Takes a new reference to `object`, which must not be null.
    explicit AtSpiNode(_AtspiAccessible *object);
    ~AtSpiNode() override;
    AtSpiNode(const AtSpiNode &) = delete;
    AtSpiNode &operator=(const AtSpiNode &) = delete;

    _AtspiAccessible *object() const { return m_object; }

    AccessibleRole role() const override;
    std::unique_ptr<AccessibleNode> parent() const override;
    std::vector<std::unique_ptr<AccessibleNode>> children(int limit) const override;
    std::optional<QString> objectAttribute(const QString &name) const override;
    std::optional<QString> documentAttribute(const QString &name) const override;
    bool isEditable() const override;
    bool hasText() const override;
    bool isHidden() const override;
    bool countsUtf16() const override;
    std::optional<int> characterCount() const override;
    std::optional<int> caretOffset() const override;
    std::optional<std::pair<int, int>> selection() const override;
    std::optional<QString> text(int start, int end) const override;

    // Whether the element has the focused state now (asked afresh).
    bool isFocused() const;
    // Whether the element is on screen (its showing state).
    bool isShowing() const;
    bool isActive() const;
    // Where the element is on the screen; none when it cannot be read.
    std::optional<QRect> extents() const;

private:
    _AtspiAccessible *m_object;
};
