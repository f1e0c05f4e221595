#include "Model/BarFacts.h"

#include "AppModel.h"
#include "Dictation/DictationController.h"

#include <QPointer>

namespace BarFacts {

PillFacts current(const AppModel &model)
{
    const DictationController &controller = model.controller();
    PillFacts facts;
    facts.state = controller.state().kind();
    facts.hasPlacement = controller.toPlace().has_value();
    facts.isHandsFree = controller.isHandsFree();
    facts.accessibilityGranted = model.accessibilityGranted();
    facts.hotkeysActive = model.hotkeysActive();
    facts.barMessage = model.barMessage();
    facts.barSymbol = model.barSymbol();
    facts.talkKey = model.settings().talkKey;
    return facts;
}

void follow(AppModel &model, QObject *context, std::function<void(const PillFacts &)> apply)
{
    apply(current(model));
    const QPointer<AppModel> self(&model);
    const auto update = [self, apply = std::move(apply)] {
        if (self)
            apply(current(*self));
    };
    DictationController *controller = &model.controller();
    QObject::connect(controller, &DictationController::stateChanged, context, update);
    QObject::connect(controller, &DictationController::toPlaceChanged, context, update);
    QObject::connect(controller, &DictationController::isHandsFreeChanged, context, update);
    for (const auto signal : {&AppModel::barMessageChanged, &AppModel::barSymbolChanged,
                              &AppModel::accessibilityGrantedChanged,
                              &AppModel::hotkeysActiveChanged, &AppModel::settingsChanged})
        QObject::connect(&model, signal, context, update);
}

} // namespace BarFacts
