/*
 * Builds one fully populated settings record for tests that save, load or compare settings. It is
 * a plain function returning a fresh value, so a test may alter its copy without affecting others.
 */
#pragma once

// A settings record with every field away from its default, texts that need escaping included;
// the stored settings fixture (Tests/Store/fixtures/stored/settings.conf) was written from it.

#include "TesselSettings.h"

#include <QUuid>

namespace SettingsSamples {

// The values are constants, so repeated calls describe the same record. Changing one here also
// means bringing the stored fixture into line with it.
inline TesselSettings everyFieldChanged()
{
    TesselSettings s;
    s.talkKey = HotkeyKey::rightCommand;
    s.equationOnlyKey = HotkeyKey::function;
    s.formatterModel = QStringLiteral("model-x");
    s.whisperModel = QStringLiteral("small");
    s.vocabularyBiasing = false;
    // Holds a backslash, a slash, double quotes and a non-ASCII check mark, each a different risk
    // for a text format.
    s.notationNotes = QStringLiteral("Use \\mathbf for vectors / matrices \"bold\" ✓");
    s.delimiterStyle = DelimiterStyle::latexBrackets;
    s.perAppDelimiters = {{QStringLiteral("code"), DelimiterStyle::raw},
                          {QStringLiteral("org.mozilla.firefox"), DelimiterStyle::readable}};
    s.copyOnly = true;
    s.confirmBeforePasteEquation = true;
    s.hasCompletedOnboarding = true;
    s.fastGoogleDocsTyping = true;
    s.showTesselBar = false;
    s.instantPlainProse = false;
    s.messagesStyle = MessagesStyle::veryCasual;
    s.emailLayout = false;
    s.cleanUpSentences = false;
    s.language = QStringLiteral("auto");
    // The id is written out instead of generated, since a random one would differ on each call;
    // the snippet's text contains a line break.
    s.snippets = {Snippet {QUuid(QStringLiteral("3f2a9c1e-5b7d-4e60-8a21-0c9d8e7f6a51")),
                           QStringLiteral("my address"), QStringLiteral("1 Main St\nSpringfield")}};
    s.dictionaryWords = {QStringLiteral("Lagrangian"), QStringLiteral("Okafor")};
    s.microphoneUID = QStringLiteral("alsa_input.usb-mic");
    s.learnFromCorrections = false;
    s.transcribeWhileSpeaking = false;
    s.muteSpeakersWhileDictating = false;
    s.historyRetention = HistoryRetention::week;
    s.shareDictations = false;
    s.allowDataSale = false;
    s.eighteenOrOlder = false;
    s.accountEmail = QStringLiteral("maya@example.com");
    s.syncAcrossMacs = false;
    s.serverURLOverride = QStringLiteral("https://staging.example.com/v2");
    // 0.3 has no exact binary form while 0.75 does, so storing the pair as text shows whether
    // enough digits are kept.
    s.barPlacement = BarPlacement {std::nullopt, BarPlacement::Edge::end, 0.3, 0.75};
    return s;
}

} // namespace SettingsSamples
