#include "Windows/HistoryWiring.h"

#include "AppModel.h"
#include "Dictation/DictationController.h"
#include "Learning/EditLesson.h"
#include "Windows/HistoryView.h"

#include <QPointer>

namespace HistoryWiring {

HistoryServices services(AppModel &model)
{
    const QPointer<AppModel> self(&model);
    HistoryServices services;
    services.history = model.history().get();
    services.corrections = model.corrections().get();
    services.clock = model.clock();
    services.talkKey
        = [self] { return self ? self->settings().talkKey : TesselSettings {}.talkKey; };
    services.learn = [self](const DictationRecord &record, const QString &edited) {
        if (self)
            self->presenter().learn(record, edited);
    };
    return services;
}

void follow(AppModel &model, HistoryView *view)
{
    QObject::connect(&model, &AppModel::historyCleared, view, &HistoryView::reload);
    // The record itself is not used: the store decides what is kept.
    QObject::connect(&model.controller(), &DictationController::lastRecordChanged, view,
                     &HistoryView::reload);
    QObject::connect(view, &HistoryView::historyCleared, &model, &AppModel::historyCleared);
}

HistoryView *makeView(AppModel &model, QWidget *parent)
{
    auto *view = new HistoryView(services(model), parent);
    follow(model, view);
    return view;
}

} // namespace HistoryWiring
