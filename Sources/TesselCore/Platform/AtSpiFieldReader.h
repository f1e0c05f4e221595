#pragma once

// The edit watcher's reads over AT-SPI: the focused element of the frontmost application (the
// X server's active window names its process) and that element's text. Elements stay on the
// AT-SPI thread; the handles given out release them there.

#include "Platform/AtSpi/AccessibleNode.h"
#include "Platform/EditFieldReader.h"

class X11ActiveWindow;

class AtSpiFieldReader final : public EditFieldReader
{
public:
    AtSpiFieldReader();
    ~AtSpiFieldReader() override;

    QFuture<std::optional<Focus>> focusedField(Reading reading) override;
    QFuture<FieldText> text(std::shared_ptr<const Field> field,
                            double timeoutSeconds = timeout) override;
    std::shared_ptr<const Insertions> watchInsertions(std::shared_ptr<const Field> field) override;
    std::shared_ptr<const Changes> watchChanges(std::shared_ptr<const Field> field) override;

    // The reads on an element already found, run where the element lives. Offsets stay in the
    // element's own units (code points, or UTF-16 units in Qt applications) from the count to
    // the range read, so none needs converting.
    //
    // Up to `afterLimit` characters after the selection or the caret; none when the position
    // or the range cannot be read.
    static std::optional<QString> textAfterCursor(const AccessibleNode &element);
    // Up to `afterLimit` characters before the selection or the caret, likewise.
    static std::optional<QString> textBeforeCursor(const AccessibleNode &element);
    // The whole text, unless it is longer than `longestField` or cannot be read.
    static FieldText wholeText(const AccessibleNode &element);

private:
    std::unique_ptr<X11ActiveWindow> m_activeWindow;
};
