#pragma once

#include "Dictation/DictationState.h"
#include "HotkeyKey.h"

#include <QKeySequence>
#include <QList>
#include <QString>
#include <optional>

// What the menu does when a row is chosen.
enum class MenuAction {
    none,
    pasteLastAgain,
    editLastResult,
    copyLastResult,
    openSettings,
    openHistory,
    resetBarPosition,
    openVoiceLab,
    openHome,
    openSetup,
    checkForUpdates,
    quit
};

// One row of the tray menu: a text that cannot be chosen, a command or a separator.
struct MenuRow
{
    enum class Kind { text, command, separator };

    Kind kind = Kind::separator;
    QString title; // as shown, before "&" is doubled for the menu
    bool elided = false; // cut to the menu's width when too long
    bool enabled = false;
    QKeySequence shortcut;
    MenuAction action = MenuAction::none;

    bool operator==(const MenuRow &) const = default;
};

// Everything the menu shows, as plain values taken when it is built.
struct MenuFacts
{
    QString statusText;
    HotkeyKey talkKey = HotkeyKey::rightOption;
    // The readable form of the last result; none before the first result.
    std::optional<QString> lastResultReadable;
    bool lastResultIsEditable = false;
    bool showBar = true;
    bool hasBarPlacement = false;
    bool developerMode = false;
    bool hasUpdateController = false;
    // Windows this build has; a missing one leaves its row shown but disabled.
    bool hasSettingsWindow = false;
    bool hasHistoryWindow = false;
    bool hasVoiceLabWindow = false;
    bool hasHomeWindow = false;
    bool hasSetupWindow = false;
};

// The menu from top to bottom.
QList<MenuRow> menuRows(const MenuFacts &facts);

// The tray symbol for a controller state.
QString menuBarSymbol(DictationState::Kind state);

// The text on one line: line breaks and tabs become spaces.
QString oneLineText(const QString &text);
// A title a menu shows literally: "&" doubled, so none becomes a mnemonic.
QString literalMenuText(const QString &text);
