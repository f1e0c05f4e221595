/*
 * Turns the shared parts into the services a history page reads, then ties the page to the signals
 * that make it reload. A clear in one page goes out through the notice and comes back as a reload
 * to each page that follows it.
 */
#include "Windows/HistoryWiring.h"

#include "Dictation/DictationController.h"
#include "Learning/EditLesson.h"
#include "Model/EditLearner.h"
#include "Model/HistoryNotice.h"
#include "Model/SettingsHolder.h"
#include "Windows/HistoryView.h"

#include <QPointer>

namespace HistoryWiring {

HistoryServices services(const Parts &parts)
{
    // The hooks below are stored in the page and run later, so they hold guarded pointers: once
    // the settings are gone the default key is given, and without the learner a lesson is dropped.
    const QPointer<SettingsHolder> settings(parts.settings);
    const QPointer<EditLearner> learner(parts.learner);
    HistoryServices services;
    services.history = parts.history;
    services.corrections = parts.corrections;
    // Replaces the real clock set by default, so a null one here would reach the page, which uses
    // it unchecked.
    services.clock = parts.clock;
    services.talkKey = [settings] {
        return settings ? settings->settings().talkKey : TesselSettings {}.talkKey;
    };
    services.learn = [learner](const DictationRecord &record, const QString &edited) {
        if (learner)
            learner->learn(record, edited);
    };
    return services;
}

void follow(const Parts &parts, HistoryView *view)
{
    QObject::connect(parts.notice, &HistoryNotice::cleared, view, &HistoryView::reload);
    // The record itself is not used: the store decides what is kept.
    QObject::connect(parts.controller, &DictationController::lastRecordChanged, view,
                     &HistoryView::reload);
    // Signal to signal: the clearing page hears its own notice too and reloads a second time,
    // which ends there because reloading never emits `historyCleared`.
    QObject::connect(view, &HistoryView::historyCleared, parts.notice, &HistoryNotice::cleared);
}

HistoryView *makeView(const Parts &parts, QWidget *parent)
{
    auto *view = new HistoryView(services(parts), parent);
    follow(parts, view);
    return view;
}

} // namespace HistoryWiring
