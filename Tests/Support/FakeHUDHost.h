#pragma once

// The heads-up card's host for tests: answers from plain fields (the bar on, no editor open, no
// pointer on the card, no window or panel to keep clear).

#include "Panels/HUDHost.h"

class FakeHUDHost : public HUDHost
{
public:
    bool showTesselBar() override { return barShown; }
    bool resultEditorOpen() override { return editorOpen; }
    bool hovering() override { return pointerOnCard; }
    std::optional<Window> keepClear() override { return window; }
    QList<QRect> keepUncovered() override { return panels; }

    bool barShown = true;
    bool editorOpen = false;
    bool pointerOnCard = false;
    std::optional<Window> window; // our window with the focus
    QList<QRect> panels; // our panels the card must not cover
};
