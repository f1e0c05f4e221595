#pragma once

#include "BarPlacement.h"
#include "DelimiterStyle.h"
#include "DictationMode.h"
#include "HistoryRetention.h"
#include "HotkeyKey.h"
#include "MessagesStyle.h"
#include "Snippet.h"
#include "Support/Json.h"
#include "Tessel.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <map>
#include <optional>

// The user's whole configuration as one value. A default-constructed record holds the
// defaults; JSON members are the field names.
struct TesselSettings
{
    HotkeyKey talkKey = HotkeyKey::rightOption;
    std::optional<HotkeyKey> equationOnlyKey;
    QString formatterModel = Tessel::defaultFormatterModel;
    // "small.en" (WhisperTranscriber::defaultModel): the largest variant a CPU runs interactively.
    QString whisperModel = QStringLiteral("small.en");
    bool vocabularyBiasing = true;
    QString notationNotes;
    DelimiterStyle delimiterStyle = DelimiterStyle::dollar;
    QMap<QString, DelimiterStyle> perAppDelimiters; // keyed by application id
    bool copyOnly = false;
    bool confirmBeforePasteEquation = false;
    bool hasCompletedOnboarding = false;
    bool fastGoogleDocsTyping = false;
    bool showTesselBar = true;
    bool instantPlainProse = true;
    MessagesStyle messagesStyle = MessagesStyle::normal;
    bool emailLayout = true;
    bool cleanUpSentences = true;
    QString language = QStringLiteral("en"); // or "auto"
    QList<Snippet> snippets;
    QStringList dictionaryWords;
    QString microphoneUID; // empty: the system's default input
    bool learnFromCorrections = true;
    bool transcribeWhileSpeaking = true;
    bool muteSpeakersWhileDictating = true;
    HistoryRetention historyRetention = HistoryRetention::last200;
    bool shareDictations = true;
    bool allowDataSale = true;
    std::optional<bool> eighteenOrOlder;
    std::optional<QString> accountEmail;
    bool syncAcrossMacs = true;
    QString serverURLOverride;
    std::optional<BarPlacement> barPlacement;

    // Member by member, over the listed fields (TesselSettingsFields).
    bool operator==(const TesselSettings &) const;

    // The notation notes, the dictionary and the language rule for the formatter, or nothing.
    std::optional<QString> formatterNotes() const;
    // The service's base address: the override when it is a safe address, else the default (the
    // built-in service where it was found, when this build's default is one on this computer).
    QUrl serverURL() const;
    static QUrl builtInServerURL();
    // The talk key on automatic mode, plus a distinct equation-only key on equation mode.
    HotkeyMap hotkeys() const;
    // The style the user chose for one application (by exact id); none without an entry, and
    // then the insertion profiles decide (Insertion/DestinationProfiles).
    std::optional<DelimiterStyle> ownDelimiterStyle(const QString &appId) const;
};

// Lenient per member (a missing or null member keeps its default), strict per value (a wrong
// type or unknown case fails the whole record with a DecodingError). Optional fields that hold
// nothing are left out when encoding.
void to_json(Json &j, const TesselSettings &settings);
void from_json(const Json &j, TesselSettings &settings);
