// Whether a clipboard manager keeps the clipboard after Parlo ends, asked of the X server the
// standard way (an owner of CLIPBOARD_MANAGER), through the adapter the controller asks.
#include "Platform/PasteboardInserter.h"
#include "Platform/X11/SyntheticKeyLog.h"
#include "Platform/X11/X11ClipboardManager.h"
#include "Platform/X11/X11Keyboard.h"
#include "Support/Eventually.h"
#include "Support/StandInClipboardManager.h"

#include <QGuiApplication>

#include <gtest/gtest.h>
#include <optional>

TEST(ClipboardManager, IsTheOwnerOfTheManagerSelection)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    PasteboardInserter::Collaborators collaborators;
    collaborators.focusTarget = [] { return FocusTarget {}; };
    PasteboardInserter inserter(
        QGuiApplication::clipboard(), 0,
        KeystrokeTyper(0, std::make_shared<X11Keyboard>(std::make_shared<SyntheticKeyLog>()), {}),
        collaborators);

    // The headless desktop runs none: a clipboard set by Parlo would die with it.
    EXPECT_FALSE(X11ClipboardManager::running());
    EXPECT_FALSE(inserter.clipboardOutlivesApp());
    {
        StandInClipboardManager manager;
        ASSERT_TRUE(manager.running()) << "another clipboard manager runs on the display";
        EXPECT_TRUE(X11ClipboardManager::running());
        EXPECT_TRUE(inserter.clipboardOutlivesApp());
    }
    EXPECT_TRUE(eventually([] { return !X11ClipboardManager::running(); }, 5000));
    // No display: nothing keeps anything.
    EXPECT_FALSE(X11ClipboardManager::running(":97531"));
}
