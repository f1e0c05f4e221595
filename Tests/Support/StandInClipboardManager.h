#pragma once

// A clipboard manager on the test's X display, as a desktop session runs one: it owns
// CLIPBOARD_MANAGER, and when the owner of the clipboard quits and asks it to keep the
// clipboard (SAVE_TARGETS), it reads the text and serves it from then on, as the clipboard's
// owner. Runs on its own thread and X connection; any thread may ask what it kept.

#include <QString>
#include <memory>
#include <optional>

class StandInClipboardManager
{
public:
    StandInClipboardManager();
    ~StandInClipboardManager();
    StandInClipboardManager(const StandInClipboardManager &) = delete;
    StandInClipboardManager &operator=(const StandInClipboardManager &) = delete;

    // Whether it owns CLIPBOARD_MANAGER (no other manager on the display).
    bool running() const;
    // The text an owner handed over when it quit, the last one; none until then.
    std::optional<QString> kept() const;

    struct State;

private:
    std::shared_ptr<State> m;
};
