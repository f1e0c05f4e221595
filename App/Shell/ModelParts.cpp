/*
 * Picks out of the application model what each window needs and returns it as one bundle per
 * window. The bundles mostly hold pointers into the model, and some hold functions that build a
 * page or widget later, so the model must outlive them.
 */
#include "Shell/ModelParts.h"

#include "AppModel.h"
#include "Store/SettingsStore.h"
#include "Windows/OnboardingPages.h"
#include "Windows/SettingsModels.h"

namespace ModelParts {

HistoryWiring::Parts history(AppModel &model)
{
    // The values are matched by position, so their order must follow the fields of the struct.
    return {model.history().get(),   model.corrections().get(), model.clock(),
            &model.settingsHolder(), &model.presenter(),        &model.learner(),
            &model.controller(),     &model.historyNotice()};
}

HomeParts home(AppModel &model)
{
    return {history(model), &model.permissions(), &model.speechModel(), &model.formatterHolder()};
}

OnboardingParts onboarding(AppModel &model)
{
    // The page maker captures the model by reference and asks it for the parts at each call, not
    // when this bundle is made.
    return {&model.settingsHolder(), &model.account(), &model.permissions(), model.clock(),
            [&model](OnboardingPage page, QWidget *parent) {
                const SetupPageParts parts {
                    model.settingsHolder(), model.account(),     model.permissions(),
                    model.loginItem(),      model.speechModel(), model.formatterHolder(),
                    model.presenter(),      model.controller(),  model.dictationHost()};
                return OnboardingPages::make(page, parts, parent);
            }};
}

SettingsParts settings(AppModel &model)
{
    // Here history and corrections are passed as the model returns them, not as the raw pointers
    // history() takes.
    return {&model.settingsHolder(),
            &model.account(),
            &model.loginItem(),
            &model.presenter(),
            &model.historyNotice(),
            model.history(),
            model.corrections(),
            model.settingsStore().defaults(),
            [&model](QWidget *parent) {
                return new ModelSettings(model.formatterHolder(), model.settingsHolder(),
                                         model.speechModel(), parent);
            }};
}

} // namespace ModelParts
