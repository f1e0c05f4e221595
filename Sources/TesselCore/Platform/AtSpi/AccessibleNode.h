#pragma once

// One element of another application's accessibility tree, as the focus readers see it. The
// real elements live on the AT-SPI thread and never leave it (AtSpiThread); tests build trees
// of their own. Every read that fails or times out gives nothing, never an error.

#include <QString>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// The roles the readers tell apart; every other role is `other`.
enum class AccessibleRole {
    other,
    entry, // single-line text field
    text, // multi-line text
    terminal, // a terminal's screen, which takes typed text
    passwordText, // a field whose text is hidden
    comboBox,
    list,
    tree,
    table,
    pushButton,
    menuButton,
    image,
    radioButton,
    checkBox,
    slider,
    pageTabList,
    documentWeb, // a web page's document
    frame,
};

class AccessibleNode
{
public:
    virtual ~AccessibleNode() = default;

    virtual AccessibleRole role() const = 0;
    virtual std::unique_ptr<AccessibleNode> parent() const = 0;
    // At most `limit` children, in order.
    virtual std::vector<std::unique_ptr<AccessibleNode>> children(int limit) const = 0;
    // An object attribute, such as a web element's "class".
    virtual std::optional<QString> objectAttribute(const QString &name) const = 0;
    // An attribute of the Document interface, such as "DocURL".
    virtual std::optional<QString> documentAttribute(const QString &name) const = 0;
    // The element's text can be changed (the editable state).
    virtual bool isEditable() const = 0;
    virtual bool hasText() const = 0;
    // The element answered that it is off screen (its page or window went away); false when
    // it is on screen or does not answer.
    virtual bool isHidden() const { return false; }

    // The Text interface. Offsets and counts are in characters (code points), as AT-SPI
    // counts them; callers convert to UTF-16 where they count code units. Qt applications
    // count UTF-16 code units instead, and say so here.
    virtual bool countsUtf16() const { return false; }
    virtual std::optional<int> characterCount() const = 0;
    virtual std::optional<int> caretOffset() const = 0;
    // The first selection as [start, end); none when nothing is selected.
    virtual std::optional<std::pair<int, int>> selection() const = 0;
    // Characters [start, end); an `end` of -1 reads to the end.
    virtual std::optional<QString> text(int start, int end) const = 0;
};
