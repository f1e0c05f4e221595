/*
 * Combines the dictation controller's state with the model's part of the facts and hands the
 * result to the bar whenever the controller signals a change. The model's part has no signal here,
 * so its owner must run the returned update itself.
 */
#include "Model/BarFacts.h"

#include "Dictation/DictationController.h"

#include <QPointer>

namespace BarFacts {

PillFacts current(const DictationController &controller, PillFacts model)
{
    model.state = controller.state().kind();
    model.hasPlacement = controller.toPlace().has_value();
    model.isHandsFree = controller.isHandsFree();
    return model;
}

std::function<void()> follow(DictationController &controller, QObject *context,
                             std::function<PillFacts()> model,
                             std::function<void(const PillFacts &)> apply)
{
    // The returned update may be called after the controller is gone; it then does nothing.
    const QPointer<DictationController> source(&controller);
    const auto update = [source, model = std::move(model), apply = std::move(apply)] {
        if (source)
            apply(current(*source, model()));
    };
    // Run once before connecting, so the bar has facts without waiting for a change.
    update();
    QObject::connect(&controller, &DictationController::stateChanged, context, update);
    QObject::connect(&controller, &DictationController::toPlaceChanged, context, update);
    QObject::connect(&controller, &DictationController::isHandsFreeChanged, context, update);
    return update;
}

} // namespace BarFacts
