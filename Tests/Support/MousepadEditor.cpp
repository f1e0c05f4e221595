/*
 * Starts the editor and polls its focused text until it can be read or matches.
 */
#include "MousepadEditor.h"

#include "Support/AccessibleReading.h"
#include "Support/PulseTesting.h"

MousepadEditor::MousepadEditor(const QString &file)
    : DesktopApplication(QStringLiteral("mousepad"), {QStringLiteral("--disable-server"), file})
{ }

bool MousepadEditor::focusText()
{
    return activate()
        && PulseTesting::waitUntil([&] { return text().has_value(); }, std::chrono::seconds(10));
}

std::optional<QString> MousepadEditor::text() const
{
    return AccessibleReading::focusedText(pid());
}

// Returns the last polled reading even on a timeout, so a failed comparison shows what the editor
// held. The text must match exactly.
QString MousepadEditor::waitForText(const QString &expected, std::chrono::milliseconds limit) const
{
    QString last;
    PulseTesting::waitUntil(
        [&] {
            last = text().value_or(QStringLiteral("?"));
            return last == expected;
        },
        limit);
    return last;
}
