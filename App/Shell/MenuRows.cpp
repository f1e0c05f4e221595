/*
 * Builds the tray menu as plain data and picks the tray symbol, without touching a widget.
 * menuRows reads one set of facts and appends rows in display order through the small helpers
 * above it, so a later change in the facts shows only when the list is built again. Titles leave
 * it with "&" still single; literalMenuText is the separate step that doubles it.
 */
#include "Shell/MenuRows.h"

#include "Tessel.h"

namespace {

MenuRow text(const QString &title, bool elided = false)
{
    // Disabled and without an action, so it can't be chosen. Line breaks are flattened here, while
    // command titles are taken as they come.
    return {MenuRow::Kind::text, oneLineText(title), elided, false, {}, MenuAction::none};
}

MenuRow command(const QString &title, MenuAction action, bool enabled = true,
                const QKeySequence &shortcut = {})
{
    return {MenuRow::Kind::command, title, false, enabled, shortcut, action};
}

MenuRow separator()
{
    // The member defaults of MenuRow already make a disabled separator without an action.
    return {};
}

} // namespace

QList<MenuRow> menuRows(const MenuFacts &facts)
{
    QList<MenuRow> rows;
    // The status may be a long message: it is cut to the menu's width like the last result.
    rows << text(Tessel::name + QStringLiteral(": ") + facts.statusText, true);
    rows << text(QStringLiteral("Hold ") + displayName(facts.talkKey)
                 + QStringLiteral(" and speak: sentences, equations or both"));
    // Tests for a value, not for text: an empty string still brings the group. Its separator is
    // added inside, so without a result no two separators meet.
    if (facts.lastResultReadable) {
        rows << separator();
        rows << text(QStringLiteral("Last: ") + *facts.lastResultReadable, true);
        rows << command(QStringLiteral("Paste last result again (Ctrl+Alt+V)"),
                        MenuAction::pasteLastAgain);
        rows << command(QStringLiteral("Edit last result (Ctrl+Alt+E)"), MenuAction::editLastResult,
                        facts.lastResultIsEditable);
        rows << command(QStringLiteral("Copy last result"), MenuAction::copyLastResult);
    }
    rows << separator();
    rows << command(QStringLiteral("Settings…"), MenuAction::openSettings, facts.hasSettingsWindow,
                    QKeySequence(Qt::CTRL | Qt::Key_Comma));
    rows << command(QStringLiteral("History…"), MenuAction::openHistory, facts.hasHistoryWindow);
    // Needs both facts; otherwise the row is left out, not disabled like Settings or History.
    if (facts.showBar && facts.hasBarPlacement)
        rows << command(QStringLiteral("Move the Bar Back to the Bottom"),
                        MenuAction::resetBarPosition);
    if (facts.developerMode)
        rows << command(QStringLiteral("Voice Lab…"), MenuAction::openVoiceLab,
                        facts.hasVoiceLabWindow);
    rows << command(QStringLiteral("Open ") + Tessel::name, MenuAction::openHome,
                    facts.hasHomeWindow);
    rows << command(QStringLiteral("Permissions and setup…"), MenuAction::openSetup,
                    facts.hasSetupWindow);
    if (facts.hasUpdateController)
        rows << command(QStringLiteral("Check for Updates…"), MenuAction::checkForUpdates);
    rows << separator();
    rows << command(QStringLiteral("Quit ") + Tessel::name, MenuAction::quit, true,
                    QKeySequence(Qt::CTRL | Qt::Key_Q));
    return rows;
}

QString menuBarSymbol(DictationState::Kind state)
{
    switch (state) {
    case DictationState::Kind::recording:
        return QStringLiteral("waveform.circle.fill");
    case DictationState::Kind::transcribing:
    case DictationState::Kind::formatting:
    case DictationState::Kind::inserting:
        return QStringLiteral("ellipsis.circle");
    case DictationState::Kind::error:
        return QStringLiteral("exclamationmark.circle");
    case DictationState::Kind::idle:
    case DictationState::Kind::confirming:
    case DictationState::Kind::result:
        // These states share the symbol returned below the switch.
        break;
    }
    return QStringLiteral("function");
}

QString oneLineText(const QString &text)
{
    // Works on a copy and swaps one character for one space, so the length stays: "a\r\nb" gets
    // two spaces between its letters.
    QString line = text;
    for (QChar &c : line) {
        if (c == u'\n' || c == u'\r' || c == u'\t' || c == QChar(0x2028) || c == QChar(0x2029)
            || c == QChar(0x85))
            c = u' ';
    }
    return line;
}

QString literalMenuText(const QString &text)
{
    QString title = text;
    // "R&D" becomes "R&&D". Apply it once: a second pass would give four.
    return title.replace(u'&', QStringLiteral("&&"));
}
