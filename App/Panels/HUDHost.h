#pragma once

// What the heads-up card asks of the application it runs in: whether the floating bar is on,
// whether the result editor is open, whether the pointer rests on the card, and which of our own
// windows and panels it should leave uncovered. The card tells of its own hovering and of a click
// on an editable result by signals of HUDController. Asked on the main thread whenever the card is
// updated, placed or due to end.

#include <QList>
#include <QRect>
#include <optional>

class QWidget;

class HUDHost
{
public:
    virtual ~HUDHost() = default;

    // The settings' `showTesselBar`.
    virtual bool showTesselBar() = 0;
    virtual bool resultEditorOpen() = 0;
    // The pointer rests on the card (as the card last reported it), read when a shown result's
    // time is up.
    virtual bool hovering() = 0;

    // Our own window the card should leave uncovered, in Qt's screen coordinates.
    struct Window
    {
        QRect frame;
        QList<QRect> controls; // what can be clicked or typed into, as far as it is visible
    };
    // By default the one that has the focus (setup's Back and Continue sit at its bottom); none
    // for none.
    virtual std::optional<Window> keepClear() { return ourActiveWindow(); }

    // Our panels the card must never cover, in Qt's screen coordinates: by default the result
    // card while it shows (its text and countdown would be hidden).
    virtual QList<QRect> keepUncovered() { return ourResultCards(); }

    static std::optional<Window> ourActiveWindow();
    static QList<QRect> ourResultCards();
    // A shown window's frame and the visible parts of its controls.
    static Window windowOf(const QWidget &window);
};
