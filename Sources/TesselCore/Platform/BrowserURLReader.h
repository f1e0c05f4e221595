#pragma once

// The accessibility readers of the focused element of another application: the page address
// of a browser, a MathQuill math field, the selection, the text before the caret and whether
// the focus takes typed text. Nothing here fails: a read that fails or times out is a missing
// value. The pid-taking readers block on the AT-SPI thread (at most a few time-outs), so callers
// run them off the main thread.

#include "Platform/AtSpi/AccessibleNode.h"

#include <QSet>
#include <QString>
#include <QUrl>
#include <optional>

namespace BrowserURLReader {

// Desktop-file ids treated as web browsers.
const QSet<QString> &browsers();
// Desktop-file ids of the desktop's file managers.
const QSet<QString> &fileManagers();

// Time-outs of the application's reads (seconds).
constexpr double readTimeout = 0.15;
constexpr double addressTimeout = 0.25;

std::optional<QUrl> url(qint32 pid, const QString &bundleIdentifier);
bool focusIsInMathQuill(qint32 pid);
std::optional<QString> selectedText(qint32 pid);
// `limit` counts UTF-16 code units.
std::optional<QString> textBeforeCursor(qint32 pid, int limit);
std::optional<bool> focusTakesText(qint32 pid, const std::optional<QString> &bundleIdentifier);

// The same rules on elements already found, run where the elements live.
namespace Rules {
// Breadth-first search of a window for a web document with an address, 600 elements at most.
std::optional<QUrl> pageAddress(const AccessibleNode *window);
// The focus or one of its five nearest ancestors carries a MathQuill field class.
bool isInMathQuill(const AccessibleNode *focus);
std::optional<QString> selectedText(const AccessibleNode *focus);
// Before the selection (which the result replaces), else the caret; before the caret alone
// with `atCaret`, as in a terminal, which pastes at its cursor and replaces nothing.
std::optional<QString> textBeforeCursor(const AccessibleNode *focus, int limit,
                                        bool atCaret = false);
std::optional<bool> focusTakesText(const AccessibleNode *focus,
                                   const std::optional<QString> &bundleIdentifier);
// Whether what is selected in the focus can be told, `selected` being what `selectedText` read:
// the focus shows its text, and nothing is selected or the selection was read.
bool selectionReadable(const AccessibleNode *focus, const std::optional<QString> &selected);
} // namespace Rules

} // namespace BrowserURLReader
