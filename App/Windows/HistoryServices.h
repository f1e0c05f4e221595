#pragma once

#include "DictationRecord.h"
#include "HotkeyKey.h"
#include "Store/CorrectionStore.h"
#include "Store/HistoryStore.h"
#include "Support/AsyncClock.h"

#include <QClipboard>
#include <QGuiApplication>
#include <functional>
#include <memory>

// What the history page and its rows use of the application: the stores, the clipboard and
// the model's hooks. The application model hands these in; tests hand in their own.
struct HistoryServices
{
    HistoryStore *history = nullptr;
    CorrectionStore *corrections = nullptr;
    QClipboard *clipboard = QGuiApplication::clipboard();
    std::shared_ptr<Clock> clock = Clock::real(); // "today" and the Copy confirmation
    // The current talk key, read each time the empty page is drawn; absent: the default key.
    std::function<HotkeyKey()> talkKey;
    // The model's lesson from a saved fix (the record and the text typed); absent: none.
    std::function<void(const DictationRecord &, const QString &)> learn;
};
