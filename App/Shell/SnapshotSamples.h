#pragma once

// The snapshot run's sample environment (a data folder of its own, the keychain off) and the
// fixed content it puts in front of the views, so the pictures never touch the user's data and
// look the same on every machine.

#include "DelimiterStyle.h"
#include "Dictation/DictationState.h"
#include "DictationRecord.h"
#include "LLM/ParloServer.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

class HistoryStore;

namespace SnapshotSamples {

// Application ids of the samples: the desktop-file ids of a browser, the file manager and a
// plain text editor.
inline const QString browserId = QStringLiteral("google-chrome");
inline const QString fileManagerId = QStringLiteral("org.gnome.Nautilus");
inline const QString textEditorId = QStringLiteral("org.gnome.gedit");

// The system's temporary folder joined with "parlo-snapshot-" and a new upper-case UUID.
QString newDataFolder();
// Points the stores at `dataFolder` through PARLO_DATA_DIR (replacing any value) and turns the
// keychain off. Must run before the application model exists.
void isolate(const QString &dataFolder);

// The history entry at `position` (0 newest, 2 oldest), dated now minus 10 minutes per position.
DictationRecord historyRecord(int position);
// Appends the three history entries, oldest first.
void seedHistory(HistoryStore &history);

// The result left on the clipboard, shown by the result card.
DictationRecord resultCardRecord();
// The result of the heads-up card, the result editor and the bar's done state.
DictationRecord cardRecord();

QStringList dictionaryWords();
QMap<QString, DelimiterStyle> notation();
ParloServer::Providers signInProviders();

// A bar picture's name and the controller state put in place before it is drawn.
struct BarState
{
    QString name;
    DictationState state;
};
QList<BarState> barStates(const DictationRecord &card);

inline const QString cardErrorMessage = QStringLiteral(
    "No speech heard, so nothing was typed. If you were talking, check the microphone in "
    "Settings.");
inline const QString barMessage = QStringLiteral("Added Orvina to your dictionary");
inline const QString barSymbol = QStringLiteral("character.book.closed.fill");

} // namespace SnapshotSamples
